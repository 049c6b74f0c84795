// The export file: the fixed-width operation listing (checked against golden files) and the
// comma-separated frame list, with progress, cancel and file errors as the host sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "sdk/records.h"
#include "sdk/results.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/capture_builder.h"
#include "support/frame_capture.h"
#include "support/paths.h"
#include "trf7970a/frame_flags.h"

namespace {

using Lines = std::vector<std::string>;

// Listing columns, counted from 0: the time after the label and two blanks, the elapsed time
// ending before the data, and the explanation.
constexpr std::size_t TIME_COLUMN = 8;
constexpr std::size_t DATA_COLUMN = 36;
constexpr std::size_t EXPLANATION_COLUMN = 66;

// The operations the plug-in publishes as records, with their detail fields when asked.
std::vector<Record> OperationRecords(AnalyzerResults& results, bool with_details) {
  RecordQuery query;
  query.kind = "operation";
  query.with_details = with_details;
  return results.GetRecords(query);
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string Golden(const std::string& name) {
  return FrameCapture::ReadFile(TestPaths::SourceDir() + "/tests/golden/" + name);
}

// Every progress report of an export; answers a cancel at the chosen call (counted from 1).
struct ProgressLog {
  explicit ProgressLog(AnalyzerResults& results, std::size_t cancel_at_call = 0) {
    HostControl::SetExportProgressHandler(results, [this, cancel_at_call](U64 done, U64 total) {
      calls.emplace_back(done, total);
      return calls.size() == cancel_at_call;
    });
  }
  std::vector<std::pair<U64, U64>> calls;
};

// ---------------------------------------------------------------------------------------------
// Transaction listing

constexpr U32 LISTING_RATE_HZ = 24000000;

// Commands, single and continuous reads and writes over five transactions, spaced so that the
// elapsed times run through every unit.
void AddOperationsCapture(FrameCapture& capture) {
  capture.AddTransaction({{0x8F, 0x00}}, {1200});
  capture.AddTransaction({{0x41, 0x00}, {0x00, 0x02}}, {1224, 1248});
  capture.AddTransaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}},
                         {25224, 25248, 25272, 25296});
  capture.AddTransaction({{0x83, 0x00}, {0x0F, 0x00}, {0x40, 0x00}, {0x9B, 0x00}},
                         {48025224, 48025225, 48025250, 48025465});
  capture.AddTransaction({{0x7F, 0x00}, {0x00, 0x12}, {0x00, 0x34}},
                         {50425465, 50425489, 50425513});
}

TEST(TransactionListing, MatchesTheGoldenListing) {
  const std::string golden = Golden("listing_operations.txt");
  ASSERT_FALSE(golden.empty());
  const std::pair<DisplayBase, U32> variants[] = {
      {DISPLAY_HEXADECIMAL, 0}, {DISPLAY_DECIMAL, 0}, {DISPLAY_BINARY, 7}};
  for (const auto& [base, export_type] : variants) {
    SCOPED_TRACE(base);
    FrameCapture capture(LISTING_RATE_HZ, 0);
    AddOperationsCapture(capture);
    EXPECT_EQ(capture.Export(base, export_type), golden);
  }
}

// The golden file's columns, checked on their own: elapsed time up to character 36, data from
// 37, explanation from 67; annotations with the asterisk at 67 and their text from 69.
TEST(TransactionListing, KeepsItsColumns) {
  for (const std::string& line : SplitLines(Golden("listing_operations.txt"))) {
    SCOPED_TRACE(line);
    ASSERT_GT(line.size(), EXPLANATION_COLUMN + 2);
    if (line[0] == '[') {
      EXPECT_EQ(line.substr(DATA_COLUMN - 2, 2), "  ");
      EXPECT_NE(line[DATA_COLUMN], ' ');
      EXPECT_EQ(line.substr(EXPLANATION_COLUMN - 2, 2), "  ");
      EXPECT_NE(line[EXPLANATION_COLUMN], ' ');
    } else {
      EXPECT_EQ(line.substr(0, EXPLANATION_COLUMN), std::string(EXPLANATION_COLUMN, ' '));
      EXPECT_EQ(line.substr(EXPLANATION_COLUMN, 2), "* ");
      EXPECT_NE(line[EXPLANATION_COLUMN + 2], ' ');
    }
  }
}

