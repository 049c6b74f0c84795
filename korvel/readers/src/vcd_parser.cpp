// VCD as sigrok, PulseView and HDL simulators write it: the header's scopes, variables and
// timescale, then time stamps and value changes, tokenized straight into edges of single-bit
// lines, in order or one block at a time.
#include "vcd_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <type_traits>
#include <utility>

#include "read_errors.h"
#include "reader_notes.h"
#include "readers/sample_rate.h"

namespace CaptureReaders {

namespace {

constexpr std::size_t MAX_QUOTED = 40;
constexpr std::size_t MAX_NAMES_IN_NOTE = 8;
// A scoped line name keeps the innermost scopes within this; real ones are a few dozen bytes.
constexpr std::size_t MAX_SCOPED_NAME_BYTES = 256;
constexpr int MAX_UNCHECKED_TIME_DIGITS = 19;
// The longest span from the first time that a capture's sample numbers hold at any rate (2^31 s,
// 68 years, at up to 2^32 - 1 Hz stays below MAX_SAMPLE): a later time cannot be held.
constexpr U64 MAX_CAPTURE_SECONDS = U64{1} << 31;
static_assert(U128{MAX_CAPTURE_SECONDS} * MAX_SAMPLE_RATE_HZ < MAX_SAMPLE);

// The leading decimal digits of the eight bytes at `at`, at most eight: how many there are, and
// their value, converted all at once (a time stamp's digits one by one are a chain of dependent
// steps, the largest cost of reading a VCD).
struct EightDigits {
  int count;
  U64 value;
};
EightDigits ReadEightDigits(const unsigned char* at) {
  constexpr U64 ONES = 0x0101010101010101ull;
  constexpr U64 HIGH_BITS = 0x80 * ONES;
  U64 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  // Per byte, without carries between bytes: its high bit, whether it lies below '0', and
  // whether it lies above '9'.
  const U64 low7 = bytes & ~HIGH_BITS;
  const U64 at_least_zero = ((low7 | HIGH_BITS) - '0' * ONES) & HIGH_BITS;
  const U64 above_nine = (low7 + (0x80 - ('9' + 1)) * ONES) & HIGH_BITS;
  const U64 not_digit = (bytes & HIGH_BITS) | (~at_least_zero & HIGH_BITS) | above_nine;
  const int count = not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
  if (count == 0) return {0, 0};
  // The digits to the top of the word, the first (most significant) highest: the bytes below
  // them are zeros, leading zeros of the number.
  U64 digits = (bytes - '0' * ONES) << (8 * (8 - count));
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFull;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFull;
  digits = (digits * 10000 + (digits >> 32)) & 0x00000000FFFFFFFFull;
  return {count, digits};
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += Escaped(text.substr(0, MAX_QUOTED));
  if (text.size() > MAX_QUOTED) quoted += "...";
  return quoted + "'";
}

bool IsPrintable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e) return false;
  }
  return true;
}

bool IsHeaderKeyword(std::string_view token) {
  static constexpr std::string_view KEYWORDS[] = {"$comment", "$date",      "$enddefinitions",
                                                  "$scope",   "$timescale", "$upscope",
                                                  "$var",     "$version"};
  for (const std::string_view keyword : KEYWORDS) {
    if (token == keyword) return true;
  }
  return false;
}

// Commands whose "$end" is all there is in the body: their values are read like any others.
bool IsDumpKeyword(std::string_view token) {
  return token == "$dumpvars" || token == "$dumpall" || token == "$dumpon" || token == "$dumpoff" ||
         token == "$end";
}

bool EndsWithEnd(std::string_view token) {
  return token.size() > 4 && token.substr(token.size() - 4) == "$end";
}

// Everything a reader names in a list, up to a few.
std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < MAX_NAMES_IN_NOTE; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > MAX_NAMES_IN_NOTE) text += ", ...";
  return text;
}

