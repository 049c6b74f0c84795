// CSV captures: a header row of names, then either one row per change with a time in the first
// column (as logic-analyzer programs export transitions) or one row per sample (sigrok's csv
// output, whose comment lines give the sample rate and the channel names).
#include <unistd.h>

#include <cstring>
#include <deque>

#include "edge_collector.h"
#include "file_descriptor.h"
#include "file_readers.h"
#include "line_reader.h"
#include "read_errors.h"
#include "reader_notes.h"
#include "readers/sample_rate.h"
#include "ticks.h"
#include "timed_rate.h"

namespace CaptureReaders {

namespace {

// Holds a mantissa of up to 18 digits times the femtoseconds of a second, about 10^33, which 64
// bits cannot.
__extension__ typedef __int128 S128;

constexpr std::size_t MAX_QUOTED = 40;

// For error messages: the cut at MAX_QUOTED counts raw bytes and comes before the escaping, so the
// escaped result can be longer than that.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += Escaped(text.substr(0, MAX_QUOTED));
  if (text.size() > MAX_QUOTED) quoted += "...";
  return quoted + "'";
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // Blanks go first, so a cell like ' "a b" ' still loses its quotes, while blanks inside them
  // stay. The size test keeps a lone quote from counting as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Changes ASCII letters only, so the two bytes of the micro sign pass through and still match
// their entry in UNIT_SYMBOLS.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Splits a row at its commas, but not at one inside double quotes ("SPI, clock"): a quoted
// cell loses its quotes, a doubled quote in it stands for one, and its text lives in `storage`.
void SplitCells(std::string_view row, std::vector<std::string_view>& cells,
                std::deque<std::string>& storage) {
  // The cells are views into `row` or into `storage`, so they hold only while the row's text lives
  // and until the next call with the same storage. A caller that keeps a cell longer copies it.
  cells.clear();
  if (row.find('"') != std::string_view::npos) {
    storage.clear();
    for (std::size_t at = 0;;) {
      std::size_t start = at;
      while (start < row.size() && (row[start] == ' ' || row[start] == '\t')) ++start;
      std::size_t comma;
      if (start < row.size() && row[start] == '"') {
        std::string text;
        std::size_t i = start + 1;
        for (; i < row.size(); ++i) {
          // A doubled quote adds one quote and skips its partner: the row '"a ""b"", c",1' gives
          // the cells 'a "b", c' and '1'. A quote that never closes takes the rest of the row as
          // its cell.
          if (row[i] == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            text += '"';
            ++i;
          } else if (row[i] == '"') {
            break;
          } else {
            text += row[i];
          }
        }
        storage.push_back(std::move(text));
        // A deque does not move its elements when it grows at the end, so views of earlier cells
        // stay valid. In a vector, short strings would move along with their bytes.
        cells.push_back(storage.back());
        comma = row.find(',', i);
      } else {
        comma = row.find(',', at);
        cells.push_back(Trim(row.substr(at, comma == std::string_view::npos ? comma : comma - at)));
      }
      if (comma == std::string_view::npos) return;
      at = comma + 1;
    }
  }
  // Rows without a quote need no storage. As above, a trailing comma gives one more, empty cell,
  // and an empty row gives a single empty cell.
  for (;;) {
    const std::size_t comma = row.find(',');
    cells.push_back(Trim(row.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    row.remove_prefix(comma + 1);
  }
}

bool IsLevel(std::string_view cell) { return cell == "0" || cell == "1"; }

// A decimal time ("0.000125", "-1.5e-06", "62") in units of `unit_fs` femtoseconds, exactly.
bool ParseTime(std::string_view text, U64 unit_fs, S128* femtoseconds) {
  // Collects the digits as an integer with a power of ten beside it, and scales by the unit before
  // dividing, so that nothing is rounded. "-1.5e-06" in seconds becomes mantissa 15 and exponent
  // -7; 15 * 10^15 / 10^7 is 1.5 * 10^9 femtoseconds, then negated. `femtoseconds` is written only
  // on success.
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  S128 mantissa = 0;
  int digits = 0;
  int exponent = 0;
  bool in_fraction = false;
  bool any_digit = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Past 18 significant digits (femtoseconds over a quarter of an hour) only zeros fit.
      if (digits >= 18) {
        if (c != '0') return false;
        // A dropped zero before the point still multiplies the value by ten; one after the point
        // changes nothing.
        if (!in_fraction) ++exponent;
        continue;
      }
      mantissa = mantissa * 10 + (c - '0');
      // Leading zeros are not counted, so "0.000125" uses three of the 18 digits.
      if (mantissa != 0) ++digits;
      if (in_fraction) --exponent;
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }
  if (!any_digit) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
      exponent_negative = text[at++] == '-';
    }
    int value = 0;
    const std::size_t exponent_start = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // Bounds the exponent before it can overflow an int, and with it the length of the scaling
      // loops below.
      if (value > 1000) return false;
      value = value * 10 + (text[at] - '0');
    }
    if (at == exponent_start) return false;
    exponent += exponent_negative ? -value : value;
  }
  // Anything left over, such as a unit written after the number, makes the cell no time.
  if (at != text.size()) return false;
  S128 value = mantissa * static_cast<S128>(unit_fs);
  for (; exponent > 0; --exponent) {
    // Checked before each multiplication: a value up to 2^100 times ten still fits in 128 bits.
    if (value > (S128{1} << 100)) return false;
    value *= 10;
  }
  for (; exponent < 0; ++exponent) {
    if (value % 10 != 0) return false;  // finer than a femtosecond
    value /= 10;
  }
  *femtoseconds = negative ? -value : value;
  return true;
}

