// The SDK's side of what only a host reaches: misuse and diagnostic reports, assertion reports
// and export-file errors. The host's HostControl functions forward here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sdk/types.h"

// A caller's misuse of the SDK's own interface: reported as a host diagnostic; checked builds
// then abort, others return so that the caller can ignore the faulty request.
KORVEL_SDK_API void ReportMisuse(const std::string& message);
// A diagnostic of the host library (a failed worker, a misuse) to the diagnostic handler.
KORVEL_SDK_API void ReportHostDiagnostic(const std::string& message);

namespace SdkHost {

// The handler of host diagnostics; an empty one restores the default, which writes
// "korvel host: " and the message to standard error.
KORVEL_SDK_API void SetDiagnosticHandler(std::function<void(const std::string& message)> handler);
KORVEL_SDK_API void SetAssertHandler(std::function<void(const std::string& message)> handler);
KORVEL_SDK_API std::vector<std::string> TakeAssertReports();
KORVEL_SDK_API std::string TakeFileError();

}  // namespace SdkHost
