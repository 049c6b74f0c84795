// CSV captures: one row per change with a time column, or one row per sample.
#include "korvel/reader_common.h"

namespace CaptureReaders {

std::shared_ptr<CaptureData> ReadCsv(const std::string& path, const CaptureReadOptions&,
                                     std::vector<std::string>&) {
  ThrowForFile(path, "CSV captures are not read yet");
}

}  // namespace CaptureReaders
