// The plug-in's analysis started and ended through the host's controls.
#include "detect/plugin_analysis.h"

#include <utility>

#include "host/control.h"

void StartPluginAnalysis(Analyzer2& analyzer, std::shared_ptr<CaptureData> capture) {
  HostControl::AttachCapture(analyzer, std::move(capture));
  analyzer.SetupResults();
  HostControl::StartAnalysis(analyzer);
}

bool EndPluginAnalysis(Analyzer& analyzer) {
  const bool consumed = HostControl::WaitUntilCaptureConsumed(analyzer);
  HostControl::StopAnalysis(analyzer);
  return consumed;
}