// sigrok writes "Acquisition with 6/8 channels at 16 MHz" into its header comment.
std::optional<U32> SigrokStatedRate(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i] == "Acquisition" && words[i + 1] == "with") {
      for (std::size_t j = i + 2; j + 1 < words.size(); ++j) {
        if (words[j] == "at") {
          std::string rate = words[j + 1];
          if (j + 2 < words.size()) rate += " " + words[j + 2];
          return ParseSampleRate(rate, RateSpelling::SIGROK);
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

VcdParser::VcdParser(std::string file_name, EdgeCollector& changes)
    : file_name(std::move(file_name)), changes(changes) {
  short_ids.fill(UNKNOWN_ID);
}

void VcdParser::SetBatchHandler(U64 edges, std::function<void()> handler) {
  batch_edges = edges;
  batch_handler = std::move(handler);
}

void VcdParser::Fail(const std::string& what) const { FailAt(scan.line, what); }

void VcdParser::FailAt(U64 at_line, const std::string& what) const {
  ThrowAtLine(file_name, at_line, what);
}

S32 VcdParser::LookUp(std::string_view id) const {
  if (id.size() == 1) return short_ids[static_cast<unsigned char>(id[0])];
  const auto found = long_ids.find(id);
  return found == long_ids.end() ? UNKNOWN_ID : found->second;
}

void VcdParser::DeclareId(std::string_view id, S32 entry) {
  if (id.size() == 1) {
    short_ids[static_cast<unsigned char>(id[0])] = entry;
    return;
  }
  id_storage.emplace_back(id);
  long_ids.emplace(id_storage.back(), entry);
}

void VcdParser::Parse(std::string_view lines, bool ends_inside_a_line) {
  if (!ends_inside_a_line) return ParseLines(lines);
  const U64 first_line = scan.line;
  try {
    ParseLines(lines);
  } catch (const CaptureFileError&) {
    // A fault in the last line, which is text, is the cut's (binary data is a fault of its own).
    const auto newlines = static_cast<U64>(std::count(lines.begin(), lines.end(), '\n'));
    const std::size_t last_start = lines.find_last_of('\n', lines.size() - 2) + 1;
    const std::string_view last = lines.substr(last_start, lines.size() - 1 - last_start);
    const bool text = std::all_of(last.begin(), last.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte >= 0x20 && byte != 0x7f) || byte == '\t' || byte == '\r';
    });
    if (text && scan.line == first_line + newlines - 1) {
      FailAt(scan.line, "the capture is cut short: it ends in the middle of this line");
    }
    throw;
  }
}

void VcdParser::ParseLines(std::string_view lines) {
  const auto* at = reinterpret_cast<const unsigned char*>(lines.data());
  const auto* end = at + lines.size();
  if (!header_done) {
    ParseHeader(at, end);
    if (!header_done) return;
    if (header_handler) header_handler();
  }
  ScanBody(at, end, scan, changes);
}

void VcdParser::ParseHeader(const unsigned char*& at, const unsigned char* end) {
  while (at < end && !header_done) {
    const unsigned char c = *at;
    if (c == '\n') {
      ++scan.line;
      ++at;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
      continue;
    }
    if (c < 0x20) Fail("binary data: this is not a VCD file");
    const unsigned char* start = at;
    while (*at > ' ') ++at;
    const std::string_view token(reinterpret_cast<const char*>(start),
                                 static_cast<std::size_t>(at - start));
    if (command.empty() && token == "META") {
      ReadMetaLine(at);
      continue;
    }
    HeaderToken(token);
  }
}

void VcdParser::ReadMetaLine(const unsigned char*& at) {
  // Every run of lines ends in '\n'.
  const unsigned char* start = at;
  while (*at != '\n') ++at;
  std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at - start));
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return;
  text.remove_prefix(first);
  constexpr std::string_view SAMPLE_RATE = "samplerate:";
  if (text.substr(0, SAMPLE_RATE.size()) != SAMPLE_RATE) return;
  const std::string value(text.substr(SAMPLE_RATE.size()));
  // One that no 32-bit rate holds (sigrok-cli states 10 GHz for a 100 ps timescale) is left to
  // the change times, as the header comment's would be.
  stated_rate = ParseSampleRate(value, RateSpelling::SIGROK);
}

