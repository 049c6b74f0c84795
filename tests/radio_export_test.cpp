// The plug-in's radio exports over captured buses: every group of the driver's real sequences
// (examples/trf7970a_driver_sequences.json) rendered as SPI edges, captured and exported as the
// radio trace; the adapter's operations against the listing's; and the exports' edges (a data
// line not assigned, a cancel, an access cut short, the listing left as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/control.h"
#include "radio/spi_operation.h"
#include "results/korvel_analyzer_results.h"
#include "results/listing_walk.h"
#include "sdk/records.h"
#include "settings/export_options.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/capture_builder.h"
#include "support/frame_capture.h"
#include "support/paths.h"

namespace {

using Json = nlohmann::json;
using Transactions = std::vector<std::vector<SpiWord>>;

// The transactions of one group of the driver's sequences, in order.
Transactions SequenceGroup(const std::string& group) {
  // The path is built from the source directory, so the test does not depend on where it is
  // started. If the file cannot be opened, Json::parse meets empty input and throws, which fails
  // the test instead of giving an empty list.
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_driver_sequences.json");
  const Json sequences = Json::parse(file);
  Transactions transactions;
  for (const Json& entry : sequences) {
    // A group name that matches nothing gives an empty result and no error, which is why the group
    // test asserts that what it got is not empty.
    if (entry["group"] != group) continue;
    std::vector<SpiWord> words;
    // Words are hex strings, converted in base 16. The loop runs to the length of "mosi", so
    // "miso" must have at least as many elements; the two bytes at one index are what the lines
    // carry during the same SPI word.
    for (std::size_t i = 0; i < entry["mosi"].size(); ++i) {
      words.push_back({std::stoull(entry["mosi"][i].get<std::string>(), nullptr, 16),
                       std::stoull(entry["miso"][i].get<std::string>(), nullptr, 16)});
    }
    transactions.push_back(words);
  }
  return transactions;
}

// A bus with the given transactions, captured by the real analyzer.
class CapturedBus {
 public:
  // Members are initialised in the order of their declaration, so analyzer and path exist before
  // this body runs. The order of steps matters: the bus is filled, its channel setup is copied
  // into the settings, and then the analysis runs with them.
  explicit CapturedBus(const Transactions& transactions, SpiFormat format = {}) : bus(format) {
    for (const auto& words : transactions) bus.Transaction(words);
    // Settings and results are plain pointers that belong to the analyzer's side. This class never
    // deletes them, and they are used only while the analyzer member lives.
    settings = static_cast<KorvelAnalyzerSettings*>(HostControl::GetSettings(analyzer));
    bus.ApplyTo(*settings);
    // A failed analysis is just recorded here, because gtest's ASSERT macros cannot be used in a
    // constructor. A test must assert captured itself before it trusts anything read from results.
    captured = AnalyzeWholeCapture(analyzer, bus.Finish());
    results = static_cast<KorvelAnalyzerResults*>(HostControl::GetResults(analyzer));
  }

  // Each export of one object goes to the same path and is read back at once. To compare two
  // exports, keep the returned strings, as the listing test does; the file holds just the latest
  // one.
  std::string Export(U32 export_id) {
    results->GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, export_id);
    return FrameCapture::ReadFile(path);
  }