struct TimeUnit {
  std::string_view name;
  U64 femtoseconds;
};
constexpr TimeUnit UNIT_WORDS[] = {
    {"seconds", 1000000000000000ull}, {"milliseconds", 1000000000000ull},
    {"microseconds", 1000000000ull},  {"nanoseconds", 1000000ull},
    {"picoseconds", 1000ull},         {"femtoseconds", 1ull}};
constexpr TimeUnit UNIT_SYMBOLS[] = {{"s", 1000000000000000ull},
                                     {"ms", 1000000000000ull},
                                     {"us", 1000000000ull},
                                     {"\xc2\xb5s", 1000000000ull},
                                     {"ns", 1000000ull},
                                     {"ps", 1000ull},
                                     {"fs", 1ull}};

// The first column's header when it holds times: "Time [s]", "Time(us)", "nanoseconds", ...
// Returns the unit, or 0 when the column is not a time column. `sigrok_rate_hz` is 0 for a
// file that sigrok did not write.
U64 TimeHeaderUnit(std::string_view cell, U32 sigrok_rate_hz) {
  const std::string name = Lower(cell);
  for (const TimeUnit& unit : UNIT_WORDS) {
    if (name == unit.name) return unit.femtoseconds;
  }
  if (name.rfind("time", 0) != 0) return 0;
  const std::size_t open = name.find_first_of("[(");
  if (open != std::string::npos) {
    const std::size_t close = name.find_first_of("])", open);
    // Without a closing bracket the length wraps to a huge number and substr takes the rest, so
    // "time [us" still gives microseconds. An unknown symbol falls through to the defaults below.
    const std::string symbol(Trim(std::string_view(name).substr(open + 1, close - open - 1)));
    for (const TimeUnit& unit : UNIT_SYMBOLS) {
      if (symbol == unit.name) return unit.femtoseconds;
    }
  }
  // sigrok labels its time column plain "Time" and counts in the largest unit of which the
  // sample period is at least one.
  if (sigrok_rate_hz != 0) {
    // At 16 MHz the period is 62,500,000 fs: shorter than a second, a millisecond and a
    // microsecond, but not than a nanosecond, so the column counts nanoseconds.
    U64 unit = FEMTOSECONDS_PER_SECOND;
    const U64 period_fs = FEMTOSECONDS_PER_SECOND / sigrok_rate_hz;
    while (unit > 1 && period_fs < unit) unit /= 1000;
    return unit;
  }
  return FEMTOSECONDS_PER_SECOND;
}

