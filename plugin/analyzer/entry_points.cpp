// The plug-in's exported entry points: the host learns the analyzer's name and creates and
// destroys analyzer objects through them. No exception crosses this boundary.
#include "analyzer/entry_point_export.h"
#include "analyzer/korvel_analyzer.h"

extern "C" KORVEL_ENTRY_POINT const char* GetAnalyzerName() noexcept { return ANALYZER_NAME; }

extern "C" KORVEL_ENTRY_POINT Analyzer* CreateAnalyzer() noexcept {
  try {
    return new KorvelAnalyzer();
  } catch (...) {
    return nullptr;
  }
}

extern "C" KORVEL_ENTRY_POINT void DestroyAnalyzer(Analyzer* analyzer) noexcept {
  try {
    delete analyzer;
  } catch (...) {
  }
}
