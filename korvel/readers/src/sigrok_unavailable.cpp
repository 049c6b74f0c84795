// The sigrok reader of a build without libzip and libdeflate (the Windows build): a session is
// named as what this build does not read, with the conversion that it does.
#include "file_readers.h"
#include "read_errors.h"

namespace CaptureReaders {

std::shared_ptr<CaptureData> ReadSigrokSession(const std::string& path, const CaptureReadOptions&,
                                               std::vector<std::string>&) {
  ThrowForFile(path,
               "this build of korvel reads no sigrok sessions; convert it with sigrok-cli -i FILE "
               "-O vcd -o FILE.vcd");
}

}  // namespace CaptureReaders
