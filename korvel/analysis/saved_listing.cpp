// Saved listings and operations' JSON Lines read back line by line, with the captures' limit on
// a line's length.
#include "analysis/saved_listing.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "program_error.h"
#include "readers/capture_source.h"
#include "readers/line_limit.h"

namespace {

using Json = nlohmann::json;

// How much of a saved listing one read takes.
constexpr std::size_t READ_CHUNK_BYTES = std::size_t{1} << 16;

// Makes the error of a line that is not what the file should hold, naming the file and the line.
using LineError = std::function<CaptureFileError(const std::string& why)>;

// Calls `read` with each line of a saved listing or JSON Lines file (a byte order mark before
// the first left out), its number, and the error to throw for it, which says the line is not
// a line of `kind`. A line longer than the captures' limit, and a file that cannot be read to
// its end (a folder, a failing disk), are refused: neither is a saved listing.
template <typename Read>
void ReadLines(const std::string& path, const std::string& kind, Read read) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot read " + path);
  }
  using CaptureReaders::MAX_LINE_BYTES;
  std::string line;
  std::size_t number = 1;
  const auto take_line = [&] {
    const LineError bad = [&](const std::string& why) {
      return CaptureFileError(path + ":" + std::to_string(number) + ": " + why +
                              " (not a line of " + kind + ")");
    };
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    read(line, number, bad);
    line.clear();
    ++number;
  };
  static char buffer[READ_CHUNK_BYTES];
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    for (const char* at = buffer; at < buffer + count;) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', buffer + count - at));
      const char* end = newline != nullptr ? newline : buffer + count;
      line.append(at, end);
      if (line.size() > MAX_LINE_BYTES) {
        throw CaptureFileError(path + ":" + std::to_string(number) + ": a line longer than " +
                               std::to_string(MAX_LINE_BYTES >> 20) + " MiB (not a line of " +
                               kind + ")");
      }
      if (newline == nullptr) break;
      take_line();
      at = newline + 1;
    }
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    throw CaptureFileError(path + ": cannot be read: " + std::strerror(errno));
  }
  if (!line.empty()) take_line();
}

}  // namespace

std::string Normalized(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == ' ' && (result.empty() || result.back() == ' ')) continue;
    result += c;
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

// A listing as `korvel decode` writes it: operation lines (label, time, elapsed time, bytes and
// text) each followed by its annotation lines (" * " and a data byte's text).
std::vector<ListedOperation> ReadListing(const std::string& path) {
  std::vector<ListedOperation> operations;
  ReadLines(path, "a korvel listing", [&](std::string& line, std::size_t, const LineError& bad) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) return;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string::npos) throw bad("a label without its ']'");
      ListedOperation operation;
      operation.label = line.substr(0, close + 1);
      const std::size_t time_start = line.find_first_not_of(' ', close + 1);
      const std::size_t time_end = line.find(' ', time_start);
      const std::size_t elapsed_start = line.find_first_not_of(' ', time_end);
      const std::size_t elapsed_end = line.find(' ', elapsed_start);
      if (elapsed_end == std::string::npos ||
          (line[elapsed_start] != '+' && line[elapsed_start] != '-')) {
        throw bad("no time and elapsed time after the label");
      }
      char* end = nullptr;
      const std::string time = line.substr(time_start, time_end - time_start);
      operation.time = std::strtod(time.c_str(), &end);
      // strtod also takes "nan", "inf" and times past a double's range (as infinity).
      if (end == time.c_str() || *end != '\0' || !std::isfinite(operation.time)) {
        throw bad("'" + time + "' is not a time");
      }
      operation.line = Normalized(line.substr(elapsed_end));
      operations.push_back(std::move(operation));
      return;
    }
    const std::size_t mark = line.find_first_not_of(' ');
    if (line.compare(mark, 2, "* ") != 0 || operations.empty()) {
      throw bad("neither an operation nor a data byte's line");
    }
    operations.back().annotations.push_back(Normalized(line.substr(mark + 2)));
  });
  return operations;
}

// The operations' JSON Lines as `korvel decode --json` writes them: one object an operation,
// with its label, time, bytes, text and each data byte's register, value and field texts, from
// which the listing's lines are made again.
std::vector<ListedOperation> ReadOperationsJson(const std::string& path) {
  std::vector<ListedOperation> operations;
  ReadLines(
      path, "korvel's operations JSON Lines",
      [&](std::string& line, std::size_t number, const LineError& bad) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        const Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) throw bad("not a JSON object");
        if (record.contains("kind") && !record.contains("label")) {
          throw ProgramError(EXIT_USAGE, path + ":" + std::to_string(number) +
                                             ": a line of a radio trace; korvel diff compares "
                                             "operations (korvel decode CAPTURE --json)");
        }
        // The member `key` of `object`, if it is of the kind that `is` checks.
        const auto member = [&](const Json& object, const char* key, bool (Json::*is)() const,
                                const char* kind) -> const Json& {
          const auto found = object.find(key);
          if (found == object.end() || !((*found).*is)()) {
            throw bad(std::string("no ") + kind + " \"" + key + "\"");
          }
          return *found;
        };
        ListedOperation operation;
        const std::string label = member(record, "label", &Json::is_string, "text");
        operation.label = "[" + (label.empty() ? std::string("    ") : label) + "]";
        operation.time = member(record, "time", &Json::is_number, "number");
        operation.line =
            Normalized(member(record, "bytes", &Json::is_string, "text").get<std::string>() + ' ' +
                       member(record, "text", &Json::is_string, "text").get<std::string>());
        for (const Json& value : member(record, "values", &Json::is_array, "list")) {
          const Json& name = member(member(value, "register", &Json::is_object, "object"), "name",
                                    &Json::is_string, "text");
          char hex[16];
          std::snprintf(
              hex, sizeof hex, "=0x%02llX",
              static_cast<unsigned long long>(
                  member(value, "value", &Json::is_number_unsigned, "number").get<U64>()));
          std::string annotation = name.get<std::string>() + hex;
          const Json& fields = member(value, "fields", &Json::is_array, "list");
          if (!fields.empty()) annotation += " =>";
          for (const Json& field : fields) {
            if (!field.is_string()) throw bad("a field text that is not text");
            annotation += " [" + field.get<std::string>() + "]";
          }
          operation.annotations.push_back(Normalized(annotation));
        }
        operations.push_back(std::move(operation));
      });
  return operations;
}