  // Each line is parsed on its own, so a record broken over two lines or a half-written one throws
  // a parse error and fails the test.
  std::vector<Json> ExportJsonLines(U32 export_id) {
    std::vector<Json> lines;
    std::istringstream text(Export(export_id));
    for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  CaptureBuilder bus;
  KorvelAnalyzer analyzer;
  KorvelAnalyzerSettings* settings = nullptr;
  KorvelAnalyzerResults* results = nullptr;
  bool captured = false;
  // The name of the running test keeps the files of different tests apart when they run in
  // parallel. current_test_info() is null outside a running test, so a CapturedBus must be built
  // inside a test body. Objects built in the same test share one file.
  std::string path = TestPaths::BinaryDir() + "/radio_export_test_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
};

// The operations of the capture's listing walk, whole, as the radio tracer is fed them.
std::vector<KorvelRadio::SpiOperation> WalkedOperations(CapturedBus& capture) {
  std::vector<KorvelRadio::SpiOperation> operations;
  OperationListener listener([&](const WalkedOperation& walked) {
    operations.push_back(walked.facts);
    return true;
  });
  EXPECT_TRUE(ListingWalk(*capture.results, capture.results->Timebase()).Run(listener));
  return operations;
}

// The values are texts as they stand in the JSON record, not the enum names of the tracer, so this
// table also pins the spelling of the export.
struct ExpectedFrame {
  std::string direction;
  std::string protocol;
  std::string data;
  // The count of valid bits, which need not be eight times the bytes in data: the REQA case shows
  // one byte, "26", with 7 bits.
  unsigned bits;
  std::string crc;
  std::string summary;
  std::string field = "";  // checked when not empty
  std::string field_value = "";
};

struct GroupCase {
  const char* name;
  std::string group;
  Transactions setup;  // configuration that a capture of the group alone would not show
  std::vector<ExpectedFrame> frames;
  // Compared as a whole list in trace order, so a missing, extra or swapped event fails the case.
  // An empty list means that no event may appear.
  std::vector<std::string> events;
};

// The most significant byte comes first here. On air the same UID runs the other way, as 3A 9B 2F
// 66 08 01 04 E0 in the answer's data.
const std::string UID = "E0:04:01:08:66:2F:9B:3A";

std::vector<GroupCase> GroupCases() {
  std::string long_frame;
  // The long frame's bytes follow a rule instead of standing in a list: byte 0 is 03, byte 1 is
  // 0A, byte 36 is FF and byte 37 wraps round to 06. The 200 bytes give the 1600 bits expected
  // below.
  for (int i = 0; i < 200; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", (i * 7 + 3) & 0xFF);
    long_frame += (i == 0 ? "" : " ") + std::string(byte);
  }
  // One transaction of two words: the address byte 01 for register 0x01, then the value to write.
  // 02 selects ISO15693, and 08 in the next constant selects ISO14443A.
  const Transactions iso15693 = {{{0x01, 0x00}, {0x02, 0x00}}};
  const Transactions iso14443a = {{{0x01, 0x00}, {0x08, 0x00}}};
  return {
      {"inventory: request, answer with UID",
       "linux:iso15693-inventory",
       {},
       {{"reader-to-tag", "ISO15693", "26 01 00", 24, "chip-added", "Inventory", "slots", "1"},
        {"tag-to-reader", "ISO15693", "00 00 3A 9B 2F 66 08 01 04 E0", 80, "chip-ok",
         "Inventory response", "uid", UID}},
       {"Software initialization", "Protocol changed", "RF field on", "RF field off"}},
      {"IRQ read without the quirk: no frame", "linux:irq-no-quirk", {}, {}, {}},
      {"noise while idle: no frame", "linux:noise-block-rx", {}, {}, {}},
      {"write with option flag, EOF, answer",
       "linux:iso15693-write-option-eof",
       iso15693,
       {{"reader-to-tag", "ISO15693", "62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF", 120,
         "chip-added", "Write single block", "data", "DE AD BE EF"},
        {"tag-to-reader", "ISO15693", "00", 8, "chip-ok", "Write single block response"}},
       {"Protocol changed", "EOF sent"}},
      {"write with option flag, protocol not in the capture",
       "linux:iso15693-write-option-eof",
       {},
       {{"reader-to-tag", "unknown", "62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF", 120,
         "chip-added", "not explained"},
        {"tag-to-reader", "unknown", "00", 8, "none", "not explained"}},
       {"EOF sent"}},
      {"200-byte frame over two FIFO fills",
       "linux:long-frame-fifo-refill",
       iso14443a,
       {{"reader-to-tag", "ISO14443A", long_frame, 1600, "chip-added", "I-block"},
        {"tag-to-reader", "ISO14443A", "02 90 00", 24, "chip-ok", "I-block", "sw", "90 00"}},
       {"Protocol changed"}},
      {"card emulation: the reader's REQA arrives",
       "linux:target-listen-md",
       {},
       {{"reader-to-tag", "ISO14443A", "26", 7, "none", "REQA"}},
       {"Software initialization", "Protocol changed", "RF field on"}},
  };
}

// dump() would put quotes round a string, so strings are taken as they are. A number such as slots
// comes out as its digits, "1", and both kinds can then be compared with the table's text.
std::string FieldText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST(RadioExport, DriverSequenceGroupsGiveTheirFrames) {
  std::vector<std::string> covered;
  for (const GroupCase& c : GroupCases()) {
    SCOPED_TRACE(c.name);
    // The setup goes in front of the group, so the register 0x01 write is on the bus before any
    // frame that needs it.
    Transactions transactions = c.setup;
    const Transactions group = SequenceGroup(c.group);
    ASSERT_FALSE(group.empty());
    transactions.insert(transactions.end(), group.begin(), group.end());
    covered.push_back(c.group);

    CapturedBus capture(transactions);
    ASSERT_TRUE(capture.captured);
    const std::vector<Json> lines = capture.ExportJsonLines(KorvelExports::RADIO_TRACE_JSON_LINES);
    std::vector<Json> frames;
    std::vector<std::string> events;
    // Frames and events are split into two lists and compared apart, so this test does not check
    // how they are interleaved.
    for (const Json& line : lines) {
      if (line["kind"] == "frame") frames.push_back(line);
      if (line["kind"] == "event") events.push_back(line["event"]);
    }
    EXPECT_EQ(events, c.events);
    // This must stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i) + ": " + frames[i].dump());
      const ExpectedFrame& want = c.frames[i];
      EXPECT_EQ(frames[i]["direction"], want.direction);
      EXPECT_EQ(frames[i]["protocol"], want.protocol);
      EXPECT_EQ(frames[i]["data"], want.data);
      EXPECT_EQ(frames[i]["bits"], want.bits);
      EXPECT_EQ(frames[i]["crc"], want.crc);
      EXPECT_EQ(frames[i]["summary"], want.summary);
      EXPECT_EQ(frames[i]["errors"], Json::array());
      if (!want.field.empty()) {
        // The presence of the field is asserted first: operator[] on this non-const value would
        // insert a null for a missing key, and the failure would then read as a wrong value.
        ASSERT_TRUE(frames[i]["fields"].contains(want.field));
        EXPECT_EQ(FieldText(frames[i]["fields"][want.field]), want.field_value);
      }
    }
    // The text trace: its header, then one line per frame or event.
    std::istringstream text(capture.Export(KorvelExports::RADIO_TRACE));
    std::size_t text_lines = 0;
    for (std::string line; std::getline(text, line);) ++text_lines;
    // A group without frames or events still has its header line: 0 + 1 = 1.
    EXPECT_EQ(text_lines, lines.size() + 1);
  }
  // Every group of the sequences is covered.
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_driver_sequences.json");
  // This fails when a group is added to the JSON file without a case in the table above. The
  // parsed temporary lives until the loop has ended, since the range expression is bound for the
  // whole loop.
  for (const Json& entry : Json::parse(file)) {
    EXPECT_NE(std::find(covered.begin(), covered.end(), entry["group"]), covered.end())
        << entry["group"];
  }
}

