// How the host library reports a caller's misuse of its own interface.
#pragma once

#include <string>

// Writes the message to standard error; checked builds then abort, others return so that the
// caller can ignore the faulty request.
void ReportMisuse(const std::string& message);
