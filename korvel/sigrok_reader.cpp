// sigrok session files: a zip of metadata and raw logic chunks.
#include "korvel/reader_common.h"

namespace CaptureReaders {

std::shared_ptr<CaptureData> ReadSigrokSession(const std::string& path, const CaptureReadOptions&,
                                               std::vector<std::string>&) {
  ThrowForFile(path, "sigrok session files are not read yet");
}

}  // namespace CaptureReaders
