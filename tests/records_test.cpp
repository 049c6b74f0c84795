// The records the plug-in publishes beside its frames: the kinds and fields it declares, every
// record of a bundled capture true to its kind's declaration, and the export filter shown those
// records, the listing leaving out exactly the operations it refuses.
#include "sdk/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "readers/capture_source.h"
#include "sdk/results.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/capture_builder.h"
#include "support/frame_capture.h"
#include "support/paths.h"
#include "trf7970a/plausibility.h"

namespace {

using Type = RecordValueType;

struct FieldRow {
  const char* name;
  Type type;
  // True marks a field returned only when a query asks for details. The operation kind declares 15
  // rows, two of them details, so a plain query must give 13 fields.
  bool detail;
};

// What the program and any other host may rely on, field by field.
// A kind whose records carry only the fields that apply to each (`some_fields`) holds them in
// the declared order and types.
const struct {
  const char* name;
  RecordKind::Timing timing;
  // The order of the rows is part of the check: declarations and records are compared with them
  // index by index, so a reordered field fails just as a missing one does.
  std::vector<FieldRow> fields;
  // Chooses the check a record gets: false wants exactly the declared fields, true accepts an
  // ordered selection of them. Only the rows that set it get the looser check.
  bool some_fields = false;
} KINDS[] = {
    {"operation",
     RecordKind::Timing::EVENTS,
     {
         {"kind", Type::TEXT, false},
         {"code", Type::INTEGER, false},
         {"continuous", Type::BOOLEAN, false},
         {"fifo", Type::BOOLEAN, false},
         {"cut_short", Type::BOOLEAN, false},
         {"registers", Type::INTEGER_LIST, false},
         {"data", Type::INTEGER_LIST, false},
         {"label", Type::TEXT, false},
         {"text", Type::TEXT, false},
         {"bytes", Type::TEXT, false},
         {"chip_knows", Type::BOOLEAN, false},
         {"evidence", Type::BOOLEAN, false},
         {"transaction_start", Type::BOOLEAN, false},
         {"value_texts", Type::TEXT_LIST, true},
         {"value_fields", Type::TEXT_LIST, true},
     }},
    {"register",
     RecordKind::Timing::STATE,
     {
         {"address", Type::INTEGER, false},
         {"name", Type::TEXT, false},
         {"title", Type::TEXT, false},
         {"known", Type::BOOLEAN, false},
         {"value", Type::INTEGER, false},
         {"fields", Type::TEXT, false},
         {"source", Type::TEXT, false},
     }},
    {"transaction", RecordKind::Timing::EVENTS, {{"error", Type::BOOLEAN, false}}},
    {"radio-entry",
     RecordKind::Timing::EVENTS,
     {
         {"kind", Type::TEXT, false},
         {"sample", Type::INTEGER, false},
         {"end_sample", Type::INTEGER, false},
         {"event", Type::TEXT, false},
         {"direction", Type::TEXT, false},
         {"protocol", Type::TEXT, false},
         {"data", Type::TEXT, false},
         {"bits", Type::INTEGER, false},
         {"crc", Type::TEXT, false},
         {"summary", Type::TEXT, false},
         {"text", Type::TEXT, false},
         {"errors", Type::TEXT_LIST, false},
         {"collision_position", Type::INTEGER, false},
         {"partial", Type::TEXT, false},
         {"eof_sent", Type::INTEGER, false},
         {"operation", Type::TEXT, false},
         {"lint", Type::TEXT_LIST, false},
         {"fields", Type::TEXT_LIST, true},
     },
     true},
    {"lint-finding",
     RecordKind::Timing::EVENTS,
     {
         {"rule", Type::TEXT, false},
         {"severity", Type::TEXT, false},
         {"operation", Type::INTEGER, false},
         {"transaction", Type::TEXT, false},
         {"first_operation", Type::INTEGER, false},
         {"message", Type::TEXT, false},
         {"doubtful", Type::BOOLEAN, false},
         {"reference", Type::TEXT, false},
         {"frame", Type::INTEGER, false},
     },
     true},
    {"lint-rule",
     RecordKind::Timing::EVENTS,
     {
         {"rule", Type::TEXT, false},
         {"severity", Type::TEXT, false},
         {"reader_mode", Type::BOOLEAN, false},
         {"summary", Type::TEXT, false},
         {"reference", Type::TEXT, false},
         {"doubt", Type::TEXT, false},
     }},
    {"tag",
     RecordKind::Timing::EVENTS,
     {
         {"protocol", Type::TEXT, false},
         {"uid", Type::TEXT, false},
         {"type", Type::TEXT, false},
         {"text", Type::TEXT, false},
         {"json", Type::TEXT, false},
     }},
};

// Bundled captures, their lines by name, and how many operations and transactions they hold (as
// the program's summary of each counts them).
const struct {
  const char* name;
  // A std::string because it is joined from a directory at run time. The array has namespace
  // scope, so this happens during static initialization, before main and before the first test.
  std::string path;
  const char* clock;
  const char* mosi;
  const char* miso;
  const char* enable;
  // Compared with the number of "operation" records, which must be the same with and without
  // details.
  std::size_t operations;
  std::size_t transactions;
} CAPTURES[] = {
    {"the ISO15693 inventory example",
     TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd", "CLK", "MOSI", "MISO",
     "CS", 26, 24},
    {"a target listening in card emulation",
     TestPaths::DataDir() + "/trf7970a_target_listen_md.vcd", "CLK", "MOSI", "MISO", "CS", 20, 20},
    {"another chip's traffic (a CC1101)", TestPaths::DataDir() + "/captures/cc1101-read-write.vcd",
     "CLK", "MOSI", "MISO", "CS", 15, 14},
};

// Searches linearly and returns the first line of that name.
U32 LineIndex(const CaptureData& capture, const std::string& name) {
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    if (capture.GetLineName(i) == name) return i;
  }
  // A function that returns a value cannot use the ASSERT macros, so a missing name is recorded as
  // a failure and index 0 is returned. The caller carries on with the first line, but the test has
  // already failed.
  ADD_FAILURE() << "no line " << name;
  return 0;
}

