// The capture readers: the real captures read as sigrok session, VCD and CSV give the same
// edges; malformed files name file and line; the live reader fed through a pipe equals the file
// read; and sigrok's spi decoder, run as an independent oracle, agrees with our word capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "readers/capture_source.h"
#include "readers/sample_rate.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/capture_builder.h"
#include "support/paths.h"
#include "support/stored_archive.h"
#include "trf7970a/frame_flags.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers.

struct LineEdges {
  std::string name;
  BitState initial = BIT_LOW;
  // Samples at which the line toggles, in rising order. The level after k edges is `initial`
  // inverted k times, so {3, 5} on a low line means high from sample 3 and low again from sample
  // 5. TimesOf reuses the field for femtoseconds.
  std::vector<U64> edges;
  // Comparing whole vectors of these also compares names and line order, so a reader that finds
  // the right edges under a wrong name or in another order still fails.
  bool operator==(const LineEdges&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LineEdges. Without it a mismatch would be printed as raw bytes.
void PrintTo(const LineEdges& line, std::ostream* out) {
  *out << line.name << " initial " << line.initial << ", " << line.edges.size() << " edges";
  // Eight edges are enough to see where two short lines part. The count printed before them shows
  // a difference in length without flooding the log with a real capture's edges.
  for (std::size_t i = 0; i < line.edges.size() && i < 8; ++i) *out << " " << line.edges[i];
}

// Copies the capture into plain values in line order, so that two captures can be compared with
// one EXPECT_EQ. The edges are sample numbers, which makes the result comparable just between
// captures of the same sample rate.
std::vector<LineEdges> LinesOf(const CaptureData& capture) {
  std::vector<LineEdges> lines;
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    LineEdges line{capture.GetLineName(i), capture.GetInitialLevel(i), {}};
    for (U64 k = 0; k < capture.GetEdgeCount(i); ++k) line.edges.push_back(capture.GetEdge(i, k));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Edge times in femtoseconds, for captures read at different rates.
std::vector<LineEdges> TimesOf(const CaptureData& capture) {
  std::vector<LineEdges> lines = LinesOf(capture);
  // Whole-number division: 16 MHz gives 62,500,000 fs and 2 MHz gives 500,000,000 fs, both exact.
  // A rate that does not divide 10^15, such as 3 MHz, would be cut to 333,333,333 fs and its times
  // would drift with the sample number.
  const U64 period_fs = 1000000000000000ull / capture.GetSampleRate();
  for (LineEdges& line : lines) {
    // The product has to fit 64 bits, which holds for edges up to about 18,000 seconds after the
    // capture's start.
    for (U64& edge : line.edges) edge *= period_fs;
  }
  return lines;
}

std::string DataCapture(const std::string& name) {
  return TestPaths::DataDir() + "/captures/" + name;
}

// Creating a directory that exists already is no error, so each helper call may come through here.
// Files stay after the run, and a later write under the same name replaces them; tests that reuse
// a name must finish reading before they write it again.
std::string ScratchDir() {
  const std::string dir = TestPaths::BinaryDir() + "/readers_test_files";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string WriteScratch(const std::string& name, const std::string& contents) {
  const std::string path = ScratchDir() + "/" + name;
  // The stream is a temporary, destroyed at the end of this statement, so the contents are flushed
  // and the file is closed before a reader opens the path. Binary mode keeps carriage returns,
  // zero bytes and byte-order marks as given.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A file that cannot be opened gives an empty string and no error, so callers for whom that
// matters have to check the text themselves.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `command -v` is built into the shell and exits with 0 just when the program is found on the
// path, so nothing of sigrok is started here.
bool HaveSigrokCli() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// Runs a shell command and returns its standard output; fails the test on a non-zero exit.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char block[65536];
  // Reads up to the end of the output before pclose waits for the shell. A command that still had
  // output to write when the pipe was closed would be ended by a signal and look like a failure.
  for (std::size_t count; (count = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    output.append(block, count);
  }
  // This is a wait status, not a bare exit code. It is 0 just for a normal exit with code 0, so
  // death by a signal also fails the check.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

// The single quotes keep spaces and shell characters in a path literal. The path itself must
// contain no single quote, which would end the quoting early.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// What a reading reported: its notes one a line (searched and compared as one text), and the
// lines it left out.
struct ReadReport {
  std::string notes;
  std::vector<std::string> left_out_lines;
};

std::string NoteText(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) text += note + "\n";
  return text;
}

// A file read whole, as a command that needs all of it before it starts reads it.
std::shared_ptr<CaptureData> ReadWhole(const std::string& path, const CaptureReadOptions& options,
                                       ReadReport* report = nullptr) {
  const std::unique_ptr<CaptureSource> source =
      CaptureSource::Open(CaptureInput::File(path), options);
  EXPECT_EQ(source->GetArrival(), CaptureArrival::READ);
  if (report != nullptr) {
    report->notes = NoteText(source->TakeNotes());
    report->left_out_lines = source->GetLeftOutLines();
  }
  return source->GetCapture();
}

std::shared_ptr<CaptureData> Read(const std::string& path, std::optional<U32> rate = {},
                                  ReadReport* report = nullptr) {
  CaptureReadOptions options;
  options.sample_rate = rate;
  return ReadWhole(path, options, report);
}

// Options that let a VCD be read while the capture is used.
CaptureReadOptions WhileUsed(CaptureReadOptions options = {}) {
  options.reading = CaptureReading::WHILE_USED;
  return options;
}

// A VCD stream read as it arrives, named "-" in messages.
std::unique_ptr<CaptureSource> OpenStream(int fd) {
  std::unique_ptr<CaptureSource> source =
      CaptureSource::Open(CaptureInput::Stream(fd, "-"), WhileUsed());
  EXPECT_EQ(source->GetArrival(), CaptureArrival::STREAM_GROWING);
  return source;
}

// Feeds `text` into a pipe from a thread of its own and reads it with the live reader.
struct LiveRead {
  std::shared_ptr<CaptureData> capture;
  std::string error;
  std::string notes;
  std::vector<std::string> left_out;
};

LiveRead ReadLive(const std::string& text, std::size_t piece = 1 << 16,
                  std::chrono::microseconds pause = {}) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&text, piece, pause, fd = ends[1]] {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::size_t count = std::min(piece, text.size() - at);
      for (std::size_t done = 0; done < count;) {
        const ssize_t wrote = ::write(fd, text.data() + at + done, count - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
      }
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    ::close(fd);
  });
  LiveRead result;
  const int stream = ends[0];
  try {
    const std::unique_ptr<CaptureSource> reader = OpenStream(stream);
    result.capture = reader->GetCapture();
    try {
      reader->Finish();
    } catch (const CaptureFileError& error) {
      result.error = error.what();
    }
    result.notes = NoteText(reader->TakeNotes());
    result.left_out = reader->GetLeftOutLines();
  } catch (const CaptureFileError& error) {
    result.error = error.what();
  }
  writer.join();
  ::close(stream);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The shared real captures in every format: the same lines, levels and edges.

enum class CsvForm {
  NONE,        // too many samples for a per-sample CSV in a test
  PER_SAMPLE,  // sigrok's default csv output: one row per sample, rate in a comment
  CHANGES_NS,  // time=true:dedup=true: rows at changes with times in ns (exact at 1 GHz)
};

// `name` is a file name without its extension. Both NAME.sr and NAME.vcd have to be among the data
// captures, since the tests below open one or the other.
struct RealCapture {
  std::string name;
  CsvForm csv;
};

// Also the input of the live, pipelined and block-read tests. A new entry needs a VCD header that
// states the sample rate, or the pipelined test has no reader to run, and at least three lines,
// because the analysis takes the first three as clock, MOSI and MISO.
const RealCapture REAL_CAPTURES[] = {
    {"cc1101-read-write", CsvForm::PER_SAMPLE},
    {"spi_0x5a6b_cpol0_cpha1_trigger_cs_falling_ok", CsvForm::PER_SAMPLE},
    {"spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete", CsvForm::PER_SAMPLE},
    {"spi_0x5a6b7c8d9e_cpol0_cpha1_trigger_cs_falling_lsbfirst_ok", CsvForm::PER_SAMPLE},
    {"adxl345_registers", CsvForm::PER_SAMPLE},
    {"HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V", CsvForm::CHANGES_NS},
    {"enc28j60-init-and-ping", CsvForm::NONE},
};

TEST(RealCaptures, EveryFormatGivesTheSameEdges) {
  const bool sigrok = HaveSigrokCli();
  for (const RealCapture& c : REAL_CAPTURES) {
    SCOPED_TRACE(c.name);
    const auto session = Read(DataCapture(c.name + ".sr"));
    const auto vcd = Read(DataCapture(c.name + ".vcd"));
    EXPECT_EQ(vcd->GetSampleRate(), session->GetSampleRate());
    // The end has to be compared on its own: a quiet stretch after the last edge leaves no trace
    // in the edge lists.
    EXPECT_EQ(vcd->GetEndSample(), session->GetEndSample());
    EXPECT_EQ(LinesOf(*vcd), LinesOf(*session));
    // Leaves out just the CSV part. The comparison of VCD and session above needs no sigrok
    // program and runs on each machine.
    if (!sigrok || c.csv == CsvForm::NONE) continue;
    // The per-sample form carries its rate in a comment, while the form with times has none and
    // the reader derives the rate from the nanosecond times. The rate check below therefore tests
    // two different ways to find it.
    const std::string options = c.csv == CsvForm::PER_SAMPLE ? "csv" : "csv:time=true:dedup=true";
    const std::string csv_path = ScratchDir() + "/" + c.name + ".csv";
    RunCommand("sigrok-cli -i " + Quote(DataCapture(c.name + ".sr")) + " -O " + options + " -o " +
               Quote(csv_path));
    const auto csv = Read(csv_path);
    EXPECT_EQ(csv->GetSampleRate(), session->GetSampleRate());
    EXPECT_EQ(csv->GetEndSample(), session->GetEndSample());
    EXPECT_EQ(LinesOf(*csv), LinesOf(*session));
  }
}

// Without sigrok's acquisition comment a VCD's rate comes from its change times alone: the
// coarsest grid that places every change. Edge times stay those of the session file.
TEST(RealCaptures, VcdWithoutStatedRateKeepsEdgeTimes) {
  struct Case {
    std::string name;
    std::string capture;
    U32 rate_hz;
  };
  const Case cases[] = {
      {"16 MHz grid in 100 ps units", "cc1101-read-write", 16000000},
      {"2 MHz capture in 100 ns units", "adxl345_registers", 2000000},
      // The edges keep a 20 ns spacing (a 50 MHz analyzer) but lie 7 ns off that grid as
      // counted from the capture's start, so only 1 ns places them all.
      {"1 GHz capture on an offset 20 ns grid", "enc28j60-init-and-ping", 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ReadWhole(DataCapture(c.capture + ".vcd"));
    const std::size_t comment = text.find("Acquisition with");
    ASSERT_NE(comment, std::string::npos);
    // Both "Acquisition" and its replacement are 11 characters long, so the comment no longer
    // states a rate while the rest of the file keeps its place.
    text.replace(comment, 11, "Recorded...");
    const auto vcd = Read(WriteScratch(c.capture + "-no-rate.vcd", text));
    const auto session = Read(DataCapture(c.capture + ".sr"));
    EXPECT_EQ(vcd->GetSampleRate(), c.rate_hz);
    // Compared as times because the derived rate may differ from the session's. Edge 3 at 2 MHz
    // and edge 1500 at 1 GHz are both 1,500,000,000 fs, though their sample numbers differ.
    EXPECT_EQ(TimesOf(*vcd), TimesOf(*session));
  }
}

// ---------------------------------------------------------------------------------------------
// VCD and CSV details, from small files written here.

struct Expected {
  std::string name;
  BitState initial;
  std::vector<U64> edges;
};

struct DetailCase {
  std::string name;
  std::string file_name;
  std::string text;
  // Set: samples are placed at this rate and times between two of them are rounded. At 100 MHz a
  // sample is 10 ns, so a change at 25 ns falls at 2.5 and becomes sample 3. Empty: the reader
  // finds the rate.
  std::optional<U32> forced_rate;
  // Without a given or stated rate this is the coarsest grid through all the change times. With a
  // 1 ps unit and times 0, 5000, 10000, 15000 and 20000 the step is 5 ns, hence 200 MHz.
  U32 rate_hz;
  // A last time without any value is the end itself: #90 in 100 ns units at 1 MHz gives 9. A last
  // time that carries values needs a sample to show them, so the end lies one past it: #25 rounded
  // to sample 3 gives 4.
  U64 end_sample;
  // Edges of one line never share a sample. At 4 GHz the changes at 1 fs and 2 fs both round to
  // sample 0, where the initial level stands, so they are moved to samples 1 and 2; the change at
  // 250 ns keeps its sample 1000.
  std::vector<Expected> lines;
  std::string note;  // a part of the notes; empty: no notes at all
};

// Built to be awkward. Two variables are called clk and differ just by scope, the timescale spans
// lines, and the identifier `#a` begins with the sign that otherwise starts a time, so a change
// such as `1#a` has to be split after its level and not at the `#`.
const std::string SIMULATOR_HEADER =
    "$date today $end\n"
    "$timescale\n  1ps\n$end\n"
    "$scope module top $end\n"
    "$var wire 1 clk! clk $end\n"
    "$var reg 8 %% data [7:0] $end\n"
    "$scope module spi $end\n"
    "$var wire 1 #a clk $end\n"
    "$var wire 1 cs_n cs_n $end\n"
    "$var real 64 r0 level $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

const DetailCase DETAIL_CASES[] = {
    // sigrok's layout: values on the time's line, the last time is the capture's end.
    {"sigrok layout",
     "sigrok.vcd",
     "$timescale 100 ns $end\n$scope module libsigrok $end\n$var wire 1 ! A $end\n"
     "$var wire 1 \" B $end\n$upscope $end\n$enddefinitions $end\n"
     "#0 1! 0\"\n#30 0! 1\"\n#50 1!\n#90\n",
     {},
     1000000,
     9,
     {{"A", BIT_HIGH, {3, 5}}, {"B", BIT_LOW, {3}}},
     ""},
    // Long identifiers, nested scopes (names that repeat get them), a vector and a real skipped,
    // $dumpvars, x/z keeping the level, a glitch within one time and a repeated value.
    {"simulator output",
     "simulator.vcd",
     SIMULATOR_HEADER + "#0\n$dumpvars\n0clk!\nbxxxxxxxx %%\nx#a\n1cs_n\nr0.5 r0\n$end\n"
                        "#5000\n1clk!\nb00000001 %%\n1#a\n"
                        "#10000\n0clk!\nz#a\n0cs_n\n"
                        "$comment a note\n spanning lines $end\n"
                        "#15000\n1clk!\n1cs_n\n0cs_n\nb0 #a\n1#a\n"
                        "#20000\n0clk!\nb0 #a\n",
     {},
     200000000,
     5,
     {{"top.clk", BIT_LOW, {1, 2, 3, 4}},
      {"top.spi.clk", BIT_LOW, {1, 4}},
      {"cs_n", BIT_HIGH, {2}}},
     "2 variables that are not single bits were skipped: data[7:0], level"},
    // Values before the first time stamp hold from time 0: the first time's fall of the chip
    // select is an edge, not the initial level.
    {"$dumpvars before the first time stamp",
     "dumpvars-first.vcd",
     "$timescale 1 us $end\n$var wire 1 ! cs $end\n$var wire 1 \" clk $end\n$enddefinitions "
     "$end\n$dumpvars\n1!\n0\"\n$end\n#10 0!\n#20 1\"\n#30 0\"\n#40 1!\n",
     {},
     100000,
     5,
     {{"cs", BIT_HIGH, {1, 4}}, {"clk", BIT_LOW, {2, 3}}},
     ""},
    {"values before a first time stamp of 0 are that time's",
     "dumpvars-at-zero.vcd",
     "$timescale 1 us $end\n$var wire 1 ! cs $end\n$enddefinitions $end\n1!\n#0 0!\n#10 1!\n",
     {},
     100000,
     2,
     {{"cs", BIT_LOW, {1}}},
     ""},
    {"x before any level reads low",
     "x-first.vcd",
     "$timescale 1 ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 x!\n#4 1!\n#8 z!\n#12 "
     "0!\n",
     {},
     250000000,
     4,
     {{"a", BIT_LOW, {1, 3}}},
     "x or z values on a keep the line's previous level"},
    {"forced rate rounds to the nearest sample",
     "forced.vcd",
     "$timescale 1 ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 0!\n#10 1!\n#25 0!\n",
     100000000,
     100000000,
     4,
     {{"a", BIT_LOW, {1, 3}}},
     "1 change times do not fall on a sample at 100 MHz and were rounded"},
    {"grid finer than a 32-bit rate",
     "femto.vcd",
     "$timescale 1 fs $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 0!\n#1 1!\n#2 0!\n"
     "#250000000 1!\n",
     {},
     4000000000,
     1001,
     {{"a", BIT_LOW, {1, 2, 1000}}},
     "sample rate 4 GHz: the change times need 1000000000000000 Hz"},
    // A logic-analyzer program's export of transitions, with a pre-trigger (negative) start.
    {"CSV of transitions in seconds",
     "transitions.csv",
     "Time [s], CLK, MOSI\n-0.000001000, 0, 1\n-0.0000005,1,1\n0.000000000,0,0\n1.5e-06,1,0\n",
     {},
     2000000,
     6,
     {{"CLK", BIT_LOW, {1, 2, 5}}, {"MOSI", BIT_HIGH, {2}}},
     ""},
    {"CSV of samples with sigrok's comments",
     "samples.csv",
     "; CSV generated by libsigrok 0.5.2\n; Channels (2/8): CLK, CS\n; Samplerate: 4 MHz\n"
     "logic,logic\n0,1\n0,1\n1,0\n1,0\n0,0\n",
     {},
     4000000,
     5,
     {{"CLK", BIT_LOW, {2, 4}}, {"CS", BIT_HIGH, {2}}},
     ""},
    {"CSV of samples with a given rate",
     "given.csv",
     "a,b\r\n1,0\r\n0,0\r\n0,1\r\n",
     1000,
     1000,
     3,
     {{"a", BIT_HIGH, {1}}, {"b", BIT_LOW, {2}}},
     "sample rate 1 kHz as given"},
    {"CSV header with quoted names",
     "quoted.csv",
     "Time [s],\"SPI, clock\", \"say \"\"hi\"\"\"\n0,0,1\n1e-6,1,1\n",
     {},
     1000000,
     2,
     {{"SPI, clock", BIT_LOW, {1}}, {"say \"hi\"", BIT_HIGH, {}}},
     ""},
    // Text saved by a Windows editor starts with a byte-order mark.
    {"VCD after a byte-order mark",
     "marked.vcd",
     "\xEF\xBB\xBF$timescale 1 us $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 0!\n#2 1!\n",
     {},
     500000,
     2,
     {{"a", BIT_LOW, {1}}},
     ""},
    {"CSV after a byte-order mark",
     "marked.csv",
     "\xEF\xBB\xBFTime [s],CLK\n0,0\n1e-6,1\n",
     {},
     1000000,
     2,
     {{"CLK", BIT_LOW, {1}}},
     ""},
    {"byte-order mark before a name without an extension",
     "marked",
     "\xEF\xBB\xBF\n$timescale 1 us $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 1!\n",
     {},
     1000000,
     1,
     {{"a", BIT_HIGH, {}}},
     ""},
};

TEST(CaptureDetails, LinesEdgesRateAndNotes) {
  for (const DetailCase& c : DETAIL_CASES) {
    SCOPED_TRACE(c.name);
    ReadReport report;
    std::shared_ptr<CaptureData> capture;
    try {
      capture = Read(WriteScratch(c.file_name, c.text), c.forced_rate, &report);
    } catch (const CaptureFileError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_EQ(capture->GetSampleRate(), c.rate_hz);
    EXPECT_EQ(capture->GetEndSample(), c.end_sample);
    if (!c.lines.empty()) {
      std::vector<LineEdges> expected;
      for (const Expected& line : c.lines)
        expected.push_back({line.name, line.initial, line.edges});
      EXPECT_EQ(LinesOf(*capture), expected);
    }
    if (c.note.empty()) {
      EXPECT_EQ(report.notes, "");
    } else {
      EXPECT_NE(report.notes.find(c.note), std::string::npos) << report.notes;
    }
  }
}

// 300,000 nested scopes around 6,000 variables of one name: every line needs its scopes to be
// told apart, and a name keeps its innermost scopes within 256 bytes ("..." for the rest), so
// that reading the header costs memory once per scope rather than once per scope per variable.
TEST(CaptureDetails, DeeplyNestedScopesGiveBoundedNames) {
  std::string vcd = "$timescale 1 us $end\n";
  for (int variable = 0; variable < 6000; ++variable) {
    for (int scope = 0; scope < 50; ++scope) vcd += "$scope module s $end\n";
    vcd += "$var wire 1 v" + std::to_string(variable) + " clk $end\n";
  }
  vcd += "$enddefinitions $end\n#0 1v0\n#1 0v0\n";
  ReadReport report;
  const auto capture = Read(WriteScratch("deep.vcd", vcd), {}, &report);
  ASSERT_EQ(capture->GetLineCount(), CaptureData::MAX_LINES);
  std::string first;
  for (int scope = 0; scope < 50; ++scope) first += "s.";
  // 126 scopes and "clk" fill 255 bytes; one more would pass 256.
  std::string innermost;
  for (int scope = 0; scope < 126; ++scope) innermost += "s.";
  const struct {
    const char* name;
    std::string line_name;
    std::string expected;
  } cases[] = {
      {"first line: its 50 scopes", capture->GetLineName(0), first + "clk"},
      {"second line: its 100 scopes", capture->GetLineName(1), first + first + "clk"},
      {"last line: its innermost scopes", capture->GetLineName(CaptureData::MAX_LINES - 1),
       "..." + innermost + "clk"},
      {"last left-out line", report.left_out_lines.back(), "..." + innermost + "clk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line_name, c.expected);
  }
  EXPECT_EQ(report.left_out_lines.size(), 6000u - CaptureData::MAX_LINES);
}

// A file with more lines than a capture holds: the first 256 are kept, the others named.
TEST(CaptureDetails, LinesPastTheCapturesLimitAreLeftOutAndNamed) {
  std::string vcd = "$timescale 1 us $end\n";
  std::string csv = "Time [s]";
  std::string first_row = "0";
  std::string second_row = "1e-6";
  for (int i = 0; i < 260; ++i) {
    vcd += "$var wire 1 v" + std::to_string(i) + " L" + std::to_string(i) + " $end\n";
    csv += ",L" + std::to_string(i);
    first_row += i == 0 || i == 259 ? ",1" : ",0";
    second_row += ",0";
  }
  vcd += "$enddefinitions $end\n#0 1v0 1v259\n#1 0v0 0v259\n";
  csv += "\n" + first_row + "\n" + second_row + "\n";
  const std::vector<std::string> left_out = {"L256", "L257", "L258", "L259"};
  const std::string note =
      "4 lines past the 256 that a capture holds were left out (lines 256 to 259): L256, L257, "
      "L258, L259\n";
  const LiveRead live = ReadLive(vcd);
  struct Case {
    const char* name;
    std::shared_ptr<CaptureData> capture;
    ReadReport report;
  };
  std::vector<Case> cases;
  for (const auto& [name, file, text] :
       {std::tuple{"VCD", "wide.vcd", vcd}, std::tuple{"CSV", "wide.csv", csv}}) {
    Case c{name, nullptr, {}};
    c.capture = Read(WriteScratch(file, text), {}, &c.report);
    cases.push_back(std::move(c));
  }
  cases.push_back({"live VCD", live.capture, {live.notes, live.left_out}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.capture, nullptr) << live.error;
    ASSERT_EQ(c.capture->GetLineCount(), 256u);
    EXPECT_EQ(c.capture->GetLineName(255), "L255");
    EXPECT_EQ(LinesOf(*c.capture)[0], (LineEdges{"L0", BIT_HIGH, {1}}));
    EXPECT_EQ(c.report.left_out_lines, left_out);
    EXPECT_NE(c.report.notes.find(note), std::string::npos) << c.report.notes;
  }
}

// ---------------------------------------------------------------------------------------------
// Malformed files: one line naming file, line and fault.

struct MalformedCase {
  std::string name;
  std::string file_name;
  std::string text;
  // Compared whole, so the text begins with whatever follows the colon: a line number, or a space
  // and a byte offset. In the endless CSV row the offset is 15: 11 bytes of header and 4 bytes of
  // first row come before it.
  std::string message;  // after "PATH:"
};

const std::string ONE_WIRE = "$timescale 1 ns $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n";

const MalformedCase MALFORMED_CASES[] = {
    {"empty VCD", "empty.vcd", "", "1: the file is empty"},
    {"header without $enddefinitions", "truncated.vcd",
     "$timescale 1 ns $end\n$scope module a $end\n$var wire 1 ! clk $end\n",
     "3: the file ends inside the header, before $enddefinitions"},
    {"header cut inside a command", "cut.vcd", "$timescale 1 ns $end\n$var wire 1 ! clk\n",
     "2: the file ends inside $var, before $enddefinitions"},
    {"command without $end", "no-end.vcd", "$timescale 1 ns\n$var wire 1 ! clk $end\n",
     "2: $timescale has no $end before $var"},
    {"bad timescale", "timescale.vcd", "$timescale 3 ns $end\n",
     "1: bad $timescale '3ns': expected 1, 10 or 100 and s, ms, us, ns, ps or fs"},
    {"unknown timescale unit", "unit.vcd", "$timescale 1 ks $end\n",
     "1: bad $timescale '1ks': expected 1, 10 or 100 and s, ms, us, ns, ps or fs"},
    {"no single-bit variable", "vectors.vcd",
     "$timescale 1 ns $end\n$var wire 8 ! bus $end\n$enddefinitions $end\n",
     "3: no single-bit variable in the header"},
    {"unknown one-character identifier", "unknown.vcd", ONE_WIRE + "#0 0!\n#10 1?\n",
     "5: unknown identifier '?'"},
    {"unknown long identifier", "unknown-long.vcd", ONE_WIRE + "#0 0!\n#10\n1abc\n",
     "6: unknown identifier 'abc'"},
    // An open section swallowed every change after it.
    {"$comment in the body never closed", "open-comment.vcd",
     ONE_WIRE + "#0 0!\n$comment cut\n#10 1!\n#20 0!\n",
     "5: $comment is never closed: no $end before the end of the file"},
    {"$attrbegin in the body never closed", "open-attribute.vcd",
     ONE_WIRE + "#0 0!\n#10 1!\n$attrbegin misc 07 clk 1\n#20 0!\n",
     "6: $attrbegin is never closed: no $end before the end of the file"},
    {"$comment in the header never closed", "open-header-comment.vcd",
     "$timescale 1 ns $end\n$comment cut\nshort\n",
     "3: the file ends inside $comment (begun at line 2), before $enddefinitions"},
    {"time going backwards", "backwards.vcd", ONE_WIRE + "#0 0!\n#10 1!\n#5 0!\n",
     "6: time goes backwards: #5 after #10"},
    {"bad time", "bad-time.vcd", ONE_WIRE + "#0 0!\n#1x0 1!\n", "5: bad time '#1x0'"},
    {"time past what a capture's samples hold", "far.vcd",
     ONE_WIRE + "#0 0!\n#3000000000000000000 1!\n",
     "5: time #3000000000000000000 lies more than 2147483648 s after the first time, past what a "
     "capture's sample numbers hold"},
    // A file copied or written only in part: its last line, cut in two, is no fault of its own.
    {"VCD cut in the middle of a time stamp", "cut-time.vcd", ONE_WIRE + "#0 0!\n#100 1!\n#1",
     "6: the capture is cut short: it ends in the middle of this line"},
    {"VCD cut in the middle of an identifier", "cut-identifier.vcd",
     "$timescale 1 ns $end\n$var wire 1 abc clk $end\n$enddefinitions $end\n#0 0abc\n#10 1ab",
     "5: the capture is cut short: it ends in the middle of this line"},
    {"binary garbage", "garbage.vcd",
     std::string("\x7f"
                 "ELF\x02\x01\x01\x00\x00\x00",
                 10),
     "1: binary data: this is not a VCD file"},
    {"binary data among the changes", "binary-body.vcd",
     ONE_WIRE + "#0 0!\n" + std::string("#1 1!\x01\x02\n", 8),
     "5: binary data among the value changes"},
    // Limits that no capture comes near keep hostile input from filling memory.
    {"header section past 1 MiB", "endless-comment.vcd",
     "$timescale 1 ns $end\n$comment\n" +
         [] {
           std::string words;
           for (int i = 0; i < 250000; ++i) words += "word\n";
           return words;
         }(),
     "2: $comment is longer than 1 MiB, more than any capture's header section (is its $end "
     "missing?)"},
    {"CSV line past 8 MiB", "endless-row.csv", "Time [s],A\n0,0\n" + std::string(9 << 20, '0'),
     " byte offset 15: a line longer than 8 MiB, more than any capture's"},
    {"CSV with a short row", "short.csv", "Time [s],A,B\n0,0,1\n1e-6,1\n",
     "3: 2 columns where the header has 3"},
    {"CSV with a level that is not 0 or 1", "level.csv", "Time [s],A,B\n0,0,1\n1e-6,1,2\n",
     "3: column 3 (B): expected 0 or 1, found '2'"},
    {"CSV time going backwards", "csv-backwards.csv", "Time [s],A\n0.5,0\n0.25,1\n",
     "3: time goes backwards: 0.25 after the previous row's time"},
    {"CSV of samples without a rate", "no-rate.csv", "A,B\n0,1\n1,1\n",
     "1: one row per sample and no sample rate (no \"; Samplerate:\" comment): give the sample "
     "rate"},
    {"empty CSV", "empty.csv", "", "1: the file is empty"},
};

TEST(MalformedFiles, ErrorNamesFileAndLine) {
  for (const MalformedCase& c : MALFORMED_CASES) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch(c.file_name, c.text);
    try {
      Read(path);
      // Reached just when the read returned normally. The failure is recorded without leaving the
      // loop, so the other cases still run.
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + ":" + c.message);
    }
  }
}

TEST(MalformedFiles, SessionFilesThatAreNotSessions) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string text;
    std::string message;  // after "PATH: "
  };
  const std::string session = ReadWhole(DataCapture("cc1101-read-write.sr"));
  const Case cases[] = {
      {"not a zip", "text.sr", "hello\n", "not a sigrok session file (Not a zip archive)"},
      {"cut short", "cut.sr", session.substr(0, session.size() / 2),
       "the sigrok session is cut short: its zip archive ends before its directory (was the file "
       "written or copied whole?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch(c.file_name, c.text);
    try {
      Read(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + ": " + c.message);
    }
  }
}

// A file whose first bytes plainly hold another format than its name says is named with the
// option that reads it; one that is no capture at all says what it is.
TEST(MalformedFiles, FilesThatAreNotWhatTheirNameSays) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string text;
    std::string message;  // after "PATH: "
  };
  const std::string session = ReadWhole(DataCapture("cc1101-read-write.sr"));
  const std::string vcd = ReadWhole(DataCapture("cc1101-read-write.vcd"));
  const Case cases[] = {
      {"a session named .vcd", "session.vcd", session,
       "holds a sigrok session (a zip archive), not a VCD file as its name says: give --format "
       "sr"},
      {"a VCD named .csv", "vcd.csv", vcd,
       "holds a VCD file, not a CSV file as its name says: give --format vcd"},
      {"a VCD named .sr", "vcd.sr", vcd,
       "holds a VCD file, not a sigrok session (a zip archive) as its name says: give --format "
       "vcd"},
      {"a CSV named .vcd", "csv.vcd", "Time [s],CLK,MOSI\n0,0,1\n1e-6,1,1\n",
       "holds a CSV file, not a VCD file as its name says: give --format csv"},
      {"an HTML page named .vcd", "page.vcd",
       "<!DOCTYPE html>\n<html><body>Download capture.vcd</body></html>\n",
       "an HTML page, not a capture (korvel reads VCD, CSV and sigrok session files)"},
      {"an HTML page without an extension", "page", "\n<HTML>\n<head></head></HTML>\n",
       "an HTML page, not a capture (korvel reads VCD, CSV and sigrok session files)"},
      {"a PNG image named .sr", "screenshot.sr", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "a PNG image, not a capture (korvel reads VCD, CSV and sigrok session files)"},
      {"a JPEG image named .csv", "photo.csv", "\xFF\xD8\xFF\xE0\x00\x10JFIF",
       "a JPEG image, not a capture (korvel reads VCD, CSV and sigrok session files)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch(c.file_name, c.text);
    try {
      Read(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + ": " + c.message);
    }
  }
}

// Control characters of the input (an escape sequence in a probe name) reach no terminal: the
// line names and the messages that quote the input show them as "\x1b".
TEST(MalformedFiles, ControlCharactersOfTheInputAreEscaped) {
  const auto session = [](const std::string& metadata) {
    return StoredArchive({{"metadata", metadata}, {"logic-1-1", std::string("\x00\x01\x00", 3)}});
  };
  const struct {
    std::string name;
    std::string file_name;
    std::string text;
    std::string line_name;  // of the first line; empty: the read fails
    std::string message;    // after "PATH:"
  } cases[] = {
      {"a sigrok probe name", "escaped_probe.sr",
       session("[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\nprobe1=\x1b[2JCLK\x07\n"
               "unitsize=1\n"),
       "\\x1b[2JCLK\\x07", ""},
      {"a sigrok metadata line", "escaped_metadata.sr",
       session("[device 1]\ncapturefile=logic-1\n\x1b]0;owned\x07\n"), "",
       " metadata line 3: expected key = value, found '\\x1b]0;owned\\x07'"},
      // CSV refuses control characters as binary data before any name or cell is quoted.
      {"a CSV column name", "escaped_names.csv", "Time [s],\"\x1b[31mCLK\"\n0,0\n1e-6,1\n", "",
       "1: binary data: this is not a CSV capture"},
      {"a CSV level", "escaped_level.csv", "Time [s],CLK\n0,0\n1e-6,\x1b[5m\n", "",
       "3: binary data: this is not a CSV capture"},
      // Found by the fuzzer: the name of a section left open was quoted as it was.
      {"a VCD section never closed", "escaped_section.vcd",
       "$timescale 1 ns $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n#0 0!\n$en\x7f\n", "",
       "5: $en\\x7f is never closed: no $end before the end of the file"},
      {"a VCD variable name", "escaped_name.vcd",
       "$timescale 1 ns $end\n$var wire 1 ! clk\x7f $end\n$enddefinitions $end\n#0 0!\n",
       "clk\\x7f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch(c.file_name, c.text);
    try {
      const auto capture = Read(path);
      EXPECT_EQ(capture->GetLineName(0), c.line_name);
      EXPECT_EQ(c.message, "");
    } catch (const CaptureFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + ":" + c.message);
      EXPECT_EQ(c.line_name, "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sample rates as the command line and sigrok's files spell them.

struct RateCase {
  const char* name;
  const char* text;
  RateSpelling spelling;
  std::optional<U32> rate;  // nothing: refused
};

constexpr RateSpelling CLI = RateSpelling::COMMAND_LINE;
constexpr RateSpelling SIGROK = RateSpelling::SIGROK;

const RateCase RATE_CASES[] = {
    // The command line.
    {"plain hertz", "24000000", CLI, 24000000},
    {"m alone means mega", "24m", CLI, 24000000},
    {"M alone", "24M", CLI, 24000000},
    {"MHz", "24MHz", CLI, 24000000},
    {"one space before the unit", "24 MHz", CLI, 24000000},
    {"Hz alone", "24 Hz", CLI, 24},
    {"Hz in any case", "24hZ", CLI, 24},
    {"exponent", "24e6", CLI, 24000000},
    {"exponent after a point", "2.4E7", CLI, 24000000},
    {"negative exponent", "24000e-3", CLI, 24},
    {"exponent and multiplier", "2.4e1k", CLI, 24000},
    {"fraction of a kilohertz", "1.5k", CLI, 1500},
    {"point first", ".5k", CLI, 500},
    {"an exact audio rate", "24.576M", CLI, 24576000},
    {"the largest 32-bit rate", "4294967295", CLI, 4294967295u},
    {"past 32 bits", "4294967296", CLI, std::nullopt},
    {"zero", "0", CLI, std::nullopt},
    {"a fraction of a hertz", "1.5", CLI, std::nullopt},
    {"a blank before the number", " 24", CLI, std::nullopt},
    {"two spaces before the unit", "24  MHz", CLI, std::nullopt},
    {"a tab before the unit", "24\tMHz", CLI, std::nullopt},
    {"a blank after the unit", "24 MHz ", CLI, std::nullopt},
    {"an exponent without digits", "24e", CLI, std::nullopt},
    {"no digits", "e6", CLI, std::nullopt},
    {"another unit", "24x", CLI, std::nullopt},
    {"an exponent far past any rate", "1e1010", CLI, std::nullopt},
    {"digits far past any rate", "45035996273704960", CLI, std::nullopt},
    // sigrok's session metadata and VCD header comment.
    {"sigrok's MHz", "16 MHz", SIGROK, 16000000},
    {"sigrok writes MHz as mHz", "2 mHz", SIGROK, 2000000},
    {"kHz", "500 kHz", SIGROK, 500000},
    {"fraction of a gigahertz", "1.5 GHz", SIGROK, 1500000000},
    {"hertz without a unit", "16000000", SIGROK, 16000000},
    {"blanks before the number and the unit", " \t16\t\tMHz", SIGROK, 16000000},
    {"blanks after the number", "16 \t", SIGROK, 16},
    {"a multiplier needs Hz", "16 M", SIGROK, std::nullopt},
    {"m alone", "16m", SIGROK, std::nullopt},
    {"hZ", "16 hZ", SIGROK, std::nullopt},
    {"no exponent", "16e6", SIGROK, std::nullopt},
    {"a blank after the unit", "16 MHz ", SIGROK, std::nullopt},
    {"thirty digits", "000000000000000000000000000016", SIGROK, 16},
    {"thirty-one digits", "0000000000000000000000000000016", SIGROK, std::nullopt},
    {"thirty digits of a gigahertz", "4.00000000000000000000000000000 GHz", SIGROK, 4000000000u},
    // Its digits times a billion pass 128 bits; modulo 2^128 they would read as 231788544 Hz.
    {"past 128 bits once scaled", "340282366920938463463374607432 GHz", SIGROK, std::nullopt},
};

TEST(SampleRates, EachSpellingAcceptsItsOwn) {
  for (const RateCase& c : RATE_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSampleRate(c.text, c.spelling), c.rate) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// The live reader.

TEST(LiveVcd, SigrokVcdsFromAPipeEqualTheFileRead) {
  for (const RealCapture& c : REAL_CAPTURES) {
    SCOPED_TRACE(c.name);
    const std::string path = DataCapture(c.name + ".vcd");
    // The sample numbers can be equal because these headers state the rate. A pipe cannot be read
    // ahead to find the coarsest grid, as a file can.
    const auto file = Read(path);
    const LiveRead live = ReadLive(ReadWhole(path));
    ASSERT_EQ(live.error, "");
    EXPECT_TRUE(live.capture->IsFinished());
    EXPECT_EQ(live.capture->GetSampleRate(), file->GetSampleRate());
    EXPECT_EQ(live.capture->GetEndSample(), file->GetEndSample());
    EXPECT_EQ(LinesOf(*live.capture), LinesOf(*file));
  }
}

// `sigrok-cli -i X -O vcd | korvel decode -`: sigrok-cli writes "META samplerate: N" before the
// header, which gives the stream its rate (a rate past 32 bits, as it states for a 100 ps
// timescale, is left to the change times); the edges are those of the file itself.
TEST(LiveVcd, SigrokCliOutputOnAPipeIsReadAtItsMetaRate) {
  if (!HaveSigrokCli()) GTEST_SKIP() << "sigrok-cli is not installed";
  const struct {
    const char* name;
    std::string capture;
    std::string meta;
    U32 rate_hz;
  } cases[] = {
      {"ADXL345 at 10 MHz", DataCapture("adxl345_registers.vcd"), "META samplerate: 10000000\n",
       10000000},
      {"the bundled TRF7970A sample at 100 MHz",
       TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd",
       "META samplerate: 100000000\n", 100000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vcd = RunCommand("sigrok-cli -i " + Quote(c.capture) + " -O vcd");
    EXPECT_EQ(vcd.substr(0, c.meta.size()), c.meta);
    const LiveRead live = ReadLive(vcd);
    ASSERT_EQ(live.error, "");
    EXPECT_EQ(live.capture->GetSampleRate(), c.rate_hz);
    EXPECT_EQ(TimesOf(*live.capture), TimesOf(*Read(c.capture)));
  }
}

TEST(LiveVcd, SlowWriterGivesTheFileReadsEdges) {
  const std::string path = DataCapture("cc1101-read-write.vcd");
  // Pieces of 97 bytes follow no line length, so they break inside times, changes and header
  // words. The reader has to put such broken lines together before it interprets them.
  const LiveRead live = ReadLive(ReadWhole(path), 97, std::chrono::microseconds(300));
  ASSERT_EQ(live.error, "");
  EXPECT_EQ(LinesOf(*live.capture), LinesOf(*Read(path)));
}

// The capture grows while the writer still holds the pipe open: published, not finished.
TEST(LiveVcd, EdgesArePublishedBeforeTheInputEnds) {
  const std::string text = ReadWhole(DataCapture("cc1101-read-write.vcd"));
  // Without the file the reader would wait for ever on a pipe that the writer holds open.
  ASSERT_FALSE(text.empty()) << "cannot read " << DataCapture("cc1101-read-write.vcd");
  const std::size_t half = text.find('\n', text.size() / 2) + 1;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool resume = false;
  std::thread writer([&] {
    ASSERT_EQ(::write(ends[1], text.data(), half), static_cast<ssize_t>(half));
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return resume; });
    ASSERT_EQ(::write(ends[1], text.data() + half, text.size() - half),
              static_cast<ssize_t>(text.size() - half));
    ::close(ends[1]);
  });
  const int stream = ends[0];
  {
    const std::unique_ptr<CaptureSource> reader = OpenStream(stream);
    const auto capture = reader->GetCapture();
    const U32 clock = 1;
    ASSERT_EQ(capture->GetLineName(clock), "CLK");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (capture->GetEdgeCount(clock) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(capture->GetEdgeCount(clock), 0u);
    EXPECT_FALSE(capture->IsFinished());
    {
      const std::lock_guard<std::mutex> lock(mutex);
      resume = true;
    }
    changed.notify_one();
    reader->Finish();
    EXPECT_TRUE(capture->IsFinished());
    EXPECT_EQ(capture->GetEdgeCount(clock), 400u);
  }
  writer.join();
  ::close(stream);
}

TEST(LiveVcd, MalformedBodyFinishesTheCaptureAtTheLastGoodChange) {
  const LiveRead live = ReadLive(ONE_WIRE + "#0 0!\n#10 1!\n#20 0!\n#5 1!\n");
  EXPECT_EQ(live.error, "-:7: time goes backwards: #5 after #20");
  ASSERT_NE(live.capture, nullptr);
  EXPECT_TRUE(live.capture->IsFinished());
  // Both edges before the fault are kept. They are numbered in the 1 ns unit of the header,
  // because the live reader cannot wait for later times to choose a coarser grid.
  EXPECT_EQ(LinesOf(*live.capture), (std::vector<LineEdges>{{"clk", BIT_LOW, {10, 20}}}));
}

TEST(LiveVcd, ByteOrderMarkIsSkipped) {
  const LiveRead live = ReadLive("\xEF\xBB\xBF" + ONE_WIRE + "#0 0!\n#10 1!\n");
  ASSERT_EQ(live.error, "");
  // Edge 10 and not 1: read from a file, the same text would give a 10 ns grid, 100 MHz and an
  // edge at sample 1.
  EXPECT_EQ(LinesOf(*live.capture), (std::vector<LineEdges>{{"clk", BIT_LOW, {10}}}));
}

TEST(LiveVcd, MalformedHeaderThrowsFromTheConstructor) {
  const LiveRead live = ReadLive("$timescale 1 ns $end\n$var wire 1 ! clk $end\n");
  EXPECT_EQ(live.error, "-:2: the file ends inside the header, before $enddefinitions");
  // No capture at all, unlike after a fault in the body: the lines are not known until the header
  // is complete.
  EXPECT_EQ(live.capture, nullptr);
}

// A reader dropped while its input is still open (the program gave up) must not hang.
TEST(LiveVcd, DestroyingTheReaderEndsAQuietPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = ONE_WIRE + "#0 0!\n#10 1!\n#20 0!\n";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const int stream = ends[0];
  std::shared_ptr<CaptureData> capture;
  {
    const std::unique_ptr<CaptureSource> reader = OpenStream(stream);
    capture = reader->GetCapture();
  }
  EXPECT_TRUE(capture->IsFinished());
  ::close(ends[1]);
  ::close(stream);
}

// ---------------------------------------------------------------------------------------------
// A sigrok session whose logic data comes in several members, walked on several threads: the
// same capture as the data in one member.

// `units` samples of `unit_bytes` bytes, with runs of random lengths and levels on four probes
// (the bytes above them carry noise that no probe reads).
std::string SessionSamples(std::size_t units, std::size_t unit_bytes) {
  std::string bytes;
  // A fixed seed gives the same bytes on each call with the same arguments, so a failure can be
  // repeated.
  U32 random = 12345;
  // The state wraps at 32 bits, which is well defined for unsigned values. The upper half is used
  // because the low bits of such a generator repeat after a few steps.
  const auto next = [&] { return (random = random * 1103515245u + 12345u) >> 16; };
  unsigned char level = 0;
  for (std::size_t i = 0; i < units; ++i) {
    // A new level is drawn for about one sample in five and may equal the old one. The runs
    // between are what a reader can skip over, and their random lengths let some of them cross the
    // ends of members.
    if (next() % 5 == 0) level = static_cast<unsigned char>(next() & 0x0F);
    // The four probes are the low bits of the first byte. The shift binds before the mask: wider
    // samples get noise in bits 4 to 7, while one-byte samples keep them zero, though the random
    // number is drawn in both cases.
    bytes += static_cast<char>(level | ((next() & 0x0F) << 4 & (unit_bytes > 1 ? 0xF0 : 0x00)));
    for (std::size_t k = 1; k < unit_bytes; ++k) bytes += static_cast<char>(next());
  }
  return bytes;
}

// Cuts are byte offsets in rising order, none past the end of the samples; n cuts make n + 1
// members. Equal neighbours make an empty one: {500, 500} gives bytes 0 to 499, nothing, and the
// rest.
std::string SessionWith(const std::string& samples, std::size_t unit_bytes,
                        const std::vector<std::size_t>& cuts, bool deflated = false) {
  std::vector<ArchiveMember> members = {
      {"version", "2"},
      {"metadata",
       "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
       "samplerate=1 MHz\nprobe1=A\nprobe2=B\nprobe3=C\nprobe4=D\nunitsize=" +
           std::to_string(unit_bytes) + "\n"}};
  std::size_t at = 0;
  // One turn more than there are cuts: the last member runs to the end of the samples. Without
  // cuts the data becomes the single member logic-1-1.
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t end = k < cuts.size() ? cuts[k] : samples.size();
    members.push_back(
        {"logic-1-" + std::to_string(k + 1), samples.substr(at, end - at), false, deflated});
    at = end;
  }
  return StoredArchive(members);
}

struct SplitSessionCase {
  std::string name;
  std::size_t unit_bytes;
  std::size_t extra_bytes;        // past the last whole sample
  std::vector<std::size_t> cuts;  // byte offsets where a member ends
};

// With two bytes a sample, a cut at 3 leaves the first byte of sample 1 at the end of logic-1-1
// and its second byte at the start of logic-1-2. A reader that starts afresh in each member would
// be one byte off from there on.
const SplitSessionCase SPLIT_SESSION_CASES[] = {
    {"members of one byte a sample", 1, 0, {1, 2, 3, 700, 701, 1500, 2999}},
    {"many small members", 1, 0, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
    {"empty members between others", 1, 0, {500, 500, 500, 1200, 1200}},
    {"an empty first member", 1, 0, {0, 1000}},
    {"two bytes a sample", 2, 0, {2, 4, 1000, 2002, 4000}},
    {"eight bytes a sample", 8, 0, {8, 800, 8000, 16000}},
    {"a sample cut across two members", 2, 0, {3, 1001, 2001}},
    {"bytes past the last sample", 2, 1, {1000, 2000}},
};

// Stored members are read through zlib's streaming path, deflated ones inflated whole.
TEST(SplitSessions, EqualTheSameDataInOneMember) {
  for (const bool deflated : {false, true}) {
    for (const SplitSessionCase& c : SPLIT_SESSION_CASES) {
      SCOPED_TRACE(c.name + (deflated ? ", deflated" : ", stored"));
      const std::string samples =
          SessionSamples(3000, c.unit_bytes) + std::string(c.extra_bytes, '\x05');
      ReadReport whole_report;
      const auto whole =
          Read(WriteScratch("whole.sr", SessionWith(samples, c.unit_bytes, {})), {}, &whole_report);
      ReadReport split_report;
      const auto split =
          Read(WriteScratch("split.sr", SessionWith(samples, c.unit_bytes, c.cuts, deflated)), {},
               &split_report);
      EXPECT_GT(whole->GetEdgeCount(0), 100u);
      EXPECT_EQ(LinesOf(*split), LinesOf(*whole));
      EXPECT_EQ(split->GetEndSample(), whole->GetEndSample());
      EXPECT_EQ(split_report.notes, whole_report.notes);
    }
  }
}

// 100,000 members of 100 bytes: walked in batches of many members (two batches, on two threads),
// the same capture as the data in one member.
TEST(SplitSessions, ManySmallMembersEqualOneMember) {
  constexpr std::size_t MEMBERS = 100000;
  constexpr std::size_t MEMBER_BYTES = 100;
  const std::string samples = SessionSamples(MEMBERS * MEMBER_BYTES, 1);
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < MEMBERS; ++k) cuts.push_back(k * MEMBER_BYTES);
  const auto whole = Read(WriteScratch("many_members_whole.sr", SessionWith(samples, 1, {})));
  const auto split = Read(WriteScratch("small-members.sr", SessionWith(samples, 1, cuts)));
  EXPECT_GT(whole->GetEdgeCount(0), 100000u);
  EXPECT_EQ(LinesOf(*split), LinesOf(*whole));
  EXPECT_EQ(split->GetEndSample(), whole->GetEndSample());
}

struct DamagedMemberCase {
  std::string name;
  // By position: name, contents, checksum wrong, deflated, compressed data damaged. The flags not
  // given are false.
  ArchiveMember damaged;  // logic-1-2
};

TEST(SplitSessions, ADamagedMemberIsNamed) {
  const std::string samples = SessionSamples(3000, 1);
  const std::string middle = samples.substr(1000, 1000);
  const DamagedMemberCase cases[] = {
      {"stored, its checksum wrong", {"logic-1-2", middle, true}},
      {"deflated, its checksum wrong", {"logic-1-2", middle, true, true}},
      {"deflated, its data damaged", {"logic-1-2", middle, false, true, true}},
  };
  for (const DamagedMemberCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The neighbours are intact, so an error that names logic-1-1 or logic-1-3 would blame the
    // wrong member. The damaged one lies between them, at bytes 1000 to 1999.
    std::vector<ArchiveMember> members = {
        {"metadata", "[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\nprobe1=A\nunitsize=1\n"},
        {"logic-1-1", samples.substr(0, 1000), false, true},
        c.damaged,
        {"logic-1-3", samples.substr(2000), false, true}};
    const std::string path = WriteScratch("damaged-member.sr", StoredArchive(members));
    try {
      Read(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& error) {
      // The text after the member's name depends on the kind of damage, so just the part up to it
      // is compared.
      EXPECT_NE(std::string(error.what()).find(path + ": cannot read logic-1-2: "),
                std::string::npos)
          << error.what();
    }
  }
}

// A member whose data inflates past the size that the directory gives it (a deflate bomb is
// one) is refused, on the parallel path and on the one that reads members in order.
TEST(SplitSessions, AMemberInflatingPastItsSizeIsRefused) {
  // Two bytes repeated deflate a thousandfold.
  std::string bomb;
  for (int i = 0; i < (4 << 20) / 2; ++i) bomb.append({0x00, 0x0F});
  const std::string samples = SessionSamples(3000, 1);
  const struct {
    std::string name;
    std::vector<ArchiveMember> logic;
    std::string message;  // after "PATH: "
  } cases[] = {
      {"one deflated member",
       {{"logic-1-1", bomb, false, true, false, 1000}},
       "logic-1-1 inflates past the 1000 bytes that the archive's directory gives it: the file "
       "is damaged"},
      {"a deflated member among others",
       {{"logic-1-1", samples.substr(0, 1000), false, true},
        {"logic-1-2", bomb, false, true, false, 1000},
        {"logic-1-3", samples.substr(1000), false, true}},
       "logic-1-2 inflates past the 1000 bytes that the archive's directory gives it: the file "
       "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArchiveMember> members = {
        {"metadata", "[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\nprobe1=A\nunitsize=1\n"}};
    members.insert(members.end(), c.logic.begin(), c.logic.end());
    const std::string path = WriteScratch("bomb.sr", StoredArchive(members));
    try {
      Read(path);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + ": " + c.message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A VCD file read while the analysis runs over it.

// The source, null when the file was read whole instead.
struct PipelinedRead {
  std::unique_ptr<CaptureSource> reader;
  std::string error;
};

PipelinedRead OpenPipelined(const std::string& path, std::optional<U32> rate = {}) {
  CaptureReadOptions options = WhileUsed();
  options.sample_rate = rate;
  PipelinedRead read;
  try {
    read.reader = CaptureSource::Open(CaptureInput::File(path), options);
    if (read.reader->GetArrival() != CaptureArrival::FILE_GROWING) read.reader.reset();
  } catch (const CaptureFileError& error) {
    read.error = error.what();
  }
  return read;
}

// The frames of an analysis with the capture's first lines as clock, MOSI, MISO (and enable when
// there are four), as the analyzer commits them; `finish` runs while the worker captures.
std::vector<Frame> AnalyzeWhileReading(std::shared_ptr<CaptureData> capture,
                                       const std::function<void()>& finish) {
  KorvelAnalyzer analyzer;
  // HostControl hands out the general settings type. The cast is right because a KorvelAnalyzer is
  // what was asked for its settings.
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.clock_line = capture->GetChannel(0);
  settings.mosi_line = capture->GetChannel(1);
  settings.miso_line = capture->GetChannel(2);
  // The lines get their roles by position and not by name, so the words found may make no sense
  // for some captures. That does no harm, since the same assignment is used for both analyses that
  // are compared.
  settings.enable_line = capture->GetLineCount() > 3 ? capture->GetChannel(3) : NO_CHANNEL;
  HostControl::AttachCapture(analyzer, capture);
  analyzer.SetupResults();
  HostControl::StartAnalysis(analyzer);
  // Runs after the start of the analysis, so the worker meets a capture that is still growing and
  // has to wait for more edges. Called earlier, it would complete the capture first and test
  // nothing new.
  finish();
  EXPECT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  // The frames are copied out after the wait, when the worker has used up the capture, and before
  // the analysis is stopped.
  std::vector<Frame> frames = CommittedFrames(*HostControl::GetResults(analyzer));
  HostControl::StopAnalysis(analyzer);
  return frames;
}

TEST(PipelinedVcd, RealCapturesEqualTheWholeReadAndItsAnalysis) {
  for (const RealCapture& c : REAL_CAPTURES) {
    SCOPED_TRACE(c.name);
    const std::string path = DataCapture(c.name + ".vcd");
    ReadReport file_report;
    const auto file = Read(path, {}, &file_report);
    PipelinedRead read = OpenPipelined(path);
    ASSERT_EQ(read.error, "");
    ASSERT_NE(read.reader, nullptr) << "the header states the rate";
    const auto capture = read.reader->GetCapture();
    const std::vector<Frame> frames = AnalyzeWhileReading(capture, [&] { read.reader->Finish(); });
    EXPECT_TRUE(capture->IsFinished());
    EXPECT_EQ(capture->GetSampleRate(), file->GetSampleRate());
    EXPECT_EQ(capture->GetEndSample(), file->GetEndSample());
    EXPECT_EQ(LinesOf(*capture), LinesOf(*file));
    EXPECT_EQ(NoteText(read.reader->TakeNotes()), file_report.notes);
    EXPECT_EQ(read.reader->GetLeftOutLines(), file_report.left_out_lines);
    EXPECT_EQ(frames, AnalyzeWhileReading(file, [] {}));
  }
}

TEST(PipelinedVcd, MalformedFilesGiveTheWholeReadsError) {
  std::size_t vcd_cases = 0;
  for (const MalformedCase& c : MALFORMED_CASES) {
    const std::string name = c.file_name;
    // The length is tested first, because subtracting 4 from a shorter size would wrap to a huge
    // position and make substr throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".vcd") continue;
    SCOPED_TRACE(c.name);
    ++vcd_cases;
    // A stated rate lets every one of them take the pipelined path.
    const std::string path = WriteScratch("pipelined-" + name, c.text);
    std::string whole_error;
    try {
      // The same path and rate as for the pipelined read below, because the message contains the
      // path and is compared whole.
      Read(path, 1000);
    } catch (const CaptureFileError& error) {
      whole_error = error.what();
    }
    ASSERT_NE(whole_error, "");
    PipelinedRead read = OpenPipelined(path, 1000);
    // A fault in the header has already been caught while opening. With a reader at hand the fault
    // lies in the body and comes out of Finish, so both ways lead to `read.error`.
    if (read.reader != nullptr) {
      try {
        read.reader->Finish();
      } catch (const CaptureFileError& error) {
        read.error = error.what();
      }
      // An analysis waiting on this capture must be able to end even when the file turns out to be
      // broken.
      EXPECT_TRUE(read.reader->GetCapture()->IsFinished());
    }
    EXPECT_EQ(read.error, whole_error);
  }
  // Shows that the filter on file names still lets cases through; if it matched none, the loop
  // would pass without testing anything.
  EXPECT_GT(vcd_cases, 3u);
}

TEST(PipelinedVcd, OnlyVcdFilesArePipelined) {
  // Its rate comes from its change times, all of them in the first chunk.
  const std::string vcd = WriteScratch("no-rate.vcd", ONE_WIRE + "#0 0!\n#10 1!\n#20 0!\n");
  EXPECT_NE(OpenPipelined(vcd).reader, nullptr);
  EXPECT_NE(OpenPipelined(vcd, 1000).reader, nullptr);
  const std::string csv = WriteScratch("pipelined.csv", "Time [s],A\n0,0\n1e-6,1\n");
  EXPECT_EQ(OpenPipelined(csv, 1000000).reader, nullptr);
}

// ---------------------------------------------------------------------------------------------
// How CaptureSource reads each input: whole, or still growing on its reader's thread.

const std::string STATED_RATE_VCD = "$comment\n  Acquisition with 1/1 channels at 1 MHz\n$end\n" +
                                    ONE_WIRE + "#0 0!\n#1000 1!\n#2000 0!\n";

struct SourceCase {
  std::string name;
  std::string file_name;
  std::string text;
  bool stream;  // read through a descriptor as standard input is
  CaptureFormat format;
  CaptureReading reading;
  CaptureArrival arrival;
  std::string error;  // empty: opens
};

const SourceCase SOURCE_CASES[] = {
    {"a VCD file whose header states its rate", "stated.vcd", STATED_RATE_VCD, false,
     CaptureFormat::AUTO, CaptureReading::WHILE_USED, CaptureArrival::FILE_GROWING, ""},
    {"the same file read whole", "stated.vcd", STATED_RATE_VCD, false, CaptureFormat::AUTO,
     CaptureReading::WHOLE, CaptureArrival::READ, ""},
    {"a VCD file whose rate comes from its change times", "unstated.vcd",
     ONE_WIRE + "#0 0!\n#10 1!\n", false, CaptureFormat::AUTO, CaptureReading::WHILE_USED,
     CaptureArrival::FILE_GROWING, ""},
    {"the same file read whole", "unstated.vcd", ONE_WIRE + "#0 0!\n#10 1!\n", false,
     CaptureFormat::AUTO, CaptureReading::WHOLE, CaptureArrival::READ, ""},
    {"a CSV file", "source.csv", "Time [s],A\n0,0\n1e-6,1\n", false, CaptureFormat::AUTO,
     CaptureReading::WHILE_USED, CaptureArrival::READ, ""},
    {"a VCD stream", "stream.vcd", STATED_RATE_VCD, true, CaptureFormat::AUTO,
     CaptureReading::WHILE_USED, CaptureArrival::STREAM_GROWING, ""},
    {"a VCD stream read whole", "stream.vcd", STATED_RATE_VCD, true, CaptureFormat::AUTO,
     CaptureReading::WHOLE, CaptureArrival::READ, ""},
    {"a CSV stream", "stream.csv", "Time [s],A\n0,0\n1e-6,1\n", true, CaptureFormat::CSV,
     CaptureReading::WHILE_USED, CaptureArrival::READ, ""},
    {"a stream given as a sigrok session", "stream.sr", STATED_RATE_VCD, true,
     CaptureFormat::SIGROK, CaptureReading::WHILE_USED, CaptureArrival::READ,
     SIGROK_ON_STANDARD_INPUT},
    {"a zip archive on a stream", "stream.zip", std::string("PK\x03\x04", 4) + "rest\n", true,
     CaptureFormat::AUTO, CaptureReading::WHILE_USED, CaptureArrival::READ,
     SIGROK_ON_STANDARD_INPUT},
};

TEST(CaptureSources, EachInputArrivesAsItCan) {
  for (const SourceCase& c : SOURCE_CASES) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch(c.file_name, c.text);
    const int fd = c.stream ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const CaptureInput input = c.stream ? CaptureInput::Stream(fd, "-") : CaptureInput::File(path);
    CaptureReadOptions options;
    options.format = c.format;
    options.reading = c.reading;
    try {
      const std::unique_ptr<CaptureSource> source = CaptureSource::Open(input, options);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(source->GetArrival(), c.arrival);
      EXPECT_EQ(source->GetName(), c.stream ? "-" : path);
      source->Finish();
      EXPECT_TRUE(source->GetCapture()->IsFinished());
      EXPECT_EQ(source->GetCapture()->GetLineCount(), 1u);
      // Each note is given once.
      source->TakeNotes();
      EXPECT_EQ(source->TakeNotes(), std::vector<std::string>{});
    } catch (const CaptureSourceError& error) {
      EXPECT_EQ(error.what(), c.error);
    } catch (const CaptureFileError& error) {
      ADD_FAILURE() << error.what();
    }
    if (fd >= 0) ::close(fd);
  }
}

// A stream's header notes come at once, the rest once it has ended; a file read while it is used
// gives all of them once it has ended, as a whole read gives them.
TEST(CaptureSources, NotesComeOnceEachInTheReadsOrder) {
  const std::string text = ONE_WIRE + "#0 0!\n#1000 x!\n#2000 1!\n";
  const std::string path = WriteScratch("notes.vcd", text);
  CaptureReadOptions given_rate;
  given_rate.sample_rate = 1000000;
  ReadReport whole;
  Read(path, 1000000, &whole);
  ASSERT_EQ(whole.notes,
            "sample rate 1 MHz as given\nx or z values on clk keep the line's previous level (an x "
            "or z before any 0 or 1 reads as low)\n");

  const std::unique_ptr<CaptureSource> file =
      CaptureSource::Open(CaptureInput::File(path), WhileUsed(given_rate));
  ASSERT_EQ(file->GetArrival(), CaptureArrival::FILE_GROWING);
  file->Finish();
  EXPECT_EQ(NoteText(file->TakeNotes()), whole.notes);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::unique_ptr<CaptureSource> stream =
      CaptureSource::Open(CaptureInput::Stream(fd, "-"), WhileUsed(given_rate));
  ASSERT_EQ(stream->GetArrival(), CaptureArrival::STREAM_GROWING);
  // The reader's thread may have reached the end already, so the first notes may be all of them.
  const std::vector<std::string> header = stream->TakeNotes();
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header.front(), "sample rate 1 MHz as given");
  stream->Finish();
  EXPECT_EQ(NoteText(header) + NoteText(stream->TakeNotes()), whole.notes);
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// A VCD body cut into blocks that threads tokenize, joined in order.

// How a VCD is read: in order on one thread, or in blocks of `block_bytes` on `threads`.
struct BlockReading {
  const char* name;
  unsigned threads;
  std::size_t block_bytes;
};

// The reference that the block readings are compared with.
const BlockReading IN_ORDER{"in order", 1, 0};
// Blocks of 64 bytes hold few changes and can be shorter than a section, so joins occur often and
// in awkward places. The larger ones let a thread work through a longer stretch before its result
// is joined.
const BlockReading BLOCK_READINGS[] = {
    {"2 threads, 64-byte blocks", 2, 64},
    {"3 threads, 200-byte blocks", 3, 200},
    {"4 threads, 1 KiB blocks", 4, 1024},
    {"4 threads, 64 KiB blocks", 4, 64 << 10},
};

CaptureReadOptions OptionsFor(const BlockReading& how, std::optional<U32> rate = {}) {
  CaptureReadOptions options;
  options.sample_rate = rate;
  options.vcd_threads = how.threads;
  options.vcd_block_bytes = how.block_bytes;
  return options;
}

// A VCD without a stated rate: the wire toggles every `lead_step` ticks `lead_count` times (the
// first chunk's changes, and their grid, when the chunk is smaller than them), then `rest`.
std::string GridVcd(const std::string& timescale, U64 lead_step, int lead_count,
                    const std::string& rest) {
  std::string text =
      "$timescale " + timescale + " $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n#0 0!\n";
  for (int i = 1; i <= lead_count; ++i) {
    text += "#" + std::to_string(lead_step * static_cast<U64>(i)) + " " +
            std::string(i % 2 == 1 ? "1" : "0") + "!\n";
  }
  return text + rest;
}

// `count` toggles on a grid of `step` ticks from `from` (the wire low at `from`).
std::string Toggles(U64 from, U64 step, U64 count = 10000) {
  std::string text;
  for (U64 i = 1; i <= count; ++i) {
    text +=
        "#" + std::to_string(from + step * i) + " " + std::string(i % 2 == 1 ? "1" : "0") + "!\n";
  }
  return text;
}

struct GridCase {
  std::string name;
  std::string text;
  bool pipelined;  // else read whole, the grid of its first chunk broken by a later time
};

// Past the largest block reading's chunk (64 KiB): the first chunk holds no later time.
constexpr int LEAD = 20000;

const GridCase GRID_CASES[] = {
    // Every later time on the first chunk's grid.
    {"every time on a 10-tick grid", GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10)), true},
    {"later times on a coarser grid", GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 30)), true},
    {"a later time stamp without a change, on the grid",
     GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10) + "#400010 0!\n#400020 1!\n"), true},
    {"the whole file in its first chunk", GridVcd("1 us", 7, 3, ""), true},
    {"a file of several megabytes, scanned in stretches",
     GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10, 600000)), true},
    {"a grid too fine for a 32-bit rate", GridVcd("1 fs", 3, LEAD, Toggles(3 * LEAD, 3)), true},
    // A later time off it: the whole read's finer grid.
    {"a later change off the grid",
     GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10) + "#400005 1!\n"), false},
    {"a change off the grid near the end of a file scanned in stretches",
     GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10, 600000) + "#6200005 1!\n"), false},
    {"a change off the grid in the middle of a file scanned in stretches",
     GridVcd("1 ns", 10, LEAD,
             Toggles(10 * LEAD, 10, 300000) + "#3200005 1!\n" + Toggles(3200005, 10, 300000)),
     false},
    {"later changes on a grid of half the step", GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 5)),
     false},
    {"a later time stamp without a change, off the grid",
     GridVcd("1 ns", 10, LEAD, Toggles(10 * LEAD, 10) + "#400003 0!\n#400010 1!\n"), false},
    {"an off-grid time in a comment of the body",
     GridVcd("1 ns", 10, LEAD, "$comment\n#200001\n$end\n" + Toggles(10 * LEAD, 10)), false},
    {"a later change off the grid, finer than a 32-bit rate",
     GridVcd("1 fs", 3, LEAD, Toggles(3 * LEAD, 3) + "#90122 1!\n"), false},
};

