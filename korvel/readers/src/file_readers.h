// The readers of whole captures, one per format, that CaptureSource chooses among.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/capture.h"
#include "readers/capture_source.h"

namespace CaptureReaders {

// The file readers, one per format. Each runs on its caller's thread and returns a finished
// capture; the VCD reader (a body in blocks) and the sigrok reader (a session of several logic
// members) use threads of their own, ended before they return or throw. Each throws
// CaptureFileError for a malformed file. `notes` receives what the reader decided that the
// user should know, one line each; `left_out` the names of the lines past the capture's limit.
std::shared_ptr<CaptureData> ReadVcd(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out);
std::shared_ptr<CaptureData> ReadCsv(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out);
// The CSV reader on an open descriptor (not closed), named `name` in messages.
std::shared_ptr<CaptureData> ReadCsvFrom(int fd, const std::string& name,
                                         const CaptureReadOptions& options,
                                         std::vector<std::string>& notes,
                                         std::vector<std::string>& left_out);

std::shared_ptr<CaptureData> ReadSigrokSession(const std::string& path,
                                               const CaptureReadOptions& options,
                                               std::vector<std::string>& notes);

}  // namespace CaptureReaders