TEST(TransactionListing, LabelsEveryTransactionWithItsCounter) {
  constexpr std::size_t TRANSACTIONS = 0x10001;
  FrameCapture capture(LISTING_RATE_HZ, 0);
  for (std::size_t i = 0; i < TRANSACTIONS; ++i) capture.AddTransaction({{0x8F, 0x00}});
  const Lines lines = SplitLines(capture.Export());
  ASSERT_EQ(lines.size(), TRANSACTIONS);
  const std::pair<std::size_t, const char*> labels[] = {
      {0, "[0000] "}, {1, "[0001] "}, {16, "[0010] "}, {0xFFFF, "[FFFF] "}, {0x10000, "[10000] "}};
  for (const auto& [line, label] : labels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(lines[line].substr(0, std::string(label).size()), label);
  }
}

struct ElapsedCase {
  const char* name;
  U32 sample_rate;
  U64 trigger_sample;
  std::vector<U64> command_samples;  // one transaction each; the last line is checked
  const char* time;
  const char* elapsed;
};

const ElapsedCase ELAPSED_CASES[] = {
    // Units and their boundaries
    {"first line, 50 us after the trigger", 24000000, 0, {1200}, "0.0000500000", "+50.000us  "},
    {"one sample at 24 MHz, truncated", 24000000, 0, {1000, 1001}, "0.0000417083", "+41.000ns  "},
    {"zero distance", 24000000, 500, {500}, "0.0000000000", "+0.000ns  "},
    {"largest in ns", 1000000000, 0, {0, 999}, "0.0000009990", "+999.000ns  "},
    {"smallest in us", 1000000000, 0, {0, 1000}, "0.0000010000", "+1.000us  "},
    {"largest in us", 1000000000, 0, {0, 999999}, "0.0009999990", "+999.999us  "},
    {"smallest in ms", 1000000000, 0, {0, 1000000}, "0.0010000000", "+1.000ms  "},
    {"largest in ms rounds up", 1000000000, 0, {0, 999999999}, "0.9999999990", "+1000.000ms  "},
    {"smallest in s", 1000000000, 0, {0, 1000000000}, "1.0000000000", "+1.000s  "},
    // Times whose decimals end within the column, and times rounded to it
    {"a third of a second, rounded", 3, 0, {0, 1}, "0.3333333333", "+333.333ms  "},
    {"two thirds, rounded up", 3, 0, {0, 2}, "0.6666666667", "+666.667ms  "},
    {"a microsecond and a half", 1000000000, 0, {0, 1500}, "0.0000015000", "+1.500us  "},
    {"the last second of the exact range",
     1000,
     0,
     {0, 99999999},
     "99999.9990000000",
     "+99999.999s  "},
    {"past it", 1000, 0, {0, 100000000}, "100000.0000000000", "+100000.000s  "},
    // Distances whose nanoseconds would overflow a 64-bit product
    {"three hours at 500 MHz",
     500000000,
     0,
     {0, 5400000000000},
     "10800.0000000000",
     "+10800.000s  "},
    {"a week at the highest rate",
     4294967295u,
     0,
     {0, 2597596220016000},
     "604800.0000000000",
     "+604800.000s  "},
    // Before the trigger
    {"first line before the trigger", 24000000, 1000, {400}, "-0.0000250000", "-25.000us  "},
    {"one sample before the trigger", 24000000, 1, {0}, "-0.0000000417", "-41.000ns  "},
    {"three hours before the trigger",
     500000000,
     5400000000000,
     {0},
     "-10800.0000000000",
     "-10800.000s  "},
};

TEST(TransactionListing, ShowsTimeAndElapsedTime) {
  for (const ElapsedCase& c : ELAPSED_CASES) {
    SCOPED_TRACE(c.name);
    FrameCapture capture(c.sample_rate, c.trigger_sample);
    for (U64 sample : c.command_samples) capture.AddTransaction({{0x8F, 0x00}}, {sample});
    const Lines lines = SplitLines(capture.Export());
    ASSERT_EQ(lines.size(), c.command_samples.size());
    const std::string& line = lines.back();
    const std::string time = c.time;
    const std::string elapsed = c.elapsed;
    EXPECT_EQ(line.substr(TIME_COLUMN, time.size() + 1), time + " ");
    // Ending at character 36 unless a long time pushes it on.
    const std::size_t elapsed_column =
        std::max(TIME_COLUMN + time.size() + 1, DATA_COLUMN - elapsed.size());
    EXPECT_EQ(line.substr(elapsed_column, elapsed.size() + 3), elapsed + "8F ");
  }
}