// The trace's records carry what its JSON Lines write, member by member under the same names
// (the time as the record's sample; null as no field), each field of the type the kind declares.
TEST(RadioExport, RadioEntryRecordsAreTheJsonLinesEntries) {
  for (const GroupCase& c : GroupCases()) {
    SCOPED_TRACE(c.name);
    Transactions transactions = c.setup;
    const Transactions group = SequenceGroup(c.group);
    transactions.insert(transactions.end(), group.begin(), group.end());
    CapturedBus capture(transactions);
    ASSERT_TRUE(capture.captured);
    const std::vector<Json> lines = capture.ExportJsonLines(KorvelExports::RADIO_TRACE_JSON_LINES);
    RecordQuery query;
    query.kind = "radio-entry";
    query.with_details = true;
    const std::vector<Record> records = capture.results->GetRecords(query);
    ASSERT_EQ(records.size(), lines.size());

    const std::vector<RecordKind> kinds = capture.results->GetRecordKinds();
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [](const RecordKind& k) { return k.name == "radio-entry"; });
    ASSERT_NE(kind, kinds.end());
    EXPECT_EQ(kind->timing, RecordKind::Timing::EVENTS);
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i) + ": " + lines[i].dump());
      const Record& record = records[i];
      EXPECT_EQ(record.kind, "radio-entry");
      EXPECT_EQ(record.first_sample, lines[i]["sample"].get<U64>());
      EXPECT_EQ(record.last_sample, lines[i].value("end_sample", lines[i]["sample"].get<U64>()));
      for (const auto& [name, value] : lines[i].items()) {
        SCOPED_TRACE(name);
        if (name == "time") continue;
        if (name == "fields") {
          std::vector<std::string> fields;
          for (const auto& [field, field_value] : value.items()) {
            fields.push_back(field + "=" + FieldText(field_value));
          }
          // The test parses the lines into objects whose members stand sorted by name.
          std::vector<std::string> published = record.Texts("fields");
          std::sort(published.begin(), published.end());
          EXPECT_EQ(published, fields);
        } else if (value.is_null()) {
          EXPECT_EQ(record.Find(name), nullptr);
        } else if (value.is_string()) {
          EXPECT_EQ(record.Text(name), value.get<std::string>());
        } else if (value.is_number_unsigned()) {
          ASSERT_NE(record.Find(name), nullptr);
          EXPECT_EQ(record.Integer(name), value.get<U64>());
        } else {
          EXPECT_EQ(record.Texts(name), value.get<std::vector<std::string>>());
        }
      }
      for (const RecordField& field : record.fields) {
        SCOPED_TRACE(field.name);
        const auto schema =
            std::find_if(kind->fields.begin(), kind->fields.end(),
                         [&](const RecordFieldSchema& f) { return f.name == field.name; });
        ASSERT_NE(schema, kind->fields.end());
        EXPECT_EQ(static_cast<std::size_t>(schema->type), field.value.index());
        EXPECT_TRUE(lines[i].contains(field.name));
      }
    }
  }
}

