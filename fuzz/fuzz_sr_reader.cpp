// Fuzzes the sigrok session reader. An input that is itself a zip archive is read as the file;
// any other is split into a metadata text and logic data, which are packed into a session file
// first, so that the fuzzer reaches past the archive's checksums into the metadata and samples.
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/reader_fuzzing.h"

namespace {

// Input: one byte of chunk count, the metadata up to a NUL, then the logic data, shared evenly
// among the chunks ("logic-1-1", ...; a count of 0 stores one "logic-1").
std::string PackSession(const std::uint8_t* data, std::size_t size) {
  static const std::string path = KorvelFuzz::ScratchPath("packed.sr");
  KorvelFuzz::FuzzInput input(data, size);
  const U32 chunks = input.Choice(5);
  std::string metadata;
  while (!input.Empty()) {
    const char c = static_cast<char>(input.Byte());
    if (c == '\0') break;
    metadata.push_back(c);
  }
  std::string logic;
  while (!input.Empty()) logic.push_back(static_cast<char>(input.Byte()));

  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  KorvelFuzz::Require(archive != nullptr, "cannot create the scratch archive " + path);
  // libzip copies nothing until zip_close: the texts live until then.
  auto add = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    KorvelFuzz::Require(
        source != nullptr && zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) >= 0,
        "cannot add " + name + " to the scratch archive");
  };
  const std::string version = "2";
  add("version", version);
  add("metadata", metadata);
  std::vector<std::string> parts;
  if (chunks == 0) {
    parts.push_back(logic);
    add("logic-1", parts.back());
  } else {
    parts.reserve(chunks);
    const std::size_t share = logic.size() / chunks;
    for (U32 k = 0; k < chunks; ++k) {
      const std::size_t begin = k * share;
      parts.push_back(k + 1 == chunks ? logic.substr(begin) : logic.substr(begin, share));
      add("logic-1-" + std::to_string(k + 1), parts.back());
    }
  }
  KorvelFuzz::Require(zip_close(archive) == 0, "cannot write the scratch archive");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && std::memcmp(data, "PK", 2) == 0) {
    return KorvelFuzz::FuzzCaptureReader(data, size, CaptureFormat::SIGROK, "sr");
  }
  return KorvelFuzz::FuzzCaptureFile(PackSession(data, size), CaptureFormat::SIGROK);
}