// The capture decoded whole by the plug-in's analyzer with its default mode.
struct Analyzed {
  // The capture is opened in the initializer list because the body takes its channels from it. The
  // steps of the body are ordered too: choose the four lines, analyze, then fetch the results. The
  // outcome goes into `analyzed` since a constructor cannot use ASSERT; each test asserts it
  // before reading records.
  explicit Analyzed(const std::string& path, const char* clock, const char* mosi, const char* miso,
                    const char* enable)
      : capture(CaptureSource::Open(CaptureInput::File(path), CaptureReadOptions{})->GetCapture()) {
    // The cast is unchecked: it holds because the analyzer is a KorvelAnalyzer, whose settings are
    // of this type.
    auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
    settings.clock_line = capture->GetChannel(LineIndex(*capture, clock));
    settings.mosi_line = capture->GetChannel(LineIndex(*capture, mosi));
    settings.miso_line = capture->GetChannel(LineIndex(*capture, miso));
    settings.enable_line = capture->GetChannel(LineIndex(*capture, enable));
    // Must follow the four assignments above, as the analysis reads its lines from the settings.
    analyzed = AnalyzeWholeCapture(analyzer, capture);
    results = HostControl::GetResults(analyzer);
  }

  // Builds a fresh query on each call, so nothing carries over from one request to the next.
  // Callers that leave out `at_sample` ask at sample 0.
  std::vector<Record> Records(const std::string& kind, bool with_details, U64 at_sample = 0) {
    RecordQuery query;
    query.kind = kind;
    query.with_details = with_details;
    query.at_sample = at_sample;
    return results->GetRecords(query);
  }

  // Declared before the analyzer, so it is constructed first and released last: the analyzer is
  // destroyed while this reference still holds the capture.
  std::shared_ptr<CaptureData> capture;
  KorvelAnalyzer analyzer;
  bool analyzed = false;
  // Set at the end of the constructor and never deleted here. The tests use it only while this
  // object, and so its analyzer, exists.
  AnalyzerResults* results = nullptr;
};

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string, hence no operation lines, and the callers' count checks then fail if operations
// were expected.
std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The operation lines of a listing (those that open with a label or the blank label).
std::vector<std::string> OperationLines(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream stream(listing);
  for (std::string line; std::getline(stream, line);) {
    // Lines that open otherwise are dropped, so the result can be matched one to one with the
    // operation records.
    if (!line.empty() && line[0] == '[') lines.push_back(line);
  }
  return lines;
}