TEST(PipelinedVcd, RateFromTheFirstChunkGivesTheWholeRead) {
  for (const GridCase& c : GRID_CASES) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch("grid.vcd", c.text);
    ReadReport whole_report;
    const auto whole = Read(path, {}, &whole_report);
    for (const BlockReading& how : BLOCK_READINGS) {
      SCOPED_TRACE(how.name);
      const std::unique_ptr<CaptureSource> source =
          CaptureSource::Open(CaptureInput::File(path), WhileUsed(OptionsFor(how)));
      EXPECT_EQ(source->GetArrival(),
                c.pipelined ? CaptureArrival::FILE_GROWING : CaptureArrival::READ);
      source->Finish();
      const auto capture = source->GetCapture();
      EXPECT_EQ(capture->GetSampleRate(), whole->GetSampleRate());
      EXPECT_EQ(capture->GetEndSample(), whole->GetEndSample());
      EXPECT_EQ(LinesOf(*capture), LinesOf(*whole));
      EXPECT_EQ(NoteText(source->TakeNotes()), whole_report.notes);
    }
  }
}

// What a reading gives: the capture, the notes, or the error.
struct ReadOutcome {
  // Empty after a successful read. After a failed one it holds the message, and the other fields
  // keep their defaults.
  std::string error;
  std::vector<LineEdges> lines;
  U64 end_sample = 0;
  U32 rate = 0;
  std::string notes;
};