TEST(TransactionListing, ElapsedTimeOfTheFirstLineSitsInColumns26To36) {
  FrameCapture capture(LISTING_RATE_HZ, 0);
  capture.AddTransaction({{0x8F, 0x00}}, {1200});
  const Lines lines = SplitLines(capture.Export());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, DATA_COLUMN), "[0000]  0.0000500000     +50.000us  ");
}

// A single read or write whose address byte ends its transaction: the listing goes on with
// every later transaction labelled and every operation listed, also when such an access is
// the capture's last frame.
TEST(TransactionListing, ListsOperationsAfterOneCutShort) {
  FrameCapture capture(1000000, 0);
  capture.AddTransaction({{0x41, 0x00}});
  capture.AddTransaction({{0x8F, 0x00}});
  capture.AddTransaction({{0x83, 0x00}, {0x01, 0x00}});
  capture.AddTransaction({{0x9B, 0x00}});
  capture.AddTransaction({{0x5C, 0x00}});
  ProgressLog progress(*capture.results);
  EXPECT_EQ(capture.Export(), Golden("listing_cut_short.txt"));
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(U64{6}, U64{6}));
}

// The operations a host lists beside the frames are the listing's operation lines: the same
// labels, bytes and texts, each tied to the frame that begins it, with its annotation lines as
// its field lines.
TEST(TransactionListing, OperationsAreTheListingsOperationLines) {
  const struct {
    const char* name;
    void (*fill)(FrameCapture&);
  } cases[] = {
      {"every kind of operation", AddOperationsCapture},
      {"an operation cut short",
       [](FrameCapture& capture) {
         capture.AddTransaction({{0x41, 0x00}});
         capture.AddTransaction({{0x8F, 0x00}});
         capture.AddTransaction({{0x83, 0x00}, {0x01, 0x00}});
         capture.AddTransaction({{0x9B, 0x00}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCapture capture(LISTING_RATE_HZ, 0);
    c.fill(capture);
    std::vector<std::string> operation_lines;
    // Each operation's annotation lines, the text after the asterisk without trailing blanks.
    std::vector<std::vector<std::string>> field_lines;
    for (const std::string& line : SplitLines(capture.Export())) {
      if (line[0] == '[') {
        operation_lines.push_back(line);
        field_lines.emplace_back();
      } else if (const std::size_t mark = line.find(" * "); mark != std::string::npos) {
        ASSERT_FALSE(field_lines.empty()) << line;
        const std::string text = line.substr(mark + 3);
        field_lines.back().push_back(text.substr(0, text.find_last_not_of(' ') + 1));
      }
    }
    const std::vector<Record> operations = OperationRecords(*capture.results, true);
    ASSERT_EQ(operations.size(), operation_lines.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
      const Record& operation = operations[i];
      const std::string& line = operation_lines[i];
      const std::string& label = operation.Text("label");
      const std::string& bytes = operation.Text("bytes");
      const std::string& text = operation.Text("text");
      EXPECT_EQ(line.substr(0, label.size() + 1), label + " ");
      EXPECT_EQ(line.substr(DATA_COLUMN, bytes.size()), bytes);
      EXPECT_EQ(line.substr(line.size() - text.size()), text);
      std::vector<std::string> value_lines;
      for (const std::string& value : operation.Texts("value_texts")) {
        value_lines.push_back(value.substr(0, value.find_last_not_of(' ') + 1));
      }
      EXPECT_EQ(value_lines, field_lines[i]) << line;
      EXPECT_LT(operation.first_frame, capture.results->GetNumFrames());
      if (i > 0) {
        EXPECT_GT(operation.first_frame, operations[i - 1].first_frame);
      }
    }
    // Visited one at a time, the same operations, with their field lines only when asked.
    for (const bool details : {true, false}) {
      std::size_t visited = 0;
      RecordQuery query;
      query.kind = "operation";
      query.with_details = details;
      capture.results->VisitRecords(query, [&](const Record& operation) {
        EXPECT_LT(visited, operations.size());
        if (visited >= operations.size()) return false;
        const Record& listed = operations[visited++];
        EXPECT_EQ(operation.first_frame, listed.first_frame);
        EXPECT_EQ(operation.Text("label"), listed.Text("label"));
        EXPECT_EQ(operation.Text("text"), listed.Text("text"));
        EXPECT_EQ(operation.Text("bytes"), listed.Text("bytes"));
        EXPECT_EQ(operation.Integers("data"), listed.Integers("data"));
        EXPECT_EQ(operation.Texts("value_texts").size(),
                  details ? listed.Texts("value_texts").size() : 0);
        EXPECT_EQ(operation.Texts("value_texts"),
                  details ? listed.Texts("value_texts") : std::vector<std::string>{});
        EXPECT_EQ(operation.Texts("value_fields"),
                  details ? listed.Texts("value_fields") : std::vector<std::string>{});
        return true;
      });
      EXPECT_EQ(visited, operations.size());
    }
  }
  // Without a MISO line the export is the frame list, and there are no operations to list.
  FrameCapture mosi_only(LISTING_RATE_HZ, 0, true, false);
  AddOperationsCapture(mosi_only);
  EXPECT_TRUE(OperationRecords(*mosi_only.results, true).empty());
}

TEST(TransactionListing, IsEmptyWithoutFrames) {
  FrameCapture capture(LISTING_RATE_HZ, 0);
  ProgressLog progress(*capture.results);
  std::remove(capture.path.c_str());
  EXPECT_EQ(capture.Export(), "");
  EXPECT_EQ(progress.calls, (std::vector<std::pair<U64, U64>>{{0, 0}, {0, 0}}));
}

struct CancelCase {
  const char* name;
  std::size_t cancel_at_call;
  std::size_t golden_lines;  // the file keeps this many lines of the full listing
};

// The golden capture's decoding steps: 1 start, 2 command, 3 end, 4 start, 5 read with one
// annotation, 6 end, 7 start, 8 write with three, ..., 17 the end of the capture, 18 the final
// report.
const CancelCase CANCEL_CASES[] = {
    {"at the first step", 1, 0},
    {"at the first operation: its line is dropped", 2, 0},
    {"after the first operation", 3, 1},
    {"at the read: its annotation goes with it", 5, 1},
    {"after the read", 6, 3},
    {"at the second operation of a transaction", 12, 8},
    {"at the end of the capture", 17, 14},
    {"at the final report, which is not a step", 18, 14},
};

TEST(TransactionListing, CancelKeepsWhatWasWritten) {
  const Lines golden = SplitLines(Golden("listing_operations.txt"));
  ASSERT_EQ(golden.size(), 14u);
  for (const CancelCase& c : CANCEL_CASES) {
    SCOPED_TRACE(c.name);
    FrameCapture capture(LISTING_RATE_HZ, 0);
    AddOperationsCapture(capture);
    ProgressLog progress(*capture.results, c.cancel_at_call);
    const Lines written = SplitLines(capture.Export());
    EXPECT_EQ(written, Lines(golden.begin(), golden.begin() + c.golden_lines));
    EXPECT_EQ(progress.calls.size(), c.cancel_at_call);
  }
}

// The export decodes with a decoder of its own: bubbles asked in the middle of an export still
// step on from where they stood, and the export is unchanged by them.
TEST(TransactionListing, LeavesTheBubbleCacheAlone) {
  FrameCapture capture(LISTING_RATE_HZ, 0);
  AddOperationsCapture(capture);
  EXPECT_EQ(capture.MosiBubble(7).at(1), "Command( 0x03 /*Software Initialization*/ )");

  std::vector<U64> bubble_reads;
  Lines bubbles;
  U64 next_bubble = 8;
  HostControl::SetExportProgressHandler(*capture.results, [&](U64, U64) {
    if (next_bubble <= 10) {
      const U64 before = HostControl::GetFrameReadCount(*capture.results);
      bubbles.push_back(capture.MosiBubble(next_bubble++).at(1));
      bubble_reads.push_back(HostControl::GetFrameReadCount(*capture.results) - before);
    }
    return false;
  });
  EXPECT_EQ(capture.Export(), Golden("listing_operations.txt"));

  // The bubble's own fetch and one decoding step each (frame 8 also previews its data byte).
  EXPECT_EQ(bubbles,
            (Lines{"Write( 0x0F /*RSSI levels and oscillator status*/ )",
                   "RSSI levels and oscillator status=0x40 => [??] ", "Command( 0x1B /*??*/ )"}));
  EXPECT_EQ(bubble_reads, (std::vector<U64>{3, 2, 2}));
}

// The same operations clocked over a real bus and captured by the analyzer, with a transaction
// skipped for a clock away from idle: the listing tells the same story at the bus's own times.
TEST(TransactionListing, ListsACapturedBus) {
  CaptureBuilder bus(SpiFormat{});
  bus.Transaction({{0x8F, 0x00}});
  bus.Transaction({{0x41, 0x00}, {0x00, 0x02}});
  bus.Transaction({{0x83, 0x00}}, TransactionShape{.clock_not_idle = true});
  bus.Transaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}});
  bus.Transaction({{0x83, 0x00}, {0x0F, 0x00}, {0x40, 0x00}, {0x9B, 0x00}});
  bus.Transaction({{0x7F, 0x00}, {0x00, 0x12}, {0x00, 0x34}});
  KorvelAnalyzer analyzer;
  auto* settings = static_cast<KorvelAnalyzerSettings*>(HostControl::GetSettings(analyzer));
  bus.ApplyTo(*settings);
  ASSERT_TRUE(AnalyzeWholeCapture(analyzer, bus.Finish()));
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  const std::string path = TestPaths::BinaryDir() + "/export_test_captured_bus.txt";
  results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
  HostControl::StopAnalysis(analyzer);

  const std::string listing = FrameCapture::ReadFile(path);
  EXPECT_EQ(listing, Golden("listing_captured_bus.txt"));
  // Labels, data and explanations as in the listing built from frames directly.
  const Lines lines = SplitLines(listing);
  const Lines expected = SplitLines(Golden("listing_operations.txt"));
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(lines[i].substr(0, TIME_COLUMN), expected[i].substr(0, TIME_COLUMN));
    EXPECT_EQ(lines[i].substr(DATA_COLUMN), expected[i].substr(DATA_COLUMN));
  }
}