// The fields that apply to the record, in the declared order and types.
void ExpectSomeFieldsOfKind(const Record& record, const std::vector<FieldRow>& schema,
                            bool with_details) {
  // Never reset between fields, which is what enforces the order. For fields kind, sample,
  // protocol it stops at rows 0, 1 and 5, passing over end_sample, event and direction. A field
  // declared before the last match is no longer found, and the index runs to the end of the
  // schema.
  std::size_t next = 0;
  for (const RecordField& field : record.fields) {
    while (next < schema.size() && schema[next].name != field.name) ++next;
    // Guards the indexing below. In a helper, ASSERT leaves only the helper, so the calling test
    // goes on to its next record.
    ASSERT_LT(next, schema.size()) << field.name << " undeclared or out of order";
    EXPECT_EQ(RecordTypeOf(field.value), schema[next].type) << field.name;
    // One-sided on purpose of the kind: a detail field must not appear unasked, but its absence is
    // accepted even with details, as it may not apply to the record.
    EXPECT_TRUE(!schema[next].detail || with_details) << field.name;
  }
}

void ExpectFieldsOfKind(const Record& record, const std::vector<FieldRow>& schema,
                        bool with_details) {
  // The declared rows that this query should return, still in their declared order.
  std::vector<FieldRow> expected;
  for (const FieldRow& field : schema) {
    if (!field.detail || with_details) expected.push_back(field);
  }
  // Stops before the loop would index past the shorter list; it also catches surplus fields, which
  // comparing names alone would miss.
  ASSERT_EQ(record.fields.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(record.fields[i].name, expected[i].name);
    EXPECT_EQ(RecordTypeOf(record.fields[i].value), expected[i].type) << expected[i].name;
  }
}

TEST(Records, TheKindsAreDeclaredWithTheirFields) {
  // No capture is analyzed here: the declarations must be available as soon as the results are set
  // up.
  KorvelAnalyzer analyzer;
  analyzer.SetupResults();
  const std::vector<RecordKind> kinds = HostControl::GetResults(analyzer)->GetRecordKinds();
  // Fatal, because the loop indexes both lists by the same position. The order of the kinds is
  // checked along with their number.
  ASSERT_EQ(kinds.size(), std::size(KINDS));
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto& c = KINDS[k];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds[k].name, c.name);
    EXPECT_EQ(kinds[k].timing, c.timing);
    // Descriptions need only be present; their wording can change without touching this test.
    EXPECT_FALSE(kinds[k].description.empty());
    ASSERT_EQ(kinds[k].fields.size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      SCOPED_TRACE(c.fields[i].name);
      EXPECT_EQ(kinds[k].fields[i].name, c.fields[i].name);
      EXPECT_EQ(kinds[k].fields[i].type, c.fields[i].type);
      EXPECT_EQ(kinds[k].fields[i].detail, c.fields[i].detail);
      EXPECT_FALSE(kinds[k].fields[i].description.empty());
    }
  }
}

TEST(Records, EveryRecordCarriesItsKindsFields) {
  // Three captures, seven kinds and two detail settings make 42 queries. The nested traces name
  // the combination that failed.
  for (const auto& c : CAPTURES) {
    SCOPED_TRACE(c.name);
    Analyzed capture(c.path, c.clock, c.mosi, c.miso, c.enable);
    ASSERT_TRUE(capture.analyzed);
    for (const auto& kind : KINDS) {
      SCOPED_TRACE(kind.name);
      for (const bool with_details : {false, true}) {
        SCOPED_TRACE(with_details ? "with details" : "without details");
        // Passed for each kind, but meant for "register", the one declared as STATE: its values
        // are asked for at the capture's end.
        const U64 last_sample = capture.capture->GetEndSample();
        const std::vector<Record> records = capture.Records(kind.name, with_details, last_sample);
        // An empty list passes this loop unnoticed. The counts below catch that for operations,
        // transactions, rules and registers.
        for (const Record& record : records) {
          EXPECT_EQ(record.kind, kind.name);
          if (kind.some_fields) {
            ExpectSomeFieldsOfKind(record, kind.fields, with_details);
          } else {
            ExpectFieldsOfKind(record, kind.fields, with_details);
          }
        }
        // The chip's 32 registers, whenever the listing has operations.
        const std::string name = kind.name;
        // The trace's entries, the findings and the tags are counted by their own tests.
        if (name == "radio-entry" || name == "lint-finding" || name == "tag") continue;
        // Operations and transactions depend on the capture; the 24 rules and 32 registers do not.
        // "register" has no test of its own here and takes the last branch, so a new kind in KINDS
        // would also be expected to have 32 records unless it is given a branch or skipped above.
        const std::size_t expected = name == "operation"     ? c.operations
                                     : name == "transaction" ? c.transactions
                                     : name == "lint-rule"   ? 24
                                                             : 32;
        EXPECT_EQ(records.size(), expected);
      }
    }
    // A kind the plug-in does not publish visits none.
    EXPECT_TRUE(capture.Records("no such kind", true).empty());
  }
}