void VcdParser::HeaderToken(std::string_view token) {
  if (command.empty()) {
    if (token[0] != '$') {
      if (!IsPrintable(token)) Fail("binary data: this is not a VCD file");
      Fail("expected a $ command in the header, found " + Quoted(token));
    }
    if (token == "$end") Fail("$end without a command");
    if (EndsWithEnd(token)) {
      command = token.substr(0, token.size() - 4);
      arguments.clear();
      argument_bytes = 0;
      RunHeaderCommand();
      command.clear();
      return;
    }
    command = token;
    command_line = scan.line;
    arguments.clear();
    argument_bytes = 0;
    return;
  }
  if (token == "$end") {
    RunHeaderCommand();
    command.clear();
    return;
  }
  if (command != "$comment" && IsHeaderKeyword(token)) {
    Fail(Escaped(command) + " has no $end before " + Escaped(token));
  }
  argument_bytes += token.size() + 1;
  if (argument_bytes > MAX_HEADER_SECTION_BYTES) {
    ThrowAtLine(file_name, command_line,
                Escaped(command) + " is longer than " + SizeText(MAX_HEADER_SECTION_BYTES) +
                    ", more than any capture's header section (is its $end missing?)");
  }
  // Some writers glue the $end to the last word ("$comment text$end").
  if (EndsWithEnd(token)) {
    arguments.emplace_back(token.substr(0, token.size() - 4));
    RunHeaderCommand();
    command.clear();
    return;
  }
  arguments.emplace_back(token);
}

void VcdParser::RunHeaderCommand() {
  if (command == "$timescale") {
    ReadTimescale();
  } else if (command == "$scope") {
    scopes.push_back(
        {arguments.size() >= 2 ? Escaped(arguments[1]) : std::string(), current_scope});
    current_scope = static_cast<U32>(scopes.size() - 1);
  } else if (command == "$upscope") {
    if (current_scope != NO_SCOPE) current_scope = scopes[current_scope].parent;
  } else if (command == "$var") {
    ReadVariable();
  } else if (command == "$enddefinitions") {
    FinishHeader();
  } else if (command == "$comment") {
    if (!stated_rate) stated_rate = SigrokStatedRate(arguments);
  }
  // $date, $version and unknown commands carry nothing that the capture needs.
}

void VcdParser::ReadTimescale() {
  std::string text;
  for (const std::string& word : arguments) text += word;
  struct Unit {
    std::string_view name;
    U64 femtoseconds;
  };
  static constexpr Unit UNITS[] = {
      {"s", 1000000000000000ull}, {"ms", 1000000000000ull}, {"us", 1000000000ull},
      {"ns", 1000000ull},         {"ps", 1000ull},          {"fs", 1ull}};
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view number = std::string_view(text).substr(0, digits);
  const std::string_view unit = std::string_view(text).substr(digits);
  U64 multiplier = 0;
  if (number == "1") multiplier = 1;
  if (number == "10") multiplier = 10;
  if (number == "100") multiplier = 100;
  for (const Unit& known : UNITS) {
    if (multiplier != 0 && unit == known.name) {
      tick_fs = multiplier * known.femtoseconds;
      return;
    }
  }
  Fail("bad $timescale " + Quoted(text) + ": expected 1, 10 or 100 and s, ms, us, ns, ps or fs");
}