// ---------------------------------------------------------------------------------------------
// Frame list

constexpr U32 FRAME_LIST_RATE_HZ = 1000000;

// Frames: 0 a command in packet 0; 1 an error frame; 2-3 a read, in packet 1 with the error
// frame; 4 a write in the open last packet.
void AddFrameListCapture(FrameCapture& capture) {
  capture.AddTransaction({{0x8F, 0x00}});
  capture.AddErrorFrame();
  capture.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
  capture.AddTransaction({{0x3D, 0x7E}}, {}, false);
}

struct FrameListCase {
  const char* name;
  bool with_mosi;
  bool with_miso;
  DisplayBase base;
  const char* expected;
};

const FrameListCase FRAME_LIST_CASES[] = {
    {"MOSI only", true, false, DISPLAY_HEXADECIMAL,
     "Time [s],Packet ID,MOSI,MISO\n"
     "0.000100,0,0x8F,\n"
     "0.000164,1,0x41,\n"
     "0.000180,1,0x00,\n"
     "0.000212,,0x3D,\n"},
    {"MISO only", false, true, DISPLAY_HEXADECIMAL,
     "Time [s],Packet ID,MOSI,MISO\n"
     "0.000100,0,,0x00\n"
     "0.000164,1,,0x00\n"
     "0.000180,1,,0x02\n"
     "0.000212,,,0x7E\n"},
    {"MOSI only, decimal", true, false, DISPLAY_DECIMAL,
     "Time [s],Packet ID,MOSI,MISO\n"
     "0.000100,0,143,\n"
     "0.000164,1,65,\n"
     "0.000180,1,0,\n"
     "0.000212,,61,\n"},
    {"MISO only, decimal", false, true, DISPLAY_DECIMAL,
     "Time [s],Packet ID,MOSI,MISO\n"
     "0.000100,0,,0\n"
     "0.000164,1,,0\n"
     "0.000180,1,,2\n"
     "0.000212,,,126\n"},
};