// Without both data lines there are no operations, and so no trace to publish.
TEST(RadioExport, NoRadioEntriesWithoutBothDataLines) {
  CapturedBus capture(SequenceGroup("linux:iso15693-inventory"));
  ASSERT_TRUE(capture.captured);
  RecordQuery query;
  query.kind = "radio-entry";
  ASSERT_FALSE(capture.results->GetRecords(query).empty());
  capture.settings->miso_line = NO_CHANNEL;
  EXPECT_TRUE(capture.results->GetRecords(query).empty());
}

// A chip-select window: the bytes written, and those read back (none: zeros).
std::vector<SpiWord> Window(const std::vector<std::uint8_t>& mosi,
                            const std::vector<std::uint8_t>& miso = {}) {
  std::vector<SpiWord> words;
  for (std::size_t i = 0; i < mosi.size(); ++i) {
    words.push_back({mosi[i], i < miso.size() ? miso[i] : std::uint8_t{0}});
  }
  return words;
}

// The FIFO's bytes clocked out after FIFO status says how many it holds.
void AddDrain(Transactions& transactions, const std::vector<std::uint8_t>& bytes) {
  transactions.push_back(Window({0x5C, 0x00}, {0x00, static_cast<std::uint8_t>(bytes.size())}));
  std::vector<std::uint8_t> miso = {0x00};
  miso.insert(miso.end(), bytes.begin(), bytes.end());
  transactions.push_back(Window(std::vector<std::uint8_t>(miso.size(), 0x00), miso));
  transactions.back().front().mosi = 0x7F;
  transactions.push_back(Window({0x5C, 0x00}, {0x00, 0x00}));
}

// Hand-made: an ISO15693 tag found by inventory, then its blocks 0 to 4 read (the CC and a Text
// record "Hi!"). The "tag" records hold the tag with its memory and record, in text and JSON,
// and none come without both data lines.
TEST(RadioExport, TagRecordsHoldTheTagsMemoryAndNdef) {
  Transactions transactions = {Window({0x01, 0x02})};
  const auto exchange = [&](std::vector<std::uint8_t> request,
                            const std::vector<std::uint8_t>& answer) {
    std::vector<std::uint8_t> mosi = {0x8F, 0x91, 0x3D, 0x00,
                                      static_cast<std::uint8_t>(request.size() << 4)};
    mosi.insert(mosi.end(), request.begin(), request.end());
    transactions.push_back(Window(mosi));
    transactions.push_back(Window({0x6C, 0x00, 0x00}, {0x00, 0x80, 0x00}));
    transactions.push_back(Window({0x8F}));
    transactions.push_back(Window({0x6C, 0x00, 0x00}, {0x00, 0x40, 0x00}));
    AddDrain(transactions, answer);
  };
  exchange({0x26, 0x01, 0x00}, {0x00, 0x00, 0x3A, 0x9B, 0x2F, 0x66, 0x08, 0x01, 0x04, 0xE0});
  exchange({0x22, 0x23, 0x3A, 0x9B, 0x2F, 0x66, 0x08, 0x01, 0x04, 0xE0, 0x00, 0x04},
           {0x00, 0xE1, 0x40, 0x08, 0x01, 0x03, 0x0A, 0xD1, 0x01, 0x06, 0x54,
            0x02, 0x65, 0x6E, 0x48, 0x69, 0x21, 0xFE, 0x00, 0x00, 0x00});
  CapturedBus capture(transactions);
  ASSERT_TRUE(capture.captured);
  RecordQuery query;
  query.kind = "tag";
  const std::vector<Record> records = capture.results->GetRecords(query);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Text("protocol"), "ISO15693");
  EXPECT_EQ(records[0].Text("uid"), "E0:04:01:08:66:2F:9B:3A");
  EXPECT_NE(records[0].Text("text").find("Text (en): Hi!"), std::string::npos)
      << records[0].Text("text");
  const Json json = Json::parse(records[0].Text("json"));
  EXPECT_EQ(json["kind"], "tag");
  EXPECT_EQ(json["ndef"][0]["records"][0]["type_name"], "Text");
  capture.settings->miso_line = NO_CHANNEL;
  EXPECT_TRUE(capture.results->GetRecords(query).empty());
}

