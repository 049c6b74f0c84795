// The body of the capture-reader fuzz targets: the input is written to a file and read with the
// format forced. A file is either refused with a CaptureFileError or read into a finished capture
// whose lines hold strictly ascending edges below its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "fuzz/fuzz_support.h"
#include "host/capture.h"
#include "readers/capture_source.h"

namespace KorvelFuzz {

// An escape sequence of the input must never reach the terminal through a name or a message.
inline bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

inline void CheckCapture(const CaptureData& capture) {
  Require(capture.IsFinished(), "a capture was returned before it was finished");
  for (U32 line = 0; line < capture.GetLineCount(); ++line) {
    Require(!HasControlCharacter(capture.GetLineName(line)),
            "the name of line " + std::to_string(line) + " holds a control character");
  }
  Require(capture.GetSampleRate() != 0, "a capture was returned without a sample rate");
  const U64 end = capture.GetEndSample();
  for (U32 line = 0; line < capture.GetLineCount(); ++line) {
    const U64 count = capture.GetEdgeCount(line);
    U64 previous = 0;
    for (U64 i = 0; i < count; ++i) {
      const U64 edge = capture.GetEdge(line, i);
      Require(i == 0 || edge > previous, "edges of line " + std::to_string(line) +
                                             " do not ascend strictly at edge " +
                                             std::to_string(i));
      Require(edge < end,
              "an edge of line " + std::to_string(line) + " lies at or past the capture's end");
      previous = edge;
    }
  }
}

// Reads the file at `path` with the format forced and checks the outcome.
inline int FuzzCaptureFile(const std::string& path, CaptureFormat format) {
  CaptureReadOptions options;
  options.format = format;
  std::shared_ptr<CaptureData> capture;
  try {
    capture = CaptureSource::Open(CaptureInput::File(path), options)->GetCapture();
  } catch (const CaptureFileError& error) {
    Require(std::string(error.what()).find('\n') == std::string::npos,
            std::string("a reader's message spans lines: ") + error.what());
    Require(!HasControlCharacter(error.what()), "a reader's message holds a control character");
    return 0;
  } catch (const std::exception& error) {
    Require(false, std::string("a reader threw ") + typeid(error).name() +
                       " instead of a "
                       "CaptureFileError: " +
                       error.what());
  }
  Require(capture != nullptr, "a reader returned no capture and no error");
  CheckCapture(*capture);
  return 0;
}

// The input is the whole file.
inline int FuzzCaptureReader(const std::uint8_t* data, std::size_t size, CaptureFormat format,
                             const char* extension) {
  static const std::string path = ScratchPath(std::string("capture.") + extension);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot write the scratch file " + path);
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  return FuzzCaptureFile(path, format);
}

}  // namespace KorvelFuzz