TEST(FrameList, ListsEveryWordFrame) {
  for (const FrameListCase& c : FRAME_LIST_CASES) {
    SCOPED_TRACE(c.name);
    FrameCapture capture(FRAME_LIST_RATE_HZ, 0, c.with_mosi, c.with_miso);
    AddFrameListCapture(capture);
    ProgressLog progress(*capture.results);
    EXPECT_EQ(capture.Export(c.base), c.expected);
    // One report per written frame (the error frame has none), then the final one.
    EXPECT_EQ(progress.calls,
              (std::vector<std::pair<U64, U64>>{{0, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  }
}

TEST(FrameList, IsEmptyWithoutWordFrames) {
  const std::pair<const char*, std::size_t> captures[] = {{"no frames", 0},
                                                          {"only error frames", 3}};
  for (const auto& [name, error_frames] : captures) {
    SCOPED_TRACE(name);
    FrameCapture capture(FRAME_LIST_RATE_HZ, 0, true, false);
    for (std::size_t i = 0; i < error_frames; ++i) capture.AddErrorFrame();
    std::remove(capture.path.c_str());
    EXPECT_EQ(capture.Export(), "");
  }
}

TEST(FrameList, CancelKeepsTheLineJustWritten) {
  FrameCapture capture(FRAME_LIST_RATE_HZ, 0, true, false);
  AddFrameListCapture(capture);
  ProgressLog progress(*capture.results, 2);
  EXPECT_EQ(capture.Export(),
            "Time [s],Packet ID,MOSI,MISO\n"
            "0.000100,0,0x8F,\n"
            "0.000164,1,0x41,\n");
  EXPECT_EQ(progress.calls.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be written

TEST(ExportFile, ReportsAFileThatCannotBeOpened) {
  const std::pair<const char*, bool> formats[] = {{"listing", true}, {"frame list", false}};
  for (const auto& [name, with_miso] : formats) {
    SCOPED_TRACE(name);
    FrameCapture capture(LISTING_RATE_HZ, 0, true, with_miso);
    AddOperationsCapture(capture);
    capture.path = TestPaths::BinaryDir() + "/no-such-directory/export.txt";
    ProgressLog progress(*capture.results);
    HostControl::TakeFileError();
    capture.Export();
    EXPECT_NE(HostControl::TakeFileError(), "");
    // Never reported as complete.
    EXPECT_TRUE(progress.calls.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Long captures at high rates: sample numbers beyond 2^40

// The rendered capture with a trigger of its own.
std::shared_ptr<CaptureData> WithTrigger(const CaptureData& source, U64 trigger_sample) {
  auto capture = std::make_shared<CaptureData>(source.GetSampleRate(), trigger_sample);
  for (U32 line = 0; line < source.GetLineCount(); ++line) {
    capture->AddLine(source.GetLineName(line), source.GetInitialLevel(line));
    for (U64 i = 0; i < source.GetEdgeCount(line); ++i) {
      capture->AddEdge(line, source.GetEdge(line, i));
    }
  }
  capture->Finish(source.GetEndSample());
  return capture;
}

struct LongCaptureCase {
  const char* name;
  U32 sample_rate;
  U64 trigger_sample;
  U64 idle_before;   // samples of silence before the command
  U64 idle_between;  // after the command's transaction, before the read
  // The operations' first samples, their times and their elapsed times.
  U64 command_sample;
  U64 read_sample;
  const char* command_time;
  const char* command_elapsed;
  const char* read_time;
  const char* read_elapsed;
};

// With the builder's default timing the command's word starts 24 samples after the idle and the
// read's 88 samples after the command's.
const LongCaptureCase LONG_CAPTURE_CASES[] = {
    {"37 minutes at 500 MHz", 500000000, 0, 1ull << 40, 3000000000 - 88, 1099511627800,
     1102511627800, "2199.0232556000", "+2199.023s  ", "2205.0232556000", "+6.000s  "},
    {"18 minutes at 4 GHz, 250 ns apart", 4000000000u, 0, 1ull << 42, 912, 4398046511128,
     4398046512128, "1099.5116277820", "+1099.512s  ", "1099.5116280320", "+250.000ns  "},
    {"trigger beyond 2^40 at 100 MHz, the command before it", 100000000, 1ull << 41, 1ull << 40,
     (1ull << 40) + 1000, 1099511627800, 2199023256664, "-10995.1162775200", "-10995.116s  ",
     "0.0000111200", "+10995.116s  "},
};

TEST(TransactionListing, ShowsTimesOfSamplesBeyond2To40) {
  for (const LongCaptureCase& c : LONG_CAPTURE_CASES) {
    SCOPED_TRACE(c.name);
    CaptureBuilder bus(SpiFormat{}, SpiTiming{}, c.sample_rate);
    bus.Idle(c.idle_before).Transaction({{0x83, 0x00}});
    bus.Idle(c.idle_between).Transaction({{0x41, 0x00}, {0x00, 0x02}});
    KorvelAnalyzer analyzer;
    bus.ApplyTo(*static_cast<KorvelAnalyzerSettings*>(HostControl::GetSettings(analyzer)));
    ASSERT_TRUE(AnalyzeWholeCapture(analyzer, WithTrigger(*bus.Finish(), c.trigger_sample)));
    AnalyzerResults& results = *HostControl::GetResults(analyzer);
    ASSERT_EQ(CommittedFrames(results), bus.ExpectedFrames());
    ASSERT_EQ(results.GetNumFrames(), 3u);
    EXPECT_EQ(results.GetFrame(0).first_sample, c.command_sample);
    EXPECT_EQ(results.GetFrame(1).first_sample, c.read_sample);

    const std::string path = TestPaths::BinaryDir() + "/export_test_long_capture.txt";
    results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
    HostControl::StopAnalysis(analyzer);
    const Lines lines = SplitLines(FrameCapture::ReadFile(path));
    ASSERT_EQ(lines.size(), 3u);  // the command, the read and its data byte

    const struct {
      const std::string& line;
      std::string time;
      std::string elapsed;
      std::string data;
    } rows[] = {{lines[0], c.command_time, c.command_elapsed, "83 "},
                {lines[1], c.read_time, c.read_elapsed, "41 "}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.line);
      EXPECT_EQ(row.line.substr(TIME_COLUMN, row.time.size() + 1), row.time + " ");
      const std::size_t elapsed_column =
          std::max(TIME_COLUMN + row.time.size() + 1, DATA_COLUMN - row.elapsed.size());
      EXPECT_EQ(row.line.substr(elapsed_column, row.elapsed.size() + row.data.size()),
                row.elapsed + row.data);
    }
  }
}

}  // namespace

// A word spelled as a comma or a quote in the ASCII bases must not add or split a field.
TEST(FrameList, QuotesCharactersThatWouldSplitAField) {
  // (the packet is still open, so the packet field stays empty)
  FrameCapture capture(FRAME_LIST_RATE_HZ, 0, true, false);
  capture.AddTransaction({{0x2C, 0x00}, {0x22, 0x00}, {0x41, 0x00}});
  EXPECT_EQ(capture.Export(DISPLAY_ASCII),
            "Time [s],Packet ID,MOSI,MISO\n"
            "0.000100,,\",\",\n"
            "0.000116,,\"\"\"\",\n"
            "0.000132,,A,\n");
}

namespace {

// The facts each operation declares: kind, the register it begins at, the register and value of
// each data byte (a continuous access steps up to the FIFO and stays there), and where it lies.
TEST(TransactionListing, OperationsDeclareTheirFacts) {
  FrameCapture capture(LISTING_RATE_HZ, 0);
  AddOperationsCapture(capture);
  const struct {
    const char* name;
    const char* kind;
    U64 code;
    std::vector<U64> registers;
    std::vector<U64> data;
    bool fifo;
    U64 first_frame;
    U64 last_frame;
  } cases[] = {
      {"Reset FIFO", "command", 0x0F, {}, {}, false, 0, 0},
      {"single read", "read", 0x01, {0x01}, {0x02}, false, 1, 2},
      {"continuous write into the FIFO",
       "write",
       0x1D,
       {0x1D, 0x1E, 0x1F},
       {0x00, 0x10, 0xAA},
       true,
       3,
       6},
      {"Software Initialization", "command", 0x03, {}, {}, false, 7, 7},
      {"single write after a command", "write", 0x0F, {0x0F}, {0x40}, false, 8, 9},
      {"command after a write", "command", 0x1B, {}, {}, false, 10, 10},
      {"continuous read of the FIFO", "read", 0x1F, {0x1F, 0x1F}, {0x12, 0x34}, true, 11, 13},
  };
  const std::vector<Record> operations = OperationRecords(*capture.results, true);
  ASSERT_EQ(operations.size(), std::size(cases));
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const Record& facts = operations[i];
    EXPECT_EQ(facts.Text("kind"), c.kind);
    EXPECT_EQ(facts.Integer("code"), c.code);
    EXPECT_EQ(facts.Integers("registers"), c.registers);
    EXPECT_EQ(facts.Integers("data"), c.data);
    EXPECT_EQ(facts.Boolean("fifo"), c.fifo);
    EXPECT_FALSE(facts.Boolean("cut_short"));
    EXPECT_EQ(facts.first_frame, c.first_frame);
    EXPECT_EQ(facts.last_frame, c.last_frame);
    EXPECT_EQ(facts.first_sample, capture.results->GetFrame(c.first_frame).first_sample);
    EXPECT_EQ(facts.last_sample, capture.results->GetFrame(c.last_frame).last_sample);
    // One text per data byte: the listing's annotation, and the fields alone.
    ASSERT_EQ(facts.Texts("value_texts").size(), c.registers.size());
    ASSERT_EQ(facts.Texts("value_fields").size(), c.registers.size());
  }
  EXPECT_EQ(operations[1].Texts("value_texts")[0],
            "ISO Control=0x02 => [ISO15693 high bit rate, 26.48 "
            "kbps, one subcarrier, 1 out of 4] [RFID Mode] [Direct "
            "Mode 0] [RX CRC (CRC is present in the response)] ");
  EXPECT_EQ(operations[1].Texts("value_fields")[0],
            "[ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 4] [RFID Mode] [Direct "
            "Mode 0] [RX CRC (CRC is present in the response)]");
  EXPECT_EQ(operations[2].Texts("value_texts")[2], "FIFO I/O register=0xAA");
  EXPECT_EQ(operations[2].Texts("value_fields")[2], "");

  // A single write whose byte never came: cut short, still naming its register.
  FrameCapture cut(LISTING_RATE_HZ, 0);
  cut.AddTransaction({{0x01, 0x00}});
  const std::vector<Record> cut_operations = OperationRecords(*cut.results, true);
  ASSERT_EQ(cut_operations.size(), 1u);
  EXPECT_TRUE(cut_operations[0].Boolean("cut_short"));
  EXPECT_EQ(cut_operations[0].Integer("code"), 0x01u);
  EXPECT_TRUE(cut_operations[0].Integers("registers").empty());
}

// The host's filter decides which operations the listing writes; the decoding goes on over every
// one, so a write behind a left-out command is still read as a write, and it carries its
// transaction's label. Elapsed times count from the last line written.
TEST(TransactionListing, WritesOnlyTheOperationsTheHostKeeps) {
  FrameCapture capture(LISTING_RATE_HZ, 0);
  AddOperationsCapture(capture);
  const std::string whole = capture.Export();
  std::vector<Record> asked;
  HostControl::SetExportFilter(*capture.results, [&asked](const Record& record) {
    asked.push_back(record);
    return record.Text("kind") == "write";
  });
  const Lines filtered = SplitLines(capture.Export());
  EXPECT_EQ(asked.size(), 7u);
  ASSERT_EQ(filtered.size(), 6u);
  EXPECT_EQ(filtered[0].substr(0, 7), "[0002] ");
  EXPECT_NE(filtered[0].find("WriteCont( 0x1D"), std::string::npos);
  EXPECT_EQ(filtered[4].substr(0, 7), "[0003] ");
  EXPECT_NE(filtered[4].find("Write( 0x0F"), std::string::npos);
  // Every kept line, apart from its label and times, is the whole listing's.
  const Lines all = SplitLines(whole);
  for (const std::string& line : filtered) {
    const std::string rest = line[0] == '[' ? line.substr(DATA_COLUMN) : line;
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& original) {
      return original.size() >= DATA_COLUMN &&
             original.substr(line[0] == '[' ? DATA_COLUMN : 0) == rest;
    })) << line;
  }
  EXPECT_NE(filtered[4].find("+2.000s"), std::string::npos) << filtered[4];
  // The operations a host lists are not filtered, and an empty filter writes everything again.
  EXPECT_EQ(OperationRecords(*capture.results, true).size(), 7u);
  HostControl::SetExportFilter(*capture.results, nullptr);
  EXPECT_EQ(capture.Export(), whole);
}

}  // namespace