// Takes a CSV capture row by row: comments, then the first row that fixes the columns, then data
// rows that feed `changes`. Parse() is called for each chunk in file order and Finish() once after
// the last. Times become ticks since the first row, and only Finish() turns them into samples,
// because the rate may depend on all of the edge times. `options` is kept by reference and must
// outlive the parser.
class CsvParser {
 public:
  CsvParser(std::string file_name, const CaptureReadOptions& options)
      : file_name(std::move(file_name)), options(options) {}

  void Parse(std::string_view lines) {
    while (!lines.empty()) {
      const std::size_t newline = lines.find('\n');
      ParseRow(lines.substr(0, newline));
      // Each chunk has to end with a newline: without one, newline + 1 wraps to 0 and the loop
      // would not move on.
      lines.remove_prefix(newline + 1);
      ++line;
    }
  }

  std::shared_ptr<CaptureData> Finish(bool saw_any_byte, std::vector<std::string>& notes,
                                      std::vector<std::string>& left_out) {
    if (!saw_any_byte) ThrowAtLine(file_name, 1, "the file is empty");
    if (!saw_row) ThrowAtLine(file_name, line > 1 ? line - 1 : 1, "the file holds no sample row");
    // Rows that repeat the previous levels move only `last_tick`, so the collector is brought to
    // the last row's time here. The commit then closes the changes made at that time, which no
    // later row will do.
    changes.AdvanceTo(last_tick);
    changes.CommitCurrentTime();

    U32 rate = 0;
    TickRatio ratio;
    if (time_unit_fs != 0) {
      // With a time column a tick is one femtosecond, and the divisor common to the edge times can
      // supply a rate that nobody stated.
      const TimedRate chosen = ChooseTimedRate(
          {1, changes.GetEdgeTimeDivisor(), stated_rate, options.sample_rate, false});
      rate = chosen.rate_hz;
      ratio = RatioForTicks(1, rate);
      if (!chosen.note.empty()) notes.push_back(chosen.note);
    } else {
      // Ticks are sample numbers here, so the ratio stays at its default. The rate is present
      // because ReadFirstRow() refuses a file that has neither a time column nor a rate.
      rate = *RowRate();
      if (options.sample_rate) notes.push_back("sample rate " + RateText(rate) + " as given");
    }
    auto capture = std::make_shared<CaptureData>(rate);
    for (U32 i = 0; i < changes.GetLineCount(); ++i) {
      capture->AddLine(names[i], changes.GetInitialLevel(i));
    }
    // `names` covers every level column, the collector only the first MAX_LINES; the rest are
    // reported by name.
    left_out.assign(names.begin() + changes.GetLineCount(), names.end());
    if (!left_out.empty()) notes.push_back(LeftOutNote(left_out));
    changes.Drain(*capture, ratio, true);
    // The last row holds for one sample.
    capture->Finish(std::max(changes.GetEndSample(ratio), changes.GetCurrentSample(ratio) + 1));
    AddDrainNotes(changes.GetDrainCounts(), rate, notes);
    return capture;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { ThrowAtLine(file_name, line, what); }

  void CheckText(std::string_view row) const {
    for (const char c : row) {
      // The cast keeps bytes from 0x80 up out of this test where char is signed, so UTF-8 names
      // pass.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        Fail("binary data: this is not a CSV capture");
      }
    }
  }

  std::optional<U32> RowRate() const {
    // A rate given by the caller wins over the one in the file's comment.
    return options.sample_rate ? options.sample_rate : stated_rate;
  }