void VcdParser::ReadVariable() {
  if (arguments.size() < 4) Fail("incomplete $var: expected type, size, identifier and name");
  const std::string& type = arguments[0];
  U64 size = 0;
  for (const char c : arguments[1]) {
    if (c < '0' || c > '9' || size > 1000000) Fail("bad $var size " + Quoted(arguments[1]));
    size = size * 10 + static_cast<U64>(c - '0');
  }
  const std::string& id = arguments[2];
  std::string reference = arguments[3];
  for (std::size_t i = 4; i < arguments.size(); ++i) reference += arguments[i];
  reference = Escaped(reference);
  // A second variable with a known identifier is the same signal seen from another scope.
  if (LookUp(id) != UNKNOWN_ID) return;
  const bool single_bit =
      size == 1 && type != "real" && type != "realtime" && type != "event" && type != "string";
  if (!single_bit) {
    DeclareId(id, SKIPPED_ID);
    skipped_names.push_back(reference);
    return;
  }
  if (changes.GetLineCount() == CaptureData::MAX_LINES) {
    DeclareId(id, SKIPPED_ID);
    left_out.push_back({std::move(reference), current_scope});
    return;
  }
  DeclareId(id, static_cast<S32>(changes.AddLine()));
  variables.push_back({std::move(reference), current_scope});
}

std::string VcdParser::ScopedName(const Variable& variable) const {
  // The innermost scopes tell two variables of one name apart; past MAX_SCOPED_NAME_BYTES the
  // outer ones are left out ("...") so that a name stays a name however deep the nesting.
  std::vector<const std::string*> path;
  std::size_t bytes = variable.reference.size();
  bool cut = false;
  for (U32 scope = variable.scope; scope != NO_SCOPE; scope = scopes[scope].parent) {
    bytes += scopes[scope].name.size() + 1;
    if (bytes > MAX_SCOPED_NAME_BYTES) {
      cut = true;
      break;
    }
    path.push_back(&scopes[scope].name);
  }
  std::string scoped = cut ? "..." : "";
  for (auto outer = path.rbegin(); outer != path.rend(); ++outer) scoped += **outer + ".";
  return scoped + variable.reference;
}

void VcdParser::FinishHeader() {
  if (variables.empty()) Fail("no single-bit variable in the header");
  if (tick_fs == 0) {
    tick_fs = 1000000;
    header_notes.push_back("no $timescale: 1 ns assumed");
  }
  // Bare names read best; only names that occur twice get their scopes.
  std::unordered_map<std::string_view, int> uses;
  for (const Variable& variable : variables) ++uses[variable.reference];
  for (const Variable& variable : left_out) ++uses[variable.reference];
  for (const Variable& variable : variables) {
    line_names.push_back(uses[variable.reference] > 1 ? ScopedName(variable) : variable.reference);
  }
  for (const Variable& variable : left_out) {
    left_out_names.push_back(uses[variable.reference] > 1 ? ScopedName(variable)
                                                          : variable.reference);
  }
  if (!left_out_names.empty()) header_notes.push_back(LeftOutNote(left_out_names));
  if (!skipped_names.empty()) {
    header_notes.push_back(
        std::to_string(skipped_names.size()) +
        " variables that are not single bits were skipped: " + NameList(skipped_names));
  }
  const U128 span = U128{MAX_CAPTURE_SECONDS} * FEMTOSECONDS_PER_SECOND / tick_fs;
  max_time_span = span > ~U64{0} ? ~U64{0} : static_cast<U64>(span);
  header_done = true;
}

// Values before the body's first time stamp (a $dumpvars that some writers put ahead of any
// time) hold at time 0: they are the initial levels, and the changes at a first time stamp after
// 0 are edges, the chip select's first fall among them.
template <typename Changes>
void VcdParser::StartAtTimeZero(ScanState& state, Changes& target) const {
  state.saw_time = true;
  state.time = 0;
  state.latest_time = LatestTime(0);
  target.AdvanceTo(0);
}

U64 VcdParser::LatestTime(U64 first_time) const {
  return first_time > ~U64{0} - max_time_span ? ~U64{0} : first_time + max_time_span;
}