// Every operation record describes what the listing writes for it, in listing order.
TEST(Records, OperationsAreTheListingsLines) {
  for (const auto& c : CAPTURES) {
    SCOPED_TRACE(c.name);
    Analyzed capture(c.path, c.clock, c.mosi, c.miso, c.enable);
    ASSERT_TRUE(capture.analyzed);
    const std::string path = TestPaths::BinaryDir() + "/records_test_listing.txt";
    // Each capture overwrites the same file, so it has to be read back before the next export.
    capture.results->GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
    const std::vector<std::string> lines = OperationLines(ReadFile(path));
    const std::vector<Record> operations = capture.Records("operation", false);
    // Pairs lines with records by position, so the counts must agree before the loop indexes both.
    ASSERT_EQ(lines.size(), operations.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& text = operations[i].Text("text");
      // Compares the end of the line: for a line of 40 characters and a text of 12 it starts at
      // index 28. The text must not be longer than its line, or the unsigned subtraction wraps and
      // substr throws.
      EXPECT_EQ(lines[i].substr(lines[i].size() - text.size()), text) << lines[i];
      // A prefix check, so the line must open with the label. What stands between label and text
      // is not compared.
      EXPECT_EQ(
          lines[i].compare(0, operations[i].Text("label").size(), operations[i].Text("label")), 0)
          << lines[i];
    }
  }
}

// The export filter is shown each operation's record once, and the listing keeps exactly the
// operations it accepts.
TEST(Records, TheFilterSeesRecordsAndLeavesOutWhatItRefuses) {
  const struct {
    const char* name;
    // A plain function pointer, which the lambdas convert to because they capture nothing.
    bool (*keeps)(const Record& record);
  } filters[] = {
      {"reads only", [](const Record& r) { return r.Text("kind") == "read"; }},
      {"no commands", [](const Record& r) { return r.Text("kind") != "command"; }},
      {"the FIFO's", [](const Record& r) { return r.Boolean("fifo"); }},
      {"none", [](const Record&) { return false; }},
  };
  const auto& c = CAPTURES[0];
  Analyzed capture(c.path, c.clock, c.mosi, c.miso, c.enable);
  ASSERT_TRUE(capture.analyzed);
  // Taken before a filter is set, as the full list that each filter's calls are compared with.
  const std::vector<Record> operations = capture.Records("operation", false);
  const std::string path = TestPaths::BinaryDir() + "/records_test_filtered.txt";
  for (const auto& f : filters) {
    SCOPED_TRACE(f.name);
    std::vector<Record> shown;
    HostControl::SetExportFilter(*capture.results, [&](const Record& record) {
      // Stored before the answer is given, so refused records are counted as well.
      shown.push_back(record);
      return f.keeps(record);
    });
    capture.results->GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
    // The filter holds references to `shown` and `f`, which end with this iteration, so it is
    // removed before they go.
    HostControl::SetExportFilter(*capture.results, nullptr);
    const std::vector<std::string> lines = OperationLines(ReadFile(path));

    // Equal sizes mean that refused operations were shown too and none was shown twice; for this
    // capture that is 26 records under each filter.
    ASSERT_EQ(shown.size(), operations.size());
    std::vector<std::string> kept_texts;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].kind, "operation");
      // Two operations can have the same text, so the frame index is what ties the record to its
      // place.
      EXPECT_EQ(shown[i].first_frame, operations[i].first_frame);
      EXPECT_EQ(shown[i].Text("text"), operations[i].Text("text"));
      // Asks the predicate again instead of storing its earlier answer, which works because each
      // one depends on the record alone.
      if (f.keeps(shown[i])) kept_texts.push_back(shown[i].Text("text"));
    }
    ASSERT_EQ(lines.size(), kept_texts.size());
    // Keeps the test meaningful: a filter that accepted all the operations would pass even if the
    // listing ignored it. The "none" row expects no lines at all.
    EXPECT_LT(kept_texts.size(), operations.size()) << "every row refuses some";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(lines[i].size() - kept_texts[i].size()), kept_texts[i]);
    }
  }
}