  // sigrok's comments: "; Samplerate: 16 MHz" and "; Channels (6/8): MOSI, CLK, ...".
  void ReadComment(std::string_view text) {
    text = Trim(text.substr(1));
    if (text.rfind("CSV generated by libsigrok", 0) == 0) from_sigrok = true;
    if (text.rfind("Samplerate:", 0) == 0) {
      stated_rate = ParseSampleRate(Trim(text.substr(11)), RateSpelling::SIGROK);
      if (!stated_rate) Fail("bad sample rate in " + Quoted(text));
    }
    if (text.rfind("Channels", 0) == 0) {
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos) return;
      comment_names.clear();
      std::vector<std::string_view> cells;
      SplitCells(text.substr(colon + 1), cells, cell_storage);
      // Copied, because the views end with the chunk and with the next use of `cell_storage`.
      for (const std::string_view cell : cells) comment_names.emplace_back(cell);
    }
  }

  void ReadFirstRow(std::string_view row) {
    SplitCells(row, cells, cell_storage);
    // The row is a header as soon as one cell is neither a level nor, in the first column, a
    // number that reads as a time.
    bool all_numbers = true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      S128 time = 0;
      if (!IsLevel(cells[i]) && !(i == 0 && ParseTime(cells[i], FEMTOSECONDS_PER_SECOND, &time))) {
        all_numbers = false;
      }
    }
    // 0 unless the file is sigrok's and states its rate.
    const U32 sigrok_rate = from_sigrok ? stated_rate.value_or(0) : 0;
    std::vector<std::string> header;
    if (!all_numbers) {
      for (const std::string_view cell : cells) header.emplace_back(cell);
      time_unit_fs = TimeHeaderUnit(cells[0], sigrok_rate);
      if (Lower(cells[0]) == "sample" || Lower(cells[0]) == "samples") sample_column = true;
    } else if (!IsLevel(cells[0])) {
      // Without a header, a first cell such as 0.5 can only be a time. A first cell of 0 or 1 is
      // taken as a level, and the file then has one row per sample.
      time_unit_fs = TimeHeaderUnit("time", sigrok_rate);
    }
    first_value = (time_unit_fs != 0 || sample_column) ? 1 : 0;
    // A nonzero count also tells ParseRow() that the first row is done: later rows are data and
    // later comments are skipped.
    columns = cells.size();
    if (columns <= first_value) Fail("no level column");
    const std::size_t line_count = columns - first_value;
    // sigrok's default header row says "logic" over every column; its comment has the names.
    bool header_names = !header.empty();
    // The comment's names replace the header's only if there is one for each level column. A
    // header "logic,logic" under "; Channels (2/8): CLK, MOSI" gives CLK and MOSI; with three
    // names in the comment both lines stay "logic".
    if (header_names && comment_names.size() == line_count) {
      bool all_logic = true;
      for (std::size_t i = first_value; i < columns; ++i) all_logic &= header[i] == "logic";
      header_names = !all_logic;
    }
    for (std::size_t i = 0; i < line_count; ++i) {
      if (header_names) {
        names.push_back(Escaped(header[first_value + i]));
      } else if (comment_names.size() == line_count) {
        names.push_back(Escaped(comment_names[i]));
      } else {
        names.push_back("D" + std::to_string(i));
      }
      // Columns past the lines that a capture holds are checked but not added to it.
      if (i < CaptureData::MAX_LINES) changes.AddLine();
    }
    if (time_unit_fs == 0 && !RowRate()) {
      Fail(
          "one row per sample and no sample rate (no \"; Samplerate:\" comment): give the "
          "sample rate");
    }
    if (sample_column) time_unit_fs = 0;
    // A first row that is no header is also the first sample, so it is parsed again as data once
    // the columns are known.
    if (all_numbers) ReadDataRow(row);
  }

  void ReadDataRow(std::string_view row) {
    // A row whose levels equal the previous row's changes nothing; per-sample files are mostly
    // such rows.
    std::string_view levels = row;
    std::string_view time_cell;
    if (first_value == 1) {
      const std::size_t comma = row.find(',');
      time_cell = row.substr(0, comma);
      levels = comma == std::string_view::npos ? std::string_view() : row.substr(comma + 1);
    }
    U64 tick = next_row;
    // Read before the comparison of levels, so that a bad or backward time is found in repeated
    // rows too.
    if (first_value == 1) tick = ReadTime(Trim(time_cell));
    ++next_row;
    // Compares raw text: equal text was already checked and split, and levels that differ only in
    // spacing just take the slower path. `saw_row` keeps a first row with no levels from matching
    // the empty initial text.
    if (saw_row && levels == previous_levels) {
      last_tick = tick;
      return;
    }
    CheckText(levels);
    SplitCells(levels, cells, cell_storage);
    if (cells.size() + first_value != columns) {
      Fail(std::to_string(cells.size() + first_value) + " columns where the header has " +
           std::to_string(columns));
    }
    // Must come before the changes below, which belong to the collector's current time.
    changes.AdvanceTo(tick);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (!IsLevel(cells[i])) {
        // Columns are counted from 1 and include the time or sample column; `names` starts at the
        // first level column.
        Fail("column " + std::to_string(i + first_value + 1) + " (" + names[i] +
             "): expected 0 or 1, found " + Quoted(cells[i]));
      }
      if (i < CaptureData::MAX_LINES) {
        changes.Change(static_cast<U32>(i), cells[i] == "1" ? BIT_HIGH : BIT_LOW);
      }
    }
    // The row's text goes away with its chunk, so the levels are copied, and the view is set again
    // because the assignment can change the buffer and the length.
    previous_storage.assign(levels);
    previous_levels = previous_storage;
    last_tick = tick;
    saw_row = true;
  }

  // The row's time as a tick since the first row: femtoseconds, or the sample column's number.
  U64 ReadTime(std::string_view cell) {
    S128 time = 0;
    // With a unit of 1 a sample number passes through unchanged: "62" gives 62, while "1.5" fails
    // because it is not a whole number.
    if (!ParseTime(cell, sample_column ? 1 : time_unit_fs, &time)) {
      Fail("bad time " + Quoted(cell) + " in the first column");
    }
    if (!saw_time) {
      // Times may start below zero, as in a recording that counts from its trigger; subtracting
      // the first one makes every tick zero or more. Equal times in successive rows are accepted.
      first_time = time;
      saw_time = true;
    } else if (time < previous_time) {
      Fail("time goes backwards: " + Escaped(cell) + " after the previous row's time");
    }
    previous_time = time;
    const S128 since_first = time - first_time;
    // The limit is 2^63 - 1 ticks, about 9223 seconds after the first row when a tick is a
    // femtosecond.
    if (since_first > static_cast<S128>(~U64{0} >> 1))
      Fail("time " + Quoted(cell) + " is too large");
    return static_cast<U64>(since_first);
  }

  void ParseRow(std::string_view row) {
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    // An empty row counts as a line for messages but takes no sample number, since `next_row`
    // advances only in ReadDataRow().
    if (row.empty()) return;
    if (row[0] == ';') {
      // A sample rate or channel list is heeded only above the first row, where the columns and
      // names are still open.
      if (columns == 0) ReadComment(row);
      return;
    }
    if (columns == 0) {
      CheckText(row);
      ReadFirstRow(row);
      return;
    }
    ReadDataRow(row);
  }

  std::string file_name;
  const CaptureReadOptions& options;
  U64 line = 1;
  EdgeCollector changes;
  std::vector<std::string_view> cells;
  std::deque<std::string> cell_storage;  // quoted cells' texts
  std::vector<std::string> names;
  std::vector<std::string> comment_names;
  bool from_sigrok = false;
  std::optional<U32> stated_rate;
  std::size_t columns = 0;  // 0 until the first row
  std::size_t first_value = 0;
  U64 time_unit_fs = 0;  // 0: no time column
  bool sample_column = false;
  bool saw_row = false;
  bool saw_time = false;
  S128 first_time = 0;
  S128 previous_time = 0;
  U64 next_row = 0;
  U64 last_tick = 0;
  std::string previous_storage;
  std::string_view previous_levels;
};

}  // namespace

std::shared_ptr<CaptureData> ReadCsv(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out) {
  // Owns the descriptor, which has to stay open until ReadCsvFrom() returns; that function does
  // not close the one it is given.
  const FileDescriptor file(OpenForReading(path));
  return ReadCsvFrom(file.Get(), path, options, notes, left_out);
}

std::shared_ptr<CaptureData> ReadCsvFrom(int fd, const std::string& path,
                                         const CaptureReadOptions& options,
                                         std::vector<std::string>& notes,
                                         std::vector<std::string>& left_out) {
  LineChunkReader reader(fd, path, options.progress);
  CsvParser parser(path, options);
  // An empty chunk marks the end of the input. Parser state carries over between chunks, so a
  // header and its data may arrive in different ones.
  for (std::string_view lines = reader.Next(); !lines.empty(); lines = reader.Next()) {
    parser.Parse(lines);
  }
  return parser.Finish(reader.SawAnyByte(), notes, left_out);
}

}  // namespace CaptureReaders