// The adapter's operations are the listing's, one for one, with the data bytes that the listing
// shows for each.

// The walk's operations, as the radio tracer is fed them, are the listing's, one for one, with the
// data bytes that the listing shows for each.
TEST(RadioExport, OneRadioOperationPerListingOperation) {
  Transactions transactions = SequenceGroup("linux:iso15693-inventory");
  const Transactions refill = SequenceGroup("linux:long-frame-fifo-refill");
  transactions.insert(transactions.end(), refill.begin(), refill.end());
  transactions.push_back({{0x41, 0x00}});  // a single read whose data byte never came
  CapturedBus capture(transactions);
  ASSERT_TRUE(capture.captured);

  const std::vector<KorvelRadio::SpiOperation> operations = WalkedOperations(capture);
  RecordQuery query;
  query.kind = "operation";
  const std::vector<Record> listed = capture.results->GetRecords(query);
  ASSERT_EQ(operations.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].Text("label") + " " + listed[i].Text("text"));
    const KorvelRadio::SpiOperation& operation = operations[i];
    EXPECT_EQ(operation.first_frame, listed[i].first_frame);
    EXPECT_EQ(operation.label, RadioLabel(listed[i].Text("label")));
    // The listing's bytes are the address byte and then the data bytes.
    std::string bytes;
    char byte[4];
    std::snprintf(
        byte, sizeof byte, "%02X",
        static_cast<unsigned>(capture.results->GetFrame(operation.first_frame).first_data));
    bytes += byte;
    for (const std::uint8_t value : operation.data) {
      std::snprintf(byte, sizeof byte, " %02X", value);
      bytes += byte;
    }
    EXPECT_EQ(bytes, listed[i].Text("bytes"));
    EXPECT_EQ(operation.last_frame, operation.first_frame + operation.data.size());
    EXPECT_EQ(operation.end_sample, capture.results->GetFrame(operation.last_frame).last_sample);
    EXPECT_LT(operation.start_sample, operation.end_sample);
    if (i > 0) {
      EXPECT_GT(operation.start_sample, operations[i - 1].end_sample);
    }
    EXPECT_EQ(operation.cut_short, i + 1 == listed.size());
  }
  EXPECT_EQ(operations.back().kind, KorvelRadio::OperationKind::REGISTER_READ);
  EXPECT_TRUE(operations.back().data.empty());
}

struct WalkedWordsCase {
  const char* name;
  U32 bits;
  std::vector<SpiWord> transaction;
  std::vector<std::uint8_t> data;  // the chip's bytes, as the radio reads them
  std::vector<U64> words;          // the words as the capture carried them
  std::vector<std::uint8_t> registers;
  bool fifo;
};

