// The readers of whole captures, one per format, that CaptureSource chooses among.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/capture.h"
#include "readers/capture_source.h"

namespace CaptureReaders {

// The file readers, one per format.
// `left_out` receives the names of the lines past the capture's limit.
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