// Each operation's judgement as the records carry it: whether the chip knows it, judged on its
// words up to the next operation (a transaction that no enable edge ended runs on over the
// error frames after it), whether the words tell anything, and whether it opens a transaction.
TEST(Records, OperationsCarryTheChipsJudgementOfThem) {
  struct Judged {
    bool chip_knows;
    bool evidence;
    bool transaction_start;
  };
  const struct {
    const char* name;
    void (*fill)(FrameCapture& capture);
    // One row per expected operation, in capture order. Error frames get no row.
    std::vector<Judged> operations;
  } cases[] = {
      {"a documented command",
       [](FrameCapture& c) {
         // 0x83 has bit 7 set, which makes it a command, and its low five bits give code 0x03, a
         // documented one.
         c.AddTransaction({{0x83, 0x00}});
       },
       {{true, true, true}}},
      {"an undocumented command",
       [](FrameCapture& c) {
         c.AddTransaction({{0x81, 0x00}});
       },
       {{false, true, true}}},
      {"zeros alone, as an idle line reads",
       [](FrameCapture& c) {
         // Read as an access, this is a single write of 0x00 to register 0x00 with its one data
         // byte, so the chip knows it. Zeros are also what an idle line gives, so it counts as no
         // evidence.
         c.AddTransaction({{0x00, 0x00}, {0x00, 0x00}});
       },
       {{true, false, true}}},
      {"a single write, then a command in the same transaction",
       [](FrameCapture& c) {
         // The first two words are one operation, register 0x01 written with 0x02. 0x8F then
         // starts a second one inside the same transaction, hence false for its transaction start.
         c.AddTransaction({{0x01, 0x00}, {0x02, 0x00}, {0x8F, 0x00}});
       },
       {{true, true, true}, {true, true, false}}},
      {"a single write cut short",
       [](FrameCapture& c) {
         // A single access takes two words, its address and one data byte; here there is only the
         // first.
         c.AddTransaction({{0x01, 0x00}});
       },
       {{false, true, true}}},
      {"a continuous write past the last register",
       [](FrameCapture& c) {
         // 0x3E is the continuous bit 0x20 plus start address 0x1E. The first two data bytes go to
         // 0x1E and 0x1F, and the third has no register left.
         c.AddTransaction({{0x3E, 0x00}, {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}});
       },
       {{false, true, true}}},
      {"a transaction that no enable edge ended, then an error frame",
       [](FrameCapture& c) {
         // Built by hand to carry a start flag and no end flag. The words up to the next operation
         // are then this frame and the error frame, two in all, so the lone 0x01 is judged a
         // complete single write, unlike the one cut short above.
         Frame word;
         word.first_sample = c.next_sample;
         // The last sample is inclusive, hence the one subtracted.
         word.last_sample = c.next_sample + FrameCapture::WORD_SAMPLES - 1;
         word.first_data = 0x01;
         word.flags = TRANSACTION_START_FLAG;
         c.results->AddFrame(word);
         c.results->CommitResults();
         c.results->CommitPacketAndStartNewPacket();
         // Moves on by two word lengths, leaving a gap of one before the error frame.
         c.next_sample += 2 * FrameCapture::WORD_SAMPLES;
         c.AddErrorFrame();
         c.AddTransaction({{0x83, 0x00}});
       },
       {{true, true, true}, {true, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so frame numbers and samples start afresh.
    FrameCapture capture;
    c.fill(capture);
    RecordQuery query;
    query.kind = "operation";
    const std::vector<Record> operations = capture.results->GetRecords(query);
    ASSERT_EQ(operations.size(), c.operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(operations[i].Text("text"));
      EXPECT_EQ(operations[i].Boolean("chip_knows"), c.operations[i].chip_knows);
      EXPECT_EQ(operations[i].Boolean("evidence"), c.operations[i].evidence);
      EXPECT_EQ(operations[i].Boolean("transaction_start"), c.operations[i].transaction_start);
    }
  }
}

// Transactions are the capture's, error frames among them, with or without both data lines.
TEST(Records, TransactionsCountErrorFramesAndNeedNoDataLine) {
  const struct {
    const char* name;
    bool with_miso;
    std::size_t operations;
  } cases[] = {
      {"both data lines", true, 3},
      {"MOSI alone", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument assigns MOSI and the fourth MISO, so only the MISO line varies between
    // the cases.
    FrameCapture capture(FrameCapture::DEFAULT_SAMPLE_RATE_HZ, 0, true, c.with_miso);
    capture.AddTransaction({{0x83, 0x00}});
    capture.AddErrorFrame();
    // One transaction of three frames but two operations: a read of register 0x01 answered with
    // 0x21, then command 0x8F. With 0x83 before it that makes the three operations expected, as
    // the error frame is none.
    capture.AddTransaction({{0x41, 0x00}, {0x02, 0x21}, {0x8F, 0x00}});
    RecordQuery query;
    query.kind = "transaction";
    const std::vector<Record> transactions = capture.results->GetRecords(query);
    ASSERT_EQ(transactions.size(), 3u);
    const struct {
      // Frame indices, both ends inclusive: the five frames split into 0, 1 and 2 to 4.
      U64 first_frame;
      U64 last_frame;
      bool error;
    } expected[] = {{0, 0, false}, {1, 1, true}, {2, 4, false}};
    for (std::size_t i = 0; i < transactions.size(); ++i) {
      EXPECT_EQ(transactions[i].first_frame, expected[i].first_frame);
      EXPECT_EQ(transactions[i].last_frame, expected[i].last_frame);
      EXPECT_EQ(transactions[i].Boolean("error"), expected[i].error);
      // A transaction's sample range must come from its own outer frames, with no gap before or
      // after included.
      EXPECT_EQ(transactions[i].first_sample,
                capture.results->GetFrame(expected[i].first_frame).first_sample);
      EXPECT_EQ(transactions[i].last_sample,
                capture.results->GetFrame(expected[i].last_frame).last_sample);
    }
    query.kind = "operation";
    // Without MISO the operations vanish while the three transactions above remain.
    EXPECT_EQ(capture.results->GetRecords(query).size(), c.operations);
  }
}

// Whether the chip documents an operation, from its first word and the words up to the next.
TEST(Records, TheChipKnowsItsCommandsAndRegisterMap) {
  const struct {
    const char* name;
    U64 first_word;
    // Counts the first word too, so a single access is 2 and a continuous one is 1 plus its data
    // bytes.
    U64 words;
    bool known;
  } cases[] = {
      // Direct commands: bit 7 set, bits 6 and 5 reserved.
      {"Software Initialization", 0x83, 1, true},
      {"Idle", 0x80, 1, true},
      {"Receiver Gain Adjust, the last named", 0x9A, 1, true},
      {"an undocumented code", 0x81, 1, false},
      {"a code past the named ones", 0x9B, 1, false},
      {"reserved bits set", 0xA3, 1, false},
      // Single accesses: one data byte.
      {"single write", 0x01, 2, true},
      {"single read", 0x41, 2, true},
      {"single access without its byte", 0x01, 1, false},
      {"single access with a byte too many", 0x01, 3, false},
      {"the reserved register", 0x15, 2, false},
      {"the reserved register, read", 0x55, 2, false},
      // Continuous accesses: as many bytes as the registers they run through hold.
      {"continuous write up to the FIFO", 0x3D, 4, true},
      {"continuous write past the last register", 0x3E, 4, false},
      {"continuous access without data", 0x20, 1, false},
      {"continuous read of the whole FIFO", 0x7F, 128, true},
      {"continuous read of more than the FIFO holds", 0x7F, 129, false},
      {"NFCID1 at its widest", 0x37, 11, true},
      {"NFCID1 wider than it is", 0x37, 12, false},
      // With a longer word length set, the low byte is the chip's.
      {"a 16-bit word's low byte", 0x1283, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 6 selects a read, bit 5 a continuous access, and the low five bits the address. So 0x37
    // starts at 0x17: 11 words are 10 data bytes and fit, 12 do not. 0x7F reads from 0x1F, where
    // 128 words are 127 bytes, the most accepted. 0xA3 is a command with bit 5 set and is refused,
    // though its code is 0x03.
    EXPECT_EQ(ChipKnowsOperation(c.first_word, c.words), c.known);
  }
}

}  // namespace