// The walk's one operation carries the chip's bytes for the radio and the whole words for the
// records, each byte's register, and whether the FIFO was touched; the records say the same.
TEST(RadioExport, TheWalkedOperationCarriesBytesWordsAndRegisters) {
  const WalkedWordsCase cases[] = {
      {"a single write at the chip's word length",
       8,
       {{0x09, 0}, {0x55, 0}},
       {0x55},
       {0x55},
       {0x09},
       false},
      {"a single write of 16-bit words",
       16,
       {{0x0009, 0}, {0x0155, 0}},
       {0x55},
       {0x155},
       {0x09},
       false},
      {"a continuous write over two registers",
       8,
       {{0x29, 0}, {0x01, 0}, {0x02, 0}},
       {0x01, 0x02},
       {0x01, 0x02},
       {0x09, 0x0A},
       false},
      {"a continuous FIFO write",
       8,
       {{0x3F, 0}, {0x01, 0}, {0x02, 0}},
       {0x01, 0x02},
       {0x01, 0x02},
       {0x1F, 0x1F},
       true},
      {"a single read", 8, {{0x4C, 0}, {0, 0x21}}, {0x21}, {0x21}, {0x0C}, false},
  };
  for (const WalkedWordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedBus capture({c.transaction}, SpiFormat{.bits_per_transfer = c.bits});
    ASSERT_TRUE(capture.captured);
    const std::vector<KorvelRadio::SpiOperation> operations = WalkedOperations(capture);
    ASSERT_EQ(operations.size(), 1u);
    const KorvelRadio::SpiOperation& operation = operations[0];
    EXPECT_EQ(operation.data, c.data);
    EXPECT_EQ(operation.words, c.words);
    EXPECT_EQ(operation.registers, c.registers);
    EXPECT_EQ(operation.fifo, c.fifo);
    EXPECT_EQ(operation.label, "0000");

    RecordQuery query;
    query.kind = "operation";
    const std::vector<Record> listed = capture.results->GetRecords(query);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Integers("data"), c.words);
    EXPECT_EQ(listed[0].Integers("registers"),
              std::vector<U64>(c.registers.begin(), c.registers.end()));
    EXPECT_EQ(listed[0].Boolean("fifo"), c.fifo);
  }
}

struct LabelCase {
  const char* name;
  std::string listing_label;
  std::string radio_label;
};

TEST(RadioExport, LabelsAsTheTraceNamesThem) {
  const LabelCase cases[] = {
      {"first transaction", "[0000] ", "0000"},
      {"five digits", "[10000] ", "10000"},
      {"a later operation of its transaction", "[    ] ", ""},
      {"nothing", "", ""},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RadioLabel(c.listing_label), c.radio_label);
  }
}

// The exports made from the listing's walk need both data lines: without one they write
// nothing, while the listing's own export becomes the frame list as before.
TEST(RadioExport, WithoutADataLineTheWalkExportsStayEmpty) {
  const Transactions transactions = SequenceGroup("linux:iso15693-inventory");
  // Exactly one line is missing in each round, since has_miso is set to the opposite of has_mosi.
  for (const bool has_mosi : {false, true}) {
    SCOPED_TRACE(has_mosi ? "no MISO" : "no MOSI");
    CapturedBus capture(transactions, SpiFormat{.has_mosi = has_mosi, .has_miso = !has_mosi});
    ASSERT_TRUE(capture.captured);
    for (const U32 id : {KorvelExports::RADIO_TRACE, KorvelExports::RADIO_TRACE_JSON_LINES,
                         KorvelExports::OPERATIONS_JSON_LINES}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(capture.Export(id), "");
    }
    // rfind with position 0 can match at the start alone, so this tests for a prefix: the header
    // of the frame list instead of the listing's.
    EXPECT_EQ(capture.Export(KorvelExports::LISTING).rfind("Time [s],Packet ID,MOSI,MISO\n", 0),
              0u);
  }
}