template <typename Changes>
void VcdParser::ScanBody(const unsigned char* at, const unsigned char* end, ScanState& state,
                         Changes& target) const {
  // Every run of lines ends in '\n', so a token scan always stops inside the buffer.
  while (at < end) {
    const unsigned char c = *at;
    if (c == '\n') {
      ++state.line;
      ++at;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
      continue;
    }
    if (c < 0x20) FailAt(state.line, "binary data among the value changes");
    const unsigned char* start = at;
    auto token = [&] {
      return std::string_view(reinterpret_cast<const char*>(start),
                              static_cast<std::size_t>(at - start));
    };
    if (state.in_command) {
      while (*at > ' ') ++at;
      if (token() == "$end" || EndsWithEnd(token())) state.in_command = false;
      continue;
    }
    switch (c) {
      case '#': {
        ++at;
        U64 value = 0;
        int digits = 0;
        if (std::endian::native == std::endian::little && end - at >= 8) {
          const EightDigits first = ReadEightDigits(at);
          value = first.value;
          digits = first.count;
          at += first.count;
        }
        // Any 19 digits fit in 64 bits: only a longer time needs the check for overflow, which
        // would otherwise cost a division per digit of every time stamp.
        for (; digits < MAX_UNCHECKED_TIME_DIGITS && static_cast<unsigned>(*at - '0') <= 9;
             ++digits) {
          value = value * 10 + static_cast<unsigned>(*at - '0');
          ++at;
        }
        while (static_cast<unsigned>(*at - '0') <= 9) {
          const unsigned digit = static_cast<unsigned>(*at - '0');
          if (value > (~U64{0} - digit) / 10) {
            while (*at > ' ') ++at;
            FailAt(state.line, "time " + Quoted(token()) + " is too large");
          }
          value = value * 10 + digit;
          ++at;
        }
        if (at == start + 1 || *at > ' ') {
          while (*at > ' ') ++at;
          FailAt(state.line, "bad time " + Quoted(token()));
        }
        if (state.saw_time && value < state.time) {
          FailAt(state.line, "time goes backwards: #" + std::to_string(value) + " after #" +
                                 std::to_string(state.time));
        }
        if (!state.saw_time) state.latest_time = std::min(state.latest_time, LatestTime(value));
        if (value > state.latest_time) [[unlikely]] {
          FailAt(state.line, "time #" + std::to_string(value) + " lies more than " +
                                 std::to_string(MAX_CAPTURE_SECONDS) +
                                 " s after the first time, past what a capture's sample numbers "
                                 "hold");
        }
        state.saw_time = true;
        state.time = value;
        target.AdvanceTo(value);
        if constexpr (std::is_same_v<Changes, EdgeCollector>) {
          if (batch_handler && target.GetUndrainedCount() >= batch_edges) batch_handler();
        }
        break;
      }
      case '0':
      case '1':
      case 'x':
      case 'X':
      case 'z':
      case 'Z': {
        if (!state.saw_time) [[unlikely]]
          StartAtTimeZero(state, target);
        ++at;
        const unsigned char* id_start = at;
        S32 entry;
        if (at[0] > ' ' && at[1] <= ' ') {
          entry = short_ids[at[0]];
          ++at;
        } else {
          while (*at > ' ') ++at;
          if (at == id_start)
            FailAt(state.line, "value change " + Quoted(token()) + " without an identifier");
          entry = LookUp(token().substr(1));
        }
        if (entry >= 0) {
          if (c == '0' || c == '1') {
            target.Change(static_cast<U32>(entry), c == '0' ? BIT_LOW : BIT_HIGH);
          } else {
            target.Unknown(static_cast<U32>(entry));
          }
        } else if (entry == UNKNOWN_ID) {
          FailAt(state.line, "unknown identifier " + Quoted(token().substr(1)));
        }
        break;
      }
      case 'b':
      case 'B':
      case 'r':
      case 'R':
      case 's':
      case 'S': {
        while (*at > ' ') ++at;
        const std::string_view value = token().substr(1);
        while (*at == ' ' || *at == '\t') ++at;
        start = at;
        while (*at > ' ') ++at;
        if (at == start) FailAt(state.line, "value " + Quoted(value) + " without an identifier");
        if (!state.saw_time) [[unlikely]]
          StartAtTimeZero(state, target);
        const S32 entry = LookUp(token());
        if (entry == UNKNOWN_ID) FailAt(state.line, "unknown identifier " + Quoted(token()));
        // A one-bit variable written as a vector: its last digit is the level.
        if (entry >= 0 && (c == 'b' || c == 'B') && !value.empty()) {
          const char level = value.back();
          if (level == '0' || level == '1') {
            target.Change(static_cast<U32>(entry), level == '0' ? BIT_LOW : BIT_HIGH);
          } else {
            target.Unknown(static_cast<U32>(entry));
          }
        }
        break;
      }
      case '$': {
        while (*at > ' ') ++at;
        if (!IsDumpKeyword(token())) state.in_command = !EndsWithEnd(token());
        if (state.in_command) {
          state.command = token();
          state.command_line = state.line;
        }
        break;
      }
      default:
        while (*at > ' ') ++at;
        if (!IsPrintable(token())) FailAt(state.line, "binary data among the value changes");
        FailAt(state.line, "unexpected " + Quoted(token()) + " among the value changes");
    }
  }
}