ReadOutcome ReadAsFile(const std::string& path, const BlockReading& how,
                       std::optional<U32> rate = {}) {
  ReadOutcome outcome;
  try {
    ReadReport report;
    const auto capture = ReadWhole(path, OptionsFor(how, rate), &report);
    outcome = {"", LinesOf(*capture), capture->GetEndSample(), capture->GetSampleRate(),
               report.notes};
  } catch (const CaptureFileError& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// The same through the reader that runs beside the analysis.
ReadOutcome ReadBesideTheAnalysis(const std::string& path, const BlockReading& how,
                                  std::optional<U32> rate = {}) {
  ReadOutcome outcome;
  std::unique_ptr<CaptureSource> reader;
  try {
    reader = CaptureSource::Open(CaptureInput::File(path), WhileUsed(OptionsFor(how, rate)));
    if (reader->GetArrival() != CaptureArrival::FILE_GROWING) {
      outcome.error = "read whole";
      return outcome;
    }
    reader->Finish();
  } catch (const CaptureFileError& error) {
    outcome.error = error.what();
    return outcome;
  }
  const auto capture = reader->GetCapture();
  outcome = {"", LinesOf(*capture), capture->GetEndSample(), capture->GetSampleRate(),
             NoteText(reader->TakeNotes())};
  return outcome;
}

// Compares field by field, so that a failure tells which part differs. The long edge lists come
// last.
void ExpectSameOutcome(const ReadOutcome& read, const ReadOutcome& expected) {
  EXPECT_EQ(read.error, expected.error);
  EXPECT_EQ(read.rate, expected.rate);
  EXPECT_EQ(read.end_sample, expected.end_sample);
  EXPECT_EQ(read.notes, expected.notes);
  EXPECT_EQ(read.lines, expected.lines);
}

// Four lines that change at random times, with what joins between blocks must keep: several
// changes of one line at one time (the last wins; one back to the level is no edge), times closer
// than a sample at a coarse rate (an edge moved off its predecessor's sample), unknown values,
// sections and dump keywords in the body, and times on lines of their own.
std::string TangledVcd(U32 seed, std::size_t times) {
  // The seed fixes the random sequence, so a failure can be repeated. Each turn of the loop writes
  // one time and one to four changes.
  std::mt19937 random(seed);
  // The comment in the header states 1 GHz, so one sample is one time unit and each time is exact.
  // It also lets the reader beside the analysis take this file when no rate is given.
  std::string vcd =
      "$comment\n  Acquisition with 4/4 channels at 1 GHz\n$end\n$timescale 1 ns $end\n"
      "$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
      "$var wire 1 # c $end\n$var wire 1 $ d $end\n$upscope $end\n$enddefinitions $end\n"
      "#0\n$dumpvars\n0!\n0\"\n1#\n0$\n$end\n";
  // Two of these identifiers also begin other things in a VCD: `#` a time and `$` a keyword. A
  // thread that starts in the middle of the text must not take the end of `1#` for a time.
  const char ids[] = {'!', '"', '#', '$'};
  U64 time = 0;
  for (std::size_t i = 0; i < times; ++i) {
    // Steps of 1 to 700 ns. At 1 MHz a sample lasts 1000 ns, so neighbouring times often fall into
    // the same one.
    time += 1 + random() % 700;
    vcd += "#" + std::to_string(time) + (random() % 3 == 0 ? "\n" : " ");
    const unsigned changes = 1 + random() % 4;
    for (unsigned k = 0; k < changes; ++k) {
      const unsigned kind = random() % 20;
      // Of 20 values one gives x, nine give 0 and ten give 1. With so few lines and levels,
      // repeated values and changes that cancel out come up often.
      const char level = kind == 0 ? 'x' : (kind % 2 == 0 ? '0' : '1');
      vcd += std::string(1, level) + ids[random() % 4] + (random() % 2 == 0 ? " " : "\n");
    }
    if (random() % 50 == 0) vcd += "$comment a note\nover two lines $end\n";
    vcd += "\n";
  }
  return vcd;
}

TEST(BlockReadVcd, BlocksGiveTheInOrderRead) {
  struct Source {
    std::string name;
    std::string path;
    std::optional<U32> rate;
  };
  std::vector<Source> sources;
  for (const RealCapture& c : REAL_CAPTURES) {
    sources.push_back({c.name, DataCapture(c.name + ".vcd"), {}});
  }
  const std::string tangled = WriteScratch("tangled.vcd", TangledVcd(7, 4000));
  sources.push_back({"tangled, exact", tangled, {}});
  sources.push_back({"tangled at 1 MHz: edges closer than a sample", tangled, 1000000});
  sources.push_back({"tangled at 3 MHz: times that fall between samples", tangled, 3000000});
  // Its initial levels in a $dumpvars before any time stamp, its first time after 0.
  std::string undated = TangledVcd(7, 4000);
  undated.replace(undated.find("#0\n$dumpvars"), 2, "");
  sources.push_back(
      {"levels before the first time stamp", WriteScratch("undated-dumpvars.vcd", undated), {}});
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const ReadOutcome expected = ReadAsFile(source.path, IN_ORDER, source.rate);
    ASSERT_EQ(expected.error, "");
    for (const BlockReading& how : BLOCK_READINGS) {
      SCOPED_TRACE(how.name);
      ExpectSameOutcome(ReadAsFile(source.path, how, source.rate), expected);
      ExpectSameOutcome(ReadBesideTheAnalysis(source.path, how, source.rate), expected);
    }
  }
}

// A fault anywhere in the body is told as the in-order read tells it, with its line: in the
// first block, deep in a block that a thread tokenized, and at the last line.
TEST(BlockReadVcd, FaultsGiveTheInOrderReadsError) {
  const std::string body = TangledVcd(11, 3000);
  const std::size_t middle = body.find("\n#", body.size() / 2) + 1;
  struct Fault {
    const char* name;
    std::string text;
  };
  const Fault faults[] = {
      {"unknown identifier deep in the body",
       body.substr(0, middle) + "#999999999 1%\n" + body.substr(middle)},
      {"time going backwards in the middle", body.substr(0, middle) + "#5 1!\n"},
      {"bad time at the end", body + "#12x\n"},
      {"binary data in the middle", body.substr(0, middle) + "1!\x01\n" + body.substr(middle)},
      {"section never closed", body.substr(0, middle) + "$comment open\n#1 1!\n"},
      {"cut in the middle of its last time stamp", body + "#1"},
      {"a time past what a capture holds", body + "#18446744073709551000 1!\n"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string path = WriteScratch("fault.vcd", fault.text);
    const ReadOutcome expected = ReadAsFile(path, IN_ORDER);
    ASSERT_NE(expected.error, "");
    for (const BlockReading& how : BLOCK_READINGS) {
      SCOPED_TRACE(how.name);
      EXPECT_EQ(ReadAsFile(path, how).error, expected.error);
      EXPECT_EQ(ReadBesideTheAnalysis(path, how).error, expected.error);
    }
  }
  for (const MalformedCase& c : MALFORMED_CASES) {
    const std::string name = c.file_name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".vcd") continue;
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch("blocks-" + name, c.text);
    for (const BlockReading& how : BLOCK_READINGS) {
      SCOPED_TRACE(how.name);
      EXPECT_EQ(ReadAsFile(path, how, 1000).error, ReadAsFile(path, IN_ORDER, 1000).error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// sigrok's spi decoder against our word capture.

struct SpiFormatNames {
  // The names have to match the capture's line names exactly, because they are looked up in our
  // capture and passed to sigrok as well.
  std::string clock, mosi, miso, enable;  // an empty enable: the capture has no enable line
};

struct SpiCase {
  std::string name;
  std::string sigrok_file;  // what sigrok decodes; ours reads the same file
  SpiFormatNames lines;
  S32 clock_polarity;
  S32 clock_phase;
  S32 bit_order;  // 0 MSB first
  U32 bits;
  S32 enable_active_level;
  // 0 means that sigrok counts in the same samples as we do. It is set for VCD files, where our
  // reader may choose a coarser rate than one sample per unit.
  U32 sigrok_rate_hz;  // sigrok's sample rate for this file (one sample per VCD time unit)
};

struct Word {
  U64 start;  // in sigrok's samples
  U64 value;
};

std::vector<Word> ParseSigrokWords(const std::string& output) {
  std::vector<Word> words;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "28-120 spi-1: 6B"
    const std::size_t dash = line.find('-');
    // Searches for a colon with a space. In the line above, the first dash ends the start sample
    // 28, and the text after the colon is read as hexadecimal, so 6B gives 107. The second dash,
    // in the decoder's name, is not reached.
    const std::size_t colon = line.find(": ");
    if (dash == std::string::npos || colon == std::string::npos) continue;
    words.push_back(
        {std::stoull(line.substr(0, dash)), std::stoull(line.substr(colon + 2), nullptr, 16)});
  }
  return words;
}

U32 LineIndex(const CaptureData& capture, const std::string& name) {
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    if (capture.GetLineName(i) == name) return i;
  }
  ADD_FAILURE() << "no line " << name;
  return 0;
}

// Both vectors grow together, so the same index in each belongs to the same word.
struct OurWords {
  std::vector<U64> mosi, miso;
};

OurWords DecodeWithOurCapture(std::shared_ptr<CaptureData> capture, const SpiCase& c) {
  KorvelAnalyzer analyzer;
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.clock_line = capture->GetChannel(LineIndex(*capture, c.lines.clock));
  settings.mosi_line = capture->GetChannel(LineIndex(*capture, c.lines.mosi));
  settings.miso_line = capture->GetChannel(LineIndex(*capture, c.lines.miso));
  settings.enable_line = c.lines.enable.empty()
                             ? NO_CHANNEL
                             : capture->GetChannel(LineIndex(*capture, c.lines.enable));
  settings.clock_polarity = c.clock_polarity;
  settings.clock_phase = c.clock_phase;
  settings.bit_order = c.bit_order;
  settings.bits_per_transfer = c.bits;
  settings.enable_active_level = c.enable_active_level;
  OurWords words;
  // The capture is moved away here, so the line lookups above have to come first.
  EXPECT_TRUE(AnalyzeWholeCapture(analyzer, std::move(capture)));
  for (const Frame& frame : CommittedFrames(*HostControl::GetResults(analyzer))) {
    // Frames marked as errors are left out, so what remains are words that can be set against
    // sigrok's data annotations.
    if (frame.flags & DISPLAY_AS_ERROR_FLAG) continue;
    words.mosi.push_back(frame.first_data);
    words.miso.push_back(frame.second_data);
  }
  HostControl::StopAnalysis(analyzer);
  return words;
}

// The first edge of the enable line into its active level, in the capture's samples; without an
// enable line, the capture's start.
U64 FirstTransactionStart(const CaptureData& capture, const SpiCase& c) {
  if (c.lines.enable.empty()) return 0;
  const U32 enable = LineIndex(capture, c.lines.enable);
  const bool active_at_start = capture.GetInitialLevel(enable) == c.enable_active_level;
  // Edges alternate, so with the line active at the start edge 0 leaves the active level and edge
  // 1 enters it again. Active low, starting low, with edges at 40 and 60: the result is 60.
  // Starting high, the first edge is already the one wanted.
  const U64 index = active_at_start ? 1 : 0;
  // A line that never enters its active level gives the largest number, so that no word begins at
  // or after it.
  return index < capture.GetEdgeCount(enable) ? capture.GetEdge(enable, index) : ~U64{0};
}

// A capture of our own: TRF7970A-style register traffic rendered by the test builder, with a
// transaction already running at sample 0, written as a VCD without a stated rate.
std::string WriteOwnVcd(const std::string& file_name, const SpiFormat& format,
                        const std::vector<std::vector<SpiWord>>& transactions) {
  CaptureBuilder bus(format,
                     SpiTiming{.quarter = 3, .setup = 7, .word_gap = 2, .hold = 5, .gap = 20});
  // Uses the first transaction, so the list must not be empty. The loop below starts at 1 for the
  // same reason.
  bus.TransactionInProgressAtStart(transactions.front());
  for (std::size_t i = 1; i < transactions.size(); ++i) bus.Transaction(transactions[i]);
  const auto capture = bus.Finish();
  // This array and the next run in parallel: entry i gives a line's name and channel, and the
  // character `!` plus i is its identifier in the file.
  const char* names[] = {"MOSI", "MISO", "CLK", "CS"};
  const Channel channels[] = {bus.MosiChannel(), bus.MisoChannel(), bus.ClockChannel(),
                              bus.EnableChannel()};
  std::ostringstream vcd;
  // One unit is one sample of the builder, so its sample numbers are written as times without
  // conversion. 100 ns a unit is also the 10 MHz that the cases give as sigrok's rate.
  vcd << "$timescale 100 ns $end\n$scope module own $end\n";
  for (int i = 0; i < 4; ++i) {
    vcd << "$var wire 1 " << static_cast<char>('!' + i) << " " << names[i] << " $end\n";
  }
  vcd << "$upscope $end\n$enddefinitions $end\n#0";
  // The edges come line by line, but a VCD's times must not go backwards. The map sorts them by
  // sample and gathers the lines that change together under one time.
  std::map<U64, std::vector<std::pair<int, BitState>>> changes;
  for (int i = 0; i < 4; ++i) {
    const U32 line = channels[i].channel_index;
    BitState level = capture->GetInitialLevel(line);
    // The level prints as the digit 0 or 1, just as the format wants it. It is the starting point
    // for the inversions below, since the capture stores edges without their direction.
    vcd << " " << level << static_cast<char>('!' + i);
    for (U64 k = 0; k < capture->GetEdgeCount(line); ++k) {
      level = Invert(level);
      changes[capture->GetEdge(line, k)].push_back({i, level});
    }
  }
  vcd << "\n";
  for (const auto& [sample, levels] : changes) {
    vcd << "#" << sample;
    for (const auto& [line, level] : levels) vcd << " " << level << static_cast<char>('!' + line);
    vcd << "\n";
  }
  // A time without values marks the end, so the quiet stretch after the last edge is kept.
  vcd << "#" << capture->GetEndSample() << "\n";
  const std::string path = WriteScratch(file_name, vcd.str());
  // The file reads back to the rendered edges (at the coarser rate its changes allow).
  std::vector<LineEdges> rendered = TimesOf(*capture);
  std::vector<LineEdges> expected;
  for (int i = 0; i < 4; ++i) {
    // Brings the rendered lines into the order and under the names used in the file, so that the
    // comparison below can be made on whole vectors.
    expected.push_back(rendered[channels[i].channel_index]);
    expected.back().name = names[i];
  }
  EXPECT_EQ(TimesOf(*Read(path)), expected);
  return path;
}

// Mode 3, no enable line, three 0x5A bytes on MOSI (0xA5 on MISO), recorded from a trigger on
// the clock's leading edge: the capture starts inside the first bit's clock pulse.
std::string InsideClockPulseVcd() {
  return TestPaths::DataDir() + "/spi_mode3_no_cs_starts_inside_clock_pulse.vcd";
}

// The edge back to idle samples the first bit: three whole bytes, the first starting at the
// capture's first sample, where the error marker shows that the clock was not idle.
TEST(CaptureOfAFile, StartingInsideAClockPulseWithoutEnableKeepsTheFirstBit) {
  const auto capture = Read(InsideClockPulseVcd());
  KorvelAnalyzer analyzer;
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.clock_line = capture->GetChannel(LineIndex(*capture, "CLK"));
  settings.mosi_line = capture->GetChannel(LineIndex(*capture, "MOSI"));
  settings.miso_line = capture->GetChannel(LineIndex(*capture, "MISO"));
  settings.enable_line = NO_CHANNEL;
  settings.clock_polarity = 1;
  settings.clock_phase = 1;
  const Channel clock = settings.clock_line;
  ASSERT_TRUE(AnalyzeWholeCapture(analyzer, capture));

  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  const std::vector<Frame> frames = CommittedFrames(results);
  // An assertion, because the first frame is looked at below.
  ASSERT_EQ(frames.size(), 3u);
  for (const Frame& frame : frames) {
    EXPECT_EQ(frame.first_data, 0x5Au);
    EXPECT_EQ(frame.second_data, 0xA5u);
  }
  // The first frame starts with the capture itself, since the edge that began the first clock
  // pulse came before the recording.
  EXPECT_EQ(frames[0].first_sample, 0u);
  EXPECT_EQ(frames[0].flags, TRANSACTION_START_FLAG);
  const std::vector<HostControl::Marker> markers = HostControl::GetMarkers(results, clock);
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.front().sample, 0u);
  EXPECT_EQ(markers.front().type, AnalyzerResults::MARKER_ERROR_SQUARE);
  // 25 in all: the error square at sample 0 and one marker for each of the 24 bits. A lost first
  // bit would show here as well as in the values.
  EXPECT_EQ(markers.size(), 1 + 3 * 8u);
  HostControl::StopAnalysis(analyzer);
}

TEST(SigrokSpiDecoder, AgreesWithOurCaptureOnEveryWord) {
  if (!HaveSigrokCli()) GTEST_SKIP() << "sigrok-cli is not installed: no independent decode";
  const SpiFormatNames usbee{"CLK", "MOSI", "MISO", "CS#"};
  // The first entry is the transaction running at sample 0, so 10 words in the other four remain
  // to be compared.
  const std::vector<std::vector<SpiWord>> own_words = {
      {{0x61, 0x00}, {0x00, 0x21}},                // in progress at the start: skipped by ours
      {{0x83, 0x00}},                              // direct command
      {{0x41, 0x00}, {0x00, 0x21}},                // read of the status register
      {{0x3F, 0x00}, {0x00, 0x80}, {0x00, 0x9B}},  // continuous read
      {{0x1F, 0x00}, {0xA5, 0x00}, {0x5A, 0x00}, {0xFF, 0x00}},
  };
  const std::string own_mode1 =
      WriteOwnVcd("own-mode1.vcd", SpiFormat{.clock_polarity = 0, .clock_phase = 1}, own_words);
  // Every setting here differs from the file before: clock polarity and phase, bit order, word
  // size and the enable's active level. The transaction with 0xBEEF runs at the start, which
  // leaves three words.
  const std::string own_mode2 =
      WriteOwnVcd("own-mode2-lsb-16.vcd",
                  SpiFormat{.clock_polarity = 1,
                            .clock_phase = 0,
                            .bit_order = 1,
                            .bits_per_transfer = 16,
                            .enable_active_level = 1},
                  {{{0xBEEF, 0x1234}}, {{0x8001, 0x0F0F}, {0x7FFE, 0xF0F0}}, {{0x0102, 0x0304}}});

  const SpiCase cases[] = {
      {"cc1101",
       DataCapture("cc1101-read-write.sr"),
       {"CLK", "MOSI", "MISO", "CS"},
       0,
       0,
       0,
       8,
       0,
       0},
      {"0x5a6b cs falling", DataCapture("spi_0x5a6b_cpol0_cpha1_trigger_cs_falling_ok.sr"), usbee,
       0, 1, 0, 8, 0, 0},
      {"0x5a6b incomplete", DataCapture("spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete.sr"), usbee,
       0, 1, 0, 8, 0, 0},
      {"0x5a6b7c8d9e lsb first",
       DataCapture("spi_0x5a6b7c8d9e_cpol0_cpha1_trigger_cs_falling_lsbfirst_ok.sr"), usbee, 0, 1,
       1, 8, 0, 0},
      {"adxl345", DataCapture("adxl345_registers.sr"), {"0", "1", "2", "3"}, 1, 1, 0, 8, 0, 0},
      {"st25r3916",
       DataCapture("HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.sr"),
       {"0_CLK", "2_MOSI", "1_MISO", "3_CS#"},
       0,
       1,
       0,
       8,
       0,
       0},
      {"enc28j60",
       DataCapture("enc28j60-init-and-ping.sr"),
       {"CLK", "MOSI", "MISO", "CS"},
       0,
       0,
       0,
       8,
       0,
       0},
      {"own mode 1", own_mode1, {"CLK", "MOSI", "MISO", "CS"}, 0, 1, 0, 8, 0, 10000000},
      {"own mode 2, LSB first, 16 bits, active-high enable",
       own_mode2,
       {"CLK", "MOSI", "MISO", "CS"},
       1,
       0,
       1,
       16,
       1,
       10000000},
      // Triggered on the clock's leading edge: the edge back to idle samples the first bit.
      {"mode 3 without enable, starting inside a clock pulse",
       InsideClockPulseVcd(),
       {"CLK", "MOSI", "MISO", ""},
       1,
       1,
       0,
       8,
       0,
       1000000},
  };
  for (const SpiCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir();
    // The option string goes to the shell without quotes. A name such as CS# is no trouble, since
    // `#` starts a shell comment just at the beginning of a word. Without an enable line the cs
    // channel is left out, and sigrok decodes the whole capture.
    const std::string decoder =
        "spi:clk=" + c.lines.clock + ":mosi=" + c.lines.mosi + ":miso=" + c.lines.miso +
        (c.lines.enable.empty() ? "" : ":cs=" + c.lines.enable) +
        ":cpol=" + std::to_string(c.clock_polarity) + ":cpha=" + std::to_string(c.clock_phase) +
        ":bitorder=" + (c.bit_order == 0 ? "msb-first" : "lsb-first") +
        ":wordsize=" + std::to_string(c.bits) +
        ":cs_polarity=" + (c.enable_active_level == 0 ? "active-low" : "active-high");
    // The sample numbers are needed for the start in front of each word, which the parser reads
    // and the comparison below uses to skip words.
    const std::string run = "sigrok-cli -i " + Quote(c.sigrok_file) + " -P " + decoder +
                            " --protocol-decoder-samplenum -A spi=";
    // The two annotation classes print alike, so each gets a run; they run side by side.
    RunCommand(run + "mosi-data > " + Quote(dir + "/sigrok-mosi.txt") + " & " + run +
               "miso-data > " + Quote(dir + "/sigrok-miso.txt") + "; wait");
    std::vector<Word> sigrok_mosi = ParseSigrokWords(ReadWhole(dir + "/sigrok-mosi.txt"));
    std::vector<Word> sigrok_miso = ParseSigrokWords(ReadWhole(dir + "/sigrok-miso.txt"));

    const auto capture = Read(c.sigrok_file);
    // Our capture skips a transaction that is already active at sample 0 and starts at the
    // first edge of the enable line into its active level; sigrok decodes that transaction's
    // whole words. Its words that begin before that edge are therefore left out here, and
    // nothing else is.
    const U64 start = FirstTransactionStart(*capture, c);
    // Converts our sample number into sigrok's. At 5 MHz an edge at sample 4 becomes 4 *
    // 10,000,000 / 5,000,000 = 8. Multiplying before dividing keeps the result exact when the
    // rates divide evenly.
    const U64 sigrok_start =
        c.sigrok_rate_hz == 0 ? start : start * c.sigrok_rate_hz / capture->GetSampleRate();
    // A word that begins exactly at the edge is kept. With a start of 8, a word at 7 is dropped
    // and one at 8 stays.
    auto skip_before_start = [sigrok_start](std::vector<Word>& words) {
      std::vector<U64> values;
      for (const Word& word : words) {
        if (word.start >= sigrok_start) values.push_back(word.value);
      }
      return values;
    };
    const std::vector<U64> expected_mosi = skip_before_start(sigrok_mosi);
    const std::vector<U64> expected_miso = skip_before_start(sigrok_miso);

    const OurWords ours = DecodeWithOurCapture(capture, c);
    // Two empty lists would agree too, so at least one word has to be decoded.
    EXPECT_FALSE(ours.mosi.empty());
    EXPECT_EQ(ours.mosi, expected_mosi);
    EXPECT_EQ(ours.miso, expected_miso);
  }
}

}  // namespace