// A cancelled trace leaves its file empty (its last frames would be missing unseen); a cancelled
// operations export keeps the whole lines written until then, as the listing does.
TEST(RadioExport, CancelLeavesNoPartialTrace) {
  Transactions transactions;
  // The group is repeated to make the export long enough for 50 progress calls. With fewer the
  // cancel would never fire, and the check of calls below would fail.
  for (int round = 0; round < 20; ++round) {
    const Transactions group = SequenceGroup("linux:iso15693-inventory");
    transactions.insert(transactions.end(), group.begin(), group.end());
  }
  CapturedBus capture(transactions);
  ASSERT_TRUE(capture.captured);
  // Taken before any handler is set, so this is the uncancelled text that the cut one must be the
  // beginning of.
  const std::string whole_operations = capture.Export(KorvelExports::OPERATIONS_JSON_LINES);
  for (const U32 id : {KorvelExports::RADIO_TRACE, KorvelExports::RADIO_TRACE_JSON_LINES,
                       KorvelExports::OPERATIONS_JSON_LINES}) {
    SCOPED_TRACE(id);
    std::size_t calls = 0;
    // The handler asks for the cancel on its 50th call and on no other. The later check for
    // exactly 50 therefore also shows that the export stopped there and did not ask again.
    HostControl::SetExportProgressHandler(*capture.results,
                                          [&](U64, U64) { return ++calls == 50; });
    const std::string written = capture.Export(id);
    // The handler refers to calls, which ends with this round of the loop, so it is removed before
    // then.
    HostControl::SetExportProgressHandler(*capture.results, nullptr);
    EXPECT_EQ(calls, 50u);
    if (id == KorvelExports::OPERATIONS_JSON_LINES) {
      EXPECT_FALSE(written.empty());
      EXPECT_LT(written.size(), whole_operations.size());
      EXPECT_EQ(whole_operations.rfind(written, 0), 0u);
      EXPECT_EQ(written.back(), '\n');
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

// Running the new exports leaves the listing and the bubbles as they were.
TEST(RadioExport, ListingAndBubblesStayAsTheyWere) {
  CapturedBus capture(SequenceGroup("linux:iso15693-inventory"));
  ASSERT_TRUE(capture.captured);
  const std::string listing = capture.Export(KorvelExports::LISTING);
  Channel mosi = capture.settings->mosi_line;
  // Frame 12 on the MOSI channel is a sample of the bubbles: its strings are kept now and asked
  // for again after the exports.
  capture.results->GenerateBubbleText(12, mosi, DISPLAY_HEXADECIMAL);
  const std::vector<std::string> bubble = HostControl::GetResultStrings(*capture.results);
  for (const U32 id : {KorvelExports::RADIO_TRACE, KorvelExports::RADIO_TRACE_JSON_LINES,
                       KorvelExports::OPERATIONS_JSON_LINES}) {
    // The returned text is dropped; the call is made for what it might change in the results.
    capture.Export(id);
  }
  EXPECT_EQ(capture.Export(KorvelExports::LISTING), listing);
  capture.results->GenerateBubbleText(12, mosi, DISPLAY_HEXADECIMAL);
  EXPECT_EQ(HostControl::GetResultStrings(*capture.results), bubble);
}

// Operations that the JSON Lines must tell apart: a single access cut short by its
// transaction's end has no values and says so; a continuous write that walks its registers.
TEST(OperationsJsonLines, CutShortAndContinuousAccesses) {
  // The first transaction has just the address byte 41, a read of register 1. In the second, 29 is
  // the continuous bit 0x20 with register 9, so 01 goes to 0x09 and 3E to the next register, 0x0A.
  CapturedBus capture(Transactions{{{0x41, 0x00}}, {{0x29, 0x00}, {0x01, 0x00}, {0x3E, 0x00}}});
  ASSERT_TRUE(capture.captured);
  const std::vector<Json> lines = capture.ExportJsonLines(KorvelExports::OPERATIONS_JSON_LINES);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["operation"], "Read");
  EXPECT_EQ(lines[0]["register"]["number"], 1);
  EXPECT_EQ(lines[0]["register"]["name"], "ISO Control");
  EXPECT_EQ(lines[0]["values"], Json::array());
  EXPECT_EQ(lines[0]["cut_short"], true);
  // Both ends are inclusive frame numbers: the lone byte is frame 0 to 0, and the three bytes of
  // the next transaction are frames 1 to 3. The parentheses keep the macro from splitting the
  // braces at their commas.
  EXPECT_EQ(lines[0]["frames"], (Json{{"first", 0}, {"last", 0}}));

  EXPECT_EQ(lines[1]["label"], "0001");
  EXPECT_EQ(lines[1]["transaction"], 1);
  EXPECT_EQ(lines[1]["operation"], "WriteCont");
  EXPECT_EQ(lines[1]["bytes"], "29 01 3E");
  EXPECT_EQ(lines[1]["cut_short"], false);
  EXPECT_EQ(lines[1]["frames"], (Json{{"first", 1}, {"last", 3}}));
  ASSERT_EQ(lines[1]["values"].size(), 2u);
  EXPECT_EQ(lines[1]["values"][0]["register"]["number"], 0x09);
  EXPECT_EQ(lines[1]["values"][0]["value"], 0x01);
  EXPECT_EQ(lines[1]["values"][1]["register"]["number"], 0x0A);
  EXPECT_EQ(lines[1]["values"][1]["register"]["name"], "RX Special Setting");
  EXPECT_EQ(lines[1]["values"][1]["value"], 0x3E);
  EXPECT_FALSE(lines[1]["values"][1]["fields"].empty());
}

}  // namespace
