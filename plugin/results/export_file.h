// The host's export file as the exports write it: opened and ended in one scope, written a
// step's text at a time.
#pragma once

#include <string>

#include "sdk/helpers.h"

namespace KorvelExportFile {

// Appends `output` to the file and empties it, keeping its storage: memory stays at one step's
// text.
inline void AppendOutput(std::string& output, void* file) {
  if (!output.empty()) {
    AnalyzerHelpers::AppendToFile(reinterpret_cast<const U8*>(output.data()),
                                  static_cast<U32>(output.size()), file);
    output.clear();
  }
}

// The host's export file, ended (flushed and closed) whichever way the export leaves.
class ExportFile {
 public:
  explicit ExportFile(const char* file) : handle(AnalyzerHelpers::StartFile(file, false)) {}
  ~ExportFile() {
    if (handle != nullptr) AnalyzerHelpers::EndFile(handle);
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // False when the host could not open it; the host then holds the error.
  bool IsOpen() const { return handle != nullptr; }
  void* Get() const { return handle; }

 private:
  void* handle;
};

}  // namespace KorvelExportFile
