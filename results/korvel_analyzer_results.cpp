// placeholder until the texts land: construction only.
#include "results/korvel_analyzer_results.h"

// Keeps the analyzer and settings pointers it is given, and otherwise yields no text: the bubble
// and tabular methods only clear the result strings, whatever they are asked for.
KorvelAnalyzerResults::KorvelAnalyzerResults(KorvelAnalyzer* analyzer,
                                             KorvelAnalyzerSettings* settings)
    : settings(settings), analyzer(analyzer) {}
KorvelAnalyzerResults::~KorvelAnalyzerResults() = default;
void KorvelAnalyzerResults::GenerateBubbleText(U64, Channel&, DisplayBase) { ClearResultStrings(); }
// Both export methods ignore their arguments and return at once, so no file gets written.
void KorvelAnalyzerResults::GenerateExportFile(const char*, DisplayBase, U32) {}
void KorvelAnalyzerResults::GenerateFrameTabularText(U64, DisplayBase) { ClearResultStrings(); }
void KorvelAnalyzerResults::GeneratePacketTabularText(U64, DisplayBase) { ClearResultStrings(); }
void KorvelAnalyzerResults::GenerateTransactionTabularText(U64, DisplayBase) { ClearResultStrings(); }
void KorvelAnalyzerResults::ExportFrameList(const char*, DisplayBase) {}
