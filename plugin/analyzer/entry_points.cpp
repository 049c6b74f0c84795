// The plug-in's exported entry points: the host learns the analyzer's name and creates and
// destroys analyzer objects through them. No exception crosses this boundary.
#include "analyzer/korvel_analyzer.h"

extern "C" __attribute__((visibility("default"))) const char* GetAnalyzerName() noexcept {
  return ANALYZER_NAME;
}

extern "C" __attribute__((visibility("default"))) Analyzer* CreateAnalyzer() noexcept {
  try {
    return new KorvelAnalyzer();
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void DestroyAnalyzer(
    Analyzer* analyzer) noexcept {
  try {
    delete analyzer;
  } catch (...) {
  }
}