void VcdParser::End(bool saw_any_byte) {
  if (!saw_any_byte) ThrowAtLine(file_name, 1, "the file is empty");
  // The last line has been counted with its newline.
  if (scan.line > 1) --scan.line;
  if (!header_done) {
    const std::string begun = command_line < scan.line
                                  ? " (begun at line " + std::to_string(command_line) + ")"
                                  : std::string();
    Fail(command.empty()
             ? "the file ends inside the header, before $enddefinitions"
             : "the file ends inside " + Escaped(command) + begun + ", before $enddefinitions");
  }
  // A section left open would have swallowed every change after it: the file is damaged.
  if (scan.in_command) {
    ThrowAtLine(file_name, scan.command_line,
                Escaped(scan.command) + " is never closed: no $end before the end of the file");
  }
  changes.CommitCurrentTime();
}

bool VcdParser::TokenizeBlock(std::string_view block, BlockEdgeCollector& collector,
                              U64& newlines) const {
  if (block.empty() || block.front() != '#' || block.back() != '\n') return false;
  ScanState state;
  state.latest_time = scan.latest_time;
  try {
    const auto* at = reinterpret_cast<const unsigned char*>(block.data());
    ScanBody(at, at + block.size(), state, collector);
  } catch (const CaptureFileError&) {
    return false;
  }
  if (state.in_command) return false;
  collector.Finish();
  newlines = state.line - 1;
  return true;
}

void VcdParser::JoinBlock(std::string_view block, BlockEdges& edges, bool tokenized, U64 newlines,
                          CaptureData& capture, const TickRatio& ratio, bool ends_inside_a_line) {
  if (tokenized && !scan.in_command && edges.first_time > changes.GetCurrentTime()) {
    changes.AddBlockEdges(edges, capture, ratio);
    scan.line += newlines;
    scan.saw_time = true;
    scan.time = edges.last_time;
    return;
  }
  Parse(block, ends_inside_a_line);
}

std::vector<std::string> VcdParser::UnknownValueNotes() const {
  std::vector<std::string> names;
  for (U32 i = 0; i < changes.GetLineCount(); ++i) {
    if (changes.SawUnknown(i)) names.push_back(line_names[i]);
  }
  if (names.empty()) return {};
  return {"x or z values on " + NameList(names) +
          " keep the line's previous level (an x or z before any 0 or 1 reads as low)"};
}

}  // namespace CaptureReaders
