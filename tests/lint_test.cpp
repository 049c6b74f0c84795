// The firmware lint: the rule table against the rule sheet's list, one hand-made fixture per rule
// with exactly that mistake and its clean twin, the time rules without a sample rate, and the
// real traffic in the repository (the Linux driver's sequences, the TRF7970A captures decoded).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "radio/firmware_lint.h"
#include "radio/radio_tracer.h"
#include "support/paths.h"
#include "support/radio_operations.h"

namespace {

using namespace KorvelRadio;
using namespace TestRadio;

// 100 us between the builders' operations (1000 samples apart).
constexpr std::uint32_t SAMPLE_RATE = 10'000'000;
constexpr std::uint64_t SAMPLES_PER_US = SAMPLE_RATE / 1'000'000;
// Stands for "no operation marked". It is the largest size_t, so it cannot be mistaken for a real
// index, and the rule test refuses a fixture that still holds it.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// ---- Builders ------------------------------------------------------------------------------

// Operations as the listing has them, with pauses, chip-select windows of several operations,
// a measured clock, and the operation a fixture's finding is expected at.
class Fixture : public Ops {
 public:
  // The operations added from now on start `microseconds` later.
  void Wait(std::uint64_t microseconds) {
    // The pause is stored with the index of the next operation, so operations already added keep
    // their times. Wait(1000) stores 10000 samples. A pause with no operation after it changes
    // nothing.
    pauses.push_back({operations.size(), microseconds * SAMPLES_PER_US});
  }
  // The last `count` operations share one chip-select window (one listing label).
  void Window(std::size_t count) {
    // The first operation of the window keeps its label and the later ones lose theirs: with 12
    // operations and a count of 3, the loop clears 10 and 11 and leaves 9. The subtraction is
    // unsigned, so count must not be larger than the number of operations added so far.
    for (std::size_t i = operations.size() - count + 1; i < operations.size(); ++i) {
      operations[i].label.clear();
    }
  }
  // The next operation added is the one the finding must name.
  void Expect() { expected = operations.size(); }
  // The last operation's shortest SCLK period, in samples.
  void Clock(std::uint64_t period) {
    // Growing the list to the operation count fills the entries of earlier operations with default
    // clocks, so back() belongs to the last operation added. At least one operation must exist
    // before this call.
    clocks.resize(operations.size());
    clocks.back().shortest_period = period;
  }

  // Applies the pauses to a copy, so a fixture can be linted more than once and at different rates
  // without the shifts piling up. Order and count of the operations stay the same, which keeps
  // `expected` valid as an index into the result.
  std::vector<SpiOperation> Timed() const {
    std::vector<SpiOperation> timed = operations;
    for (const auto& [from, samples] : pauses) {
      // Pauses add up: an operation that comes after two of them is moved by both. Start and end
      // move together, so its length is kept.
      for (std::size_t i = from; i < timed.size(); ++i) {
        timed[i].start_sample += samples;
        timed[i].end_sample += samples;
      }
    }
    return timed;
  }

  // Runs a fresh engine over the timed operations in order. A rate of 0 stands for a capture whose
  // sample rate is unknown.
  std::vector<LintFinding> Lint(std::uint32_t sample_rate) const {
    FirmwareLint lint(sample_rate);
    const std::vector<SpiOperation> timed = Timed();
    for (std::size_t i = 0; i < timed.size(); ++i) {
      // The clock list ends at the last operation Clock() was called for, so later operations get
      // a default clock, which carries no measurement.
      lint.Feed(timed[i], i < clocks.size() ? clocks[i] : OperationClock{});
    }
    // Finish() must come before the findings are taken: a mistake that shows only because the
    // capture ends, such as an EOF still owed, is reported here.
    lint.Finish();
    return lint.TakeFindings();
  }

  // Index into the operations, not a label. The rule test compares it with the finding's operation
  // and takes the expected sample from the same place in Timed().
  std::size_t expected = NONE;

 private:
  // Index of the first operation that is moved, then the number of samples it is moved by.
  std::vector<std::pair<std::size_t, std::uint64_t>> pauses;
  std::vector<OperationClock> clocks;
};

// A transmit as the Linux driver sends it: Reset FIFO, the command, the TX length and the data
// in one window.
void Send(Fixture& f, std::uint8_t command, std::uint8_t length_1, std::uint8_t length_2,
          const Bytes& data) {
  // The length bytes hold the count of whole bytes shifted left by four: 00 30 is 3 bytes, 00 F0
  // is 15 and 0F 00 is 240. The caller keeps them in step with `data`, unless the difference is
  // the mistake.
  f.Transmit(command, length_1, length_2, data);
  f.Window(3);
}

// The same, with the finding expected at the window's FIFO write (the frame's bytes).
void SendExpectingLoad(Fixture& f, std::uint8_t command, std::uint8_t length_1,
                       std::uint8_t length_2, Bytes data) {
  // Adds the same three operations as Send(), written out one by one because Expect() has to fall
  // between the command and the write.
  f.Command(0x0F).Command(command);
  f.Expect();
  // The continuous write starts at 0x1D and moves on one register per byte: the two length bytes
  // go to 0x1D and 0x1E, and the data goes into the FIFO at 0x1F.
  Bytes prefix = {length_1, length_2};
  prefix.insert(prefix.end(), data.begin(), data.end());
  f.WriteCont(0x1D, std::move(prefix));
  f.Window(3);
}

// Three bytes, which is why the transmits of this frame carry the TX length 00 30.
const Bytes INVENTORY = Hex("26 01 00");
// Ten bytes, so a FIFO status read before it must say 0A. The last eight are the UID that the
// write below addresses.
const Bytes INVENTORY_ANSWER = Hex("00 00 3A 9B 2F 66 08 01 04 E0");
// Write Single Block, addressed, with the Option flag: flags 62, command 21, UID, block, data.
const Bytes WRITE_WITH_OPTION = Hex("62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF");

// The driver's reader set-up: software initialization, the erratum write of 0x18, the protocol,
// the modulator, the field on, then the field's guard time.
struct Setup {
  // The defaults describe a correct ISO15693 reader. A fixture overrides just the members its
  // mistake or its protocol needs.
  std::uint8_t iso_control = 0x02;  // ISO15693 26.48 kbps, one subcarrier, 1 of 4
  std::uint8_t modulator = 0x01;    // OOK
  std::uint8_t chip_status = 0x20;  // RF on
  // Time from the field coming on to the next operation. The default suits ISO15693; the fixtures
  // use 5000 for ISO14443A and 20000 for FeliCa.
  std::uint64_t guard_us = 1000;
  bool clear_target_level = true;
  std::uint8_t fifo_levels = 0x0F;
  // Puts the write of 0x07 ahead of ISO Control, whose write then replaces that preset. This order
  // is the mistake of preset-overwritten-by-iso-control.
  bool presets_before_iso_control = false;
};

// With the defaults this adds nine operations, 0 to 8, so the transmit that follows opens window
// [0009] and its TX-end IRQ is [000C]. The expected messages quote these labels, which are
// operation indices in hex: adding or removing an operation here changes many of them.
void ReaderSetup(Fixture& f, const Setup& s = {}) {
  f.Command(0x03).Command(0x00);
  if (s.clear_target_level) f.Write(0x18, {0x00});
  f.Write(0x14, {s.fifo_levels});
  if (s.presets_before_iso_control) f.Write(0x07, {0x15});
  f.Write(0x01, {s.iso_control});
  if (!s.presets_before_iso_control) f.Write(0x07, {0x15});
  f.Write(0x09, {s.modulator});
  f.Write(0x00, {s.chip_status});
  // The pause must follow the write that turns the field on, as it delays just what is added after
  // it.
  f.Wait(s.guard_us);
  f.Irq(0x00);  // the driver clears a spurious interrupt before its first frame
}

// An ISO15693 inventory and its answer, as the driver exchanges them.
void Inventory(Fixture& f) {
  // Adds nine operations, the last three from Drain(): FIFO status, FIFO read, FIFO status. After
  // ReaderSetup() they are 9 to 17, which puts the FIFO read at [0010]. No Reset FIFO follows the
  // read, and the fixture for a second transmit without one relies on that.
  Send(f, 0x91, 0x00, 0x30, INVENTORY);
  f.Irq(0x80);
  f.Command(0x0F);
  f.Irq(0x40);
  f.Drain(INVENTORY_ANSWER);
}

Bytes Filler(std::size_t count) {
  Bytes bytes;
  // The values wrap at 256: 3, 10, 17 and so on. As 7 is odd, no value repeats within 256 bytes,
  // so a shifted or repeated piece of a frame would differ from the right one.
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return bytes;
}

// ---- The table against the rule sheet --------------------------------------------------------

// The rule ids as firmware-rules.md lists them, in its order, typed from the sheet.
const char* const SHEET_IDS[] = {
    "fifo-read-past-count",
    "fifo-read-before-rx-irq",
    "fifo-reset-missing-after-tx",
    "tx-irq-serviced-late",
    "rx-fifo-overflow",
    "tx-length-missing",
    "tx-length-mismatch",
    "fifo-overfill",
    "fifo-reset-missing-before-tx",
    "command-during-tx",
    "cs-released-mid-fifo-write",
    "tx-with-rf-off",
    "tx-before-field-settled",
    "modulation-mismatch",
    "eof-missing-after-option-write",
    "eof-too-early-after-option-write",
    "irq-read-without-dummy",
    "write-read-only-register",
    "reserved-bits-set",
    "reader-mode-without-0x18-clear",
    "iso-control-during-exchange",
    "preset-overwritten-by-iso-control",
    "spi-clock-over-limit",
    "irq-status-polling",
};

// Order matters here as well as content: each table row is compared with the sheet's id at the
// same place, so a rule that is added must go to the same position in both.
TEST(FirmwareRules, TableFollowsTheRuleSheet) {
  const std::span<const FirmwareRule> rules = FirmwareRules();
  // Stops the test when the sizes differ, since the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(rules.size(), std::size(SHEET_IDS));
  std::set<std::string> seen;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(SHEET_IDS[i]);
    EXPECT_STREQ(rules[i].id, SHEET_IDS[i]);
    EXPECT_TRUE(seen.insert(rules[i].id).second) << "id used twice";
    // Compares addresses: looking a rule up by its enumerator must lead to this very row, which
    // catches an enum whose order has drifted from the table's.
    EXPECT_EQ(&RuleOf(rules[i].rule), &rules[i]);
    EXPECT_NE(std::string(rules[i].summary), "");
    EXPECT_NE(std::string(rules[i].reference), "");
  }
}

// Severity, reader mode and the DOUBTFUL marks as the sheet gives them.
TEST(FirmwareRules, SeverityAndMarksFollowTheRuleSheet) {
  const struct {
    const char* id;
    LintSeverity severity;
    bool reader_mode;
    bool doubtful;
  } cases[] = {
      {"fifo-read-past-count", LintSeverity::ERROR, false, false},
      {"fifo-read-before-rx-irq", LintSeverity::ERROR, false, false},
      {"fifo-reset-missing-after-tx", LintSeverity::ERROR, false, false},
      {"tx-irq-serviced-late", LintSeverity::WARNING, false, false},
      {"rx-fifo-overflow", LintSeverity::ERROR, false, true},
      {"tx-length-missing", LintSeverity::ERROR, false, true},
      {"tx-length-mismatch", LintSeverity::ERROR, false, false},
      {"fifo-overfill", LintSeverity::ERROR, false, false},
      {"fifo-reset-missing-before-tx", LintSeverity::ERROR, false, false},
      {"command-during-tx", LintSeverity::ERROR, false, false},
      {"cs-released-mid-fifo-write", LintSeverity::ERROR, false, false},
      {"tx-with-rf-off", LintSeverity::ERROR, true, true},
      {"tx-before-field-settled", LintSeverity::WARNING, true, false},
      {"modulation-mismatch", LintSeverity::ERROR, true, false},
      {"eof-missing-after-option-write", LintSeverity::ERROR, true, false},
      {"eof-too-early-after-option-write", LintSeverity::WARNING, true, true},
      {"irq-read-without-dummy", LintSeverity::WARNING, false, true},
      {"write-read-only-register", LintSeverity::WARNING, false, true},
      {"reserved-bits-set", LintSeverity::WARNING, false, true},
      {"reader-mode-without-0x18-clear", LintSeverity::WARNING, true, true},
      {"iso-control-during-exchange", LintSeverity::ERROR, true, false},
      {"preset-overwritten-by-iso-control", LintSeverity::WARNING, false, false},
      {"spi-clock-over-limit", LintSeverity::WARNING, false, true},
      {"irq-status-polling", LintSeverity::WARNING, false, false},
  };
  const std::span<const FirmwareRule> rules = FirmwareRules();
  ASSERT_EQ(rules.size(), std::size(cases));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    // Checked before the other columns, so a row out of place shows up as a wrong id and not just
    // as a puzzling severity.
    EXPECT_STREQ(rules[i].id, cases[i].id);
    // Compared by name so that a failure prints words.
    EXPECT_STREQ(SeverityName(rules[i].severity), SeverityName(cases[i].severity));
    EXPECT_EQ(rules[i].reader_mode, cases[i].reader_mode);
    // The table holds the reason for the doubt as text, with null for a rule that has none. Just
    // its presence is compared here.
    EXPECT_EQ(rules[i].doubt != nullptr, cases[i].doubtful);
  }
}

// ---- One fixture per rule --------------------------------------------------------------------

// Each fixture is hand-made: `build(f, true)` holds exactly one mistake, `build(f, false)` is
// the same exchange done right. The finding is expected at the operation marked by Expect().
struct RuleCase {
  // Shown by SCOPED_TRACE, as several cases can share one rule id.
  const char* name;
  const char* rule;
  // A plain function pointer, so the lambdas below cannot capture anything. One body builds both
  // twins, which keeps them the same apart from what `mistake` switches.
  void (*build)(Fixture& f, bool mistake);
  std::string message_part;  // the numbers of this capture in the message
  // Belongs to this finding, not to the rule. tx-length-missing is marked doubtful in the table,
  // yet its finding is certain when no length was written at all and doubtful when one was written
  // before the command.
  bool doubtful;
  // The direction follows the data concerned: a FIFO read is tag-to-reader in reader mode but
  // reader-to-tag in card emulation, where the chip hears the reader.
  const char* frame;  // the direction of the frame it concerns, or "" for none
};

const RuleCase RULE_CASES[] = {
    // Reading received data
    {"FIFO read past the FIFO status count", "fifo-read-past-count",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       // The status says 3 bytes. Reading 6 goes 6 - 3 = 3 past it, and the twin reads exactly 3.
       f.Read(0x1C, 0x03);
       f.Expect();
       f.ReadCont(0x1F, mistake ? Hex("00 11 22 33 44 55") : Hex("00 11 22"));
       f.Read(0x1C, 0x00);
     },
     "FIFO status at [000F] said 3 bytes, 6 were read: the last 3 never came over the air", false,
     "tag-to-reader"},
    {"second FIFO read past what the status left", "fifo-read-past-count",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Read(0x1C, 0x0A);
       // No status is read between the two FIFO reads, so the count has to carry over: 10 - 8
       // leaves 2. The next read takes 4 in the mistake and 2 in the twin.
       f.ReadCont(0x1F, Filler(8));
       f.Expect();
       f.ReadCont(0x1F, Filler(mistake ? 4 : 2));
       f.Read(0x1C, 0x00);
     },
     "said 10 bytes, 12 were read (8 before this read): the last 2 never came over the air", false,
     "tag-to-reader"},
    {"FIFO drained with no RX IRQ read", "fifo-read-before-rx-irq",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       if (!mistake) f.Irq(0x40);
       f.Read(0x1C, 0x0A);
       // The finding is placed at the FIFO read, as reading the status alone does no harm.
       f.Expect();
       f.ReadCont(0x1F, INVENTORY_ANSWER);
       f.Read(0x1C, 0x00);
     },
     "FIFO read of 10 bytes after the Transmission with CRC at [0009]", false, "tag-to-reader"},
    {"no Reset FIFO between IRQ 80 and the answer", "fifo-reset-missing-after-tx",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       // Without this command the RX IRQ moves up from operation 14 to 13, hence [000D] in the
       // message. The finding is expected at the FIFO read that follows.
       if (!mistake) f.Command(0x0F);
       f.Irq(0x40);
       f.Read(0x1C, 0x0A);
       f.Expect();
       f.ReadCont(0x1F, INVENTORY_ANSWER);
       f.Read(0x1C, 0x00);
     },
     "IRQ status 80 at [000C] (TX end), then the answer's RX IRQ at [000D]", false,
     "tag-to-reader"},
    {"card emulation: no Reset FIFO after IRQ 84", "fifo-reset-missing-after-tx",
     [](Fixture& f, bool mistake) {
       // The card-emulation set-up is shorter than ReaderSetup(), so the transmit opens at [000A]
       // and its TX end is [000D]. Register 0x18 is left alone without a finding, because the rule
       // about it applies to reader mode.
       f.Command(0x03).Command(0x00).Write(0x01, {0x24}).Write(0x09, {0x01});
       f.Write(0x00, {0x20}).Command(0x17);
       f.Irq(0x40);
       f.Drain({0x26});
       Send(f, 0x90, 0x00, 0x20, Hex("44 00"));
       f.Irq(0x84);
       if (!mistake) f.Command(0x0F);
       f.Irq(0x40);
       f.Read(0x1C, 0x02);
       f.Expect();
       f.ReadCont(0x1F, Hex("93 20"));
       f.Read(0x1C, 0x00);
     },
     "IRQ status 84 at [000D] (TX end), then the answer's RX IRQ at [000E]", false,
     "reader-to-tag"},
    {"TX-end IRQ read as C0", "tx-irq-serviced-late",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Expect();
       // C0 is 80 and 40 together: TX end and the answer's RX came in one status read, so the
       // firmware had no chance to reset the FIFO between them. The Reset FIFO that is absent here
       // must not be reported as a second finding.
       if (mistake) {
         f.Irq(0xC0);
       } else {
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x40);
       }
       f.Drain(INVENTORY_ANSWER);
     },
     "IRQ status C0 after the Transmission with CRC at [0009] (200.000us after it)", false,
     "reader-to-tag"},
    {"FIFO status with its overflow bit", "rx-fifo-overflow",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x60);
       f.Expect();
       // FF is the overflow bit plus a count of 127, and 7F is the same count without it. Both
       // twins then read 127 bytes, so the bit is the one difference.
       f.Read(0x1C, mistake ? 0xFF : 0x7F);
       f.ReadCont(0x1F, Filler(127));
       f.Irq(0x40);
       f.Read(0x1C, 0x00);
     },
     "FIFO status FF has its overflow bit (7) set, 127 bytes counted", true, "tag-to-reader"},
    // Transmitting
    {"FIFO data with no TX length after the command", "tx-length-missing",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       f.Command(0x0F).Command(0x11);
       f.Expect();
       if (mistake) {
         // Starting at 0x1F puts the data straight into the FIFO and passes over the length
         // registers. The twin starts at 0x1D and sends the length first.
         f.WriteCont(0x1F, INVENTORY);
       } else {
         f.WriteCont(0x1D, Hex("00 30 26 01 00"));
       }
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "Transmission with CRC at [0009], then FIFO data with no TX length", false, "reader-to-tag"},
    {"TX length written before the command only", "tx-length-missing",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       // The length comes one operation before the window, so the lint has seen one but not after
       // the command. That is why this finding is doubtful while the one above is not.
       if (mistake) f.WriteCont(0x1D, {0x00, 0x30});
       f.Command(0x0F).Command(0x11);
       f.Expect();
       if (mistake) {
         f.WriteCont(0x1F, INVENTORY);
       } else {
         f.WriteCont(0x1D, Hex("00 30 26 01 00"));
       }
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "(00 30 from before the command) (doubtful: whether a TX length written before", true,
     "reader-to-tag"},
    {"one FIFO byte more than the TX length", "tx-length-mismatch",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       // 00 30 stands for 3 bytes, so the fourth byte loaded, AA, is left over. The excess is
       // known as soon as it is written, so the finding is at the write.
       SendExpectingLoad(f, 0x91, 0x00, 0x30, mistake ? Hex("26 01 00 AA") : INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "TX length 00 30 says 3 bytes, 4 were loaded for the frame of [0009]: the last 1 byte is "
     "not sent",
     false, "reader-to-tag"},
    {"fewer FIFO bytes than the TX length", "tx-length-mismatch",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, mistake ? 0x50 : 0x30, INVENTORY);
       // Too few bytes cannot be judged at the write, because a refill may still follow. The
       // finding is due at the TX-end IRQ, when 3 of the 5 bytes have been loaded.
       f.Expect();
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "TX length 00 50 says 5 bytes, only 3 were loaded", false, "reader-to-tag"},
    {"128 bytes in the first FIFO load", "fifo-overfill",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f, {.iso_control = 0x08, .guard_us = 5000});
       const Bytes frame = Filler(200);
       // The FIFO takes 127 bytes, so 128 is the smallest overfill. The total stays at 200 (0C 80)
       // in both twins, as the refill brings the rest.
       const std::size_t first = mistake ? 128 : 127;
       SendExpectingLoad(f, 0x91, 0x0C, 0x80, Bytes(frame.begin(), frame.begin() + first));
       f.Irq(0xA0);
       // 1F says 31 bytes are still queued, which leaves room for 96. The refill of 72 or 73 bytes
       // fits, so the first load is the sole mistake.
       f.Read(0x1C, 0x1F);
       f.WriteCont(0x1F, Bytes(frame.begin() + first, frame.end()));
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(Hex("02 90 00"));
     },
     "128 FIFO bytes written in one Slave Select window", false, "reader-to-tag"},
    {"refill past the room the FIFO status left", "fifo-overfill",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f, {.iso_control = 0x08, .guard_us = 5000});
       const Bytes frame = Filler(240);
       Send(f, 0x91, 0x0F, 0x00, Bytes(frame.begin(), frame.begin() + 127));
       f.Irq(0xA0);
       // Room is 127 minus the count in the status: 30 (48 bytes) leaves 79, too little for the
       // refill of 100, while 10 (16 bytes) leaves 111.
       f.Read(0x1C, mistake ? 0x30 : 0x10);
       f.Expect();
       f.WriteCont(0x1F, Bytes(frame.begin() + 127, frame.begin() + 227));
       // A0 reports the FIFO level while the frame is still going out. The TX end is the plain 80
       // further down, after the last 13 bytes (127 + 100 + 13 = 240).
       f.Irq(0xA0);
       f.Read(0x1C, 0x20);
       f.WriteCont(0x1F, Bytes(frame.begin() + 227, frame.end()));
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(Hex("02 90 00"));
     },
     "refill of 100 bytes when the FIFO status said 48 bytes were queued: room for 79", false,
     "reader-to-tag"},
    {"second transmit with no Reset FIFO before it", "fifo-reset-missing-before-tx",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Inventory(f);
       if (!mistake) f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       // The mistake has no Reset FIFO, so its window is one operation shorter. A count of 3 would
       // pull the inventory's last status read into it.
       f.Window(mistake ? 2 : 3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x01);
     },
     "Transmission with CRC with a FIFO read at [0010] since the last Reset FIFO", false,
     "reader-to-tag"},
    {"Reset FIFO before the TX-end IRQ", "command-during-tx",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       if (mistake) {
         f.Expect();
         // This is operation 12, two after the command at 10, hence 200 us in the message. Whether
         // it comes too soon depends on time, so the rule is silent without a sample rate.
         f.Command(0x0F);
         f.Irq(0x80);
       } else {
         f.Irq(0x80);
         f.Command(0x0F);
       }
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "direct command 8F 200.000us after the Transmission with CRC at [0009]", false,
     "reader-to-tag"},
    {"prefix and data in two windows", "cs-released-mid-fifo-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       f.Command(0x0F).Command(0x11);
       if (mistake) {
         // Just the length goes out before the window closes, so 0 of the 3 bytes are in the FIFO.
         f.WriteCont(0x1D, {0x00, 0x30});
         f.Window(3);
         f.Expect();
         // In a new window the chip takes the first byte as an address byte: 26 is 0010 0110,
         // which means write, continuous, register 0x06. The two other bytes become its values.
         f.WriteCont(0x06, {0x01, 0x00});  // the frame's bytes 26 01 00, read as an address
         // The frame is broken at this point, so the exchange with the answer is left to the twin.
         return;
       }
       f.WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "had 0 of its 3 bytes in the FIFO when Slave Select went high; this window starts with a "
     "write of register 0x06",
     false, "reader-to-tag"},
    {"refill split over two windows", "cs-released-mid-fifo-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f, {.iso_control = 0x08, .guard_us = 5000});
       const Bytes frame = Filler(240);
       Send(f, 0x91, 0x0F, 0x00, Bytes(frame.begin(), frame.begin() + 127));
       f.Irq(0xA0);
       f.Read(0x1C, 0x10);
       if (mistake) {
         // 127 + 50 = 177 of the 240 bytes are in the FIFO when this window closes.
         f.WriteCont(0x1F, Bytes(frame.begin() + 127, frame.begin() + 177));
         f.Expect();
         f.Write(0x12, {0x34});  // the next frame bytes, read as an address and its value
         return;
       }
       // The rest of the refill in a window of its own, opened with 3F again.
       f.WriteCont(0x1F, Bytes(frame.begin() + 127, frame.begin() + 177));
       // Splitting a refill is allowed if the new window addresses the FIFO again. Both parts come
       // to 100 bytes, within the 111 that the status of 16 leaves.
       f.WriteCont(0x1F, Bytes(frame.begin() + 177, frame.begin() + 227));
       f.Irq(0xA0);
       f.Read(0x1C, 0x20);
       f.WriteCont(0x1F, Bytes(frame.begin() + 227, frame.end()));
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(Hex("02 90 00"));
     },
     "had 177 of its 240 bytes in the FIFO when Slave Select went high; this window starts "
     "with a write of register 0x12",
     false, "reader-to-tag"},
    {"transmit with the field off", "tx-with-rf-off",
     [](Fixture& f, bool mistake) {
       // The cast is needed: the conditional gives an int that is not a constant, and brace
       // initialization does not allow narrowing it to a byte.
       ReaderSetup(f, {.chip_status = static_cast<std::uint8_t>(mistake ? 0x00 : 0x20)});
       f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       // No answer follows in either twin, so the two differ in the field alone.
       f.Irq(0x80);
       f.Command(0x0F);
     },
     "Transmission with CRC with the RF field off (0x00 = 00 at [0007])", true, "reader-to-tag"},
    {"first transmit too soon after the field came on", "tx-before-field-settled",
     [](Fixture& f, bool mistake) {
       // Without the guard, what remains is the builders' own spacing, 250 us by the message and
       // short of 1 ms. With it the pause alone covers the 1 ms.
       ReaderSetup(f, {.guard_us = mistake ? 0u : 1000u});
       f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "first transmit 250.000us after the RF field came on at [0007]; ISO15693 needs 1 ms", false,
     "reader-to-tag"},
    {"ISO14443A with 10 % ASK", "modulation-mismatch",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f, {.iso_control = 0x88,
                       .modulator = static_cast<std::uint8_t>(mistake ? 0x00 : 0x01),
                       .guard_us = 5000});
       f.Command(0x0F);
       f.Expect();
       // 00 0F is a short frame: no whole bytes, and one broken byte of 7 bits that is still
       // loaded as one FIFO byte. This is the REQA, sent without CRC.
       f.Command(0x10).WriteCont(0x1D, Hex("00 0F 26"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(Hex("44 00"));
     },
     "Transmission without CRC in ISO14443A, RX 106 kbps with modulator depth 00", false,
     "reader-to-tag"},
    {"write with the Option flag and no EOF", "eof-missing-after-option-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0xF0, WRITE_WITH_OPTION);
       f.Irq(0x80);
       f.Command(0x0F);
       // 20 ms give the tag time to write the block. Both twins wait, so the mistake is the absent
       // EOF and not the timing.
       f.Wait(20000);
       if (!mistake) {
         f.Command(0x14);
         f.Irq(0x40);
         f.Drain({0x00});
       }
       f.Command(0x0F);
       // The EOF could still come until another frame is sent, so the finding is placed at the
       // next transmit command and not at the write.
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
     },
     "ISO15693 command 21 with the Option flag sent at [0009], TX end at [000C], then the "
     "next transmit came with no EOF (94)",
     false, "reader-to-tag"},
    {"EOF 2 ms after the write's TX end", "eof-too-early-after-option-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0xF0, WRITE_WITH_OPTION);
       f.Irq(0x80);
       f.Command(0x0F);
       // The EOF is operation 14 and the TX-end IRQ operation 12. Their 200 us plus this pause of
       // 2000 us make the 2.200 ms in the message.
       f.Wait(mistake ? 2000 : 20000);
       f.Expect();
       f.Command(0x14);
       f.Irq(0x40);
       f.Drain({0x00});
     },
     "EOF (94) 2.200ms after the TX-end IRQ at [000C]", true, "reader-to-tag"},
    {"capture ends waiting for the EOF", "eof-missing-after-option-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0xF0, WRITE_WITH_OPTION);
       f.Irq(0x80);
       // Marks the last operation of the mistake. Nothing comes after it that could carry the
       // finding, so the end of the capture is reported there.
       f.Expect();
       f.Command(0x0F);
       if (!mistake) {
         f.Wait(20000);
         f.Command(0x14);
         f.Irq(0x40);
         f.Drain({0x00});
       }
     },
     "TX end at [000C], then the capture ends with no EOF (94)", false, "reader-to-tag"},
    {"field switched off waiting for the EOF", "eof-missing-after-option-write",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0xF0, WRITE_WITH_OPTION);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Wait(20000);
       if (!mistake) {
         f.Command(0x14);
         f.Irq(0x40);
         f.Drain({0x00});
       }
       // Switching the field off also ends the wait for an EOF, as the tag loses its power, so
       // this write carries the finding.
       f.Expect();
       f.Write(0x00, {0x00});
     },
     "then the RF field was switched off with no EOF (94)", false, "reader-to-tag"},
    // Registers and interrupts
    {"IRQ status read with a single read", "irq-read-without-dummy",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Expect();
       if (mistake) {
         // Reads one byte with no dummy after it. Irq() in the twin is the form the rule accepts.
         f.Read(0x0C, 0x80);
       } else {
         f.Irq(0x80);
       }
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "IRQ status 80 read with a single read (4C)", true, ""},
    {"IRQ status read as 6C with one clock byte", "irq-read-without-dummy",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Expect();
       // The continuous read alone is not enough: the second byte clocked is the dummy, so a read
       // of one byte is reported just like the single read.
       f.ReadCont(0x0C, mistake ? Bytes{0x80} : Bytes{0x80, 0x00});
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "IRQ status 80 read with a continuous read (6C) with one clock byte", true, ""},
    {"IRQ status written to clear it", "write-read-only-register",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Inventory(f);
       f.Expect();
       if (mistake) {
         f.Write(0x0C, {0x00});
       } else {
         f.Irq(0x00);
       }
     },
     "write of the read-only 0x0C (IRQ status) = 00", false, ""},
    {"FIFO status written", "write-read-only-register",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Inventory(f);
       f.Expect();
       if (mistake) {
         f.Write(0x1C, {0x00});
       } else {
         f.Command(0x0F);
       }
     },
     "write of the read-only 0x1C (FIFO status) = 00", true, ""},
    {"continuous write running over IRQ status", "write-read-only-register",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       f.Expect();
       // The address moves up by one per byte: 3C goes to 0x0A, 01 to 0x0B and a third byte would
       // land on 0x0C. The rule must look at every register a continuous write reaches, not just
       // at the first.
       f.WriteCont(0x0A, mistake ? Hex("3C 01 00") : Hex("3C 01"));
       Inventory(f);
     },
     "write of the read-only 0x0C (IRQ status) = 00", false, ""},
    {"reserved bits of the FIFO IRQ levels", "reserved-bits-set",
     [](Fixture& f, bool mistake) {
       // The set-up is written out because Expect() has to stand in the middle of it, before the
       // write of 0x14.
       f.Command(0x03).Command(0x00).Write(0x18, {0x00});
       f.Expect();
       // 1F has bit 4 set, one of the reserved bits 7 to 4. 0F keeps to the low four bits.
       f.Write(0x14, {static_cast<std::uint8_t>(mistake ? 0x1F : 0x0F)});
       f.Write(0x01, {0x02}).Write(0x07, {0x15}).Write(0x09, {0x01}).Write(0x00, {0x20});
       f.Wait(1000);
       Inventory(f);
     },
     "0x14 = 1F sets bits 7..4", true, ""},
    {"undefined reader code in ISO Control", "reserved-bits-set",
     [](Fixture& f, bool mistake) {
       f.Command(0x03).Command(0x00).Write(0x18, {0x00}).Write(0x14, {0x0F});
       f.Expect();
       // The fixture ends here: the finding depends on the written value alone and needs no
       // transmit.
       f.Write(0x01, {static_cast<std::uint8_t>(mistake ? 0x12 : 0x02)});
     },
     "0x01 = 12 selects reader code 12, which the chip does not define", true, ""},
    {"write to the reserved register 0x15", "reserved-bits-set",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       f.Expect();
       if (mistake) {
         f.Write(0x15, {0x00});
       } else {
         f.Write(0x16, {0x00});
       }
       Inventory(f);
     },
     "0x15 = 00 written, a reserved register", true, ""},
    {"reader transmit with 0x18 not cleared", "reader-mode-without-0x18-clear",
     [](Fixture& f, bool mistake) {
       // Leaves out the write of 0x18, so the set-up has eight operations. The message names the
       // software initialization at [0000], since which the register was not cleared.
       ReaderSetup(f, {.clear_target_level = !mistake});
       f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "first reader transmit after Software Initialization (83) at [0000]", true, "reader-to-tag"},
    {"reader transmit with 0x18 left at a target level", "reader-mode-without-0x18-clear",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Inventory(f);
       // The inventory before this has already passed the check, so the rule must become active
       // again when 0x18 gets a value other than 00. This is operation 18, hence [0012].
       f.Write(0x18, {0x07});
       if (!mistake) f.Write(0x18, {0x00});
       f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
     },
     "first reader transmit after 0x18 was written 07 at [0012]", true, "reader-to-tag"},
    {"ISO Control written while the answer is due", "iso-control-during-exchange",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       f.Irq(0x80);
       f.Command(0x0F);
       // The write itself is [000E], but the finding is expected at the RX IRQ after it, which
       // shows that an answer was under way. The twin makes the same write once the answer is
       // drained.
       if (mistake) f.Write(0x01, {0x00});
       f.Expect();
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
       if (!mistake) f.Write(0x01, {0x00});
     },
     "ISO Control written 02 -> 00 at [000E], after the TX-end IRQ at [000C]", false,
     "tag-to-reader"},
    {"RX no-response wait written before ISO Control", "preset-overwritten-by-iso-control",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f, {.presets_before_iso_control = mistake});
       f.Command(0x0F);
       // The finding waits for the first transmit, because until then the firmware could still
       // write the preset again.
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "0x07 (RX no-response wait) written at [0004], then ISO Control at [0005]", false,
     "reader-to-tag"},
    {"RX wait time written before ISO Control", "preset-overwritten-by-iso-control",
     [](Fixture& f, bool mistake) {
       f.Command(0x03).Command(0x00).Write(0x18, {0x00}).Write(0x14, {0x0F});
       // Operation 4, with ISO Control right after it as operation 5: the labels in the message.
       // The same mistake as above with the other preset register.
       if (mistake) f.Write(0x08, {0x1F});
       f.Write(0x01, {0x02});
       if (!mistake) f.Write(0x08, {0x1F});
       f.Write(0x09, {0x01}).Write(0x00, {0x20});
       f.Wait(1000);
       f.Command(0x0F);
       f.Expect();
       f.Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
     },
     "0x08 (RX wait time) written at [0004], then ISO Control at [0005]", false, "reader-to-tag"},
    // Bus and timing
    {"SCLK at 5 MHz in one transaction", "spi-clock-over-limit",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       f.Clock(5);  // 2 MHz: the limit itself
       f.Command(0x0F).Command(0x11);
       f.Expect();
       f.WriteCont(0x1D, Hex("00 30 26 01 00"));
       // Clock() sets the last operation added, so it has to follow the write. At 10 MHz a period
       // of 2 samples is 200 ns, or 5 MHz, and 5 samples are 500 ns, or 2 MHz.
       f.Clock(mistake ? 2 : 5);
       f.Window(3);
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "SCLK period of 2 samples (200.000ns, about 5.000 MHz)", true, ""},
    {"IRQ status polled in a loop", "irq-status-polling",
     [](Fixture& f, bool mistake) {
       ReaderSetup(f);
       Send(f, 0x91, 0x00, 0x30, INVENTORY);
       for (int i = 0; i < 4; ++i) {
         // The twin's reads come 1.1 ms apart, over the 1 ms limit. The mistake keeps the 100 us
         // between operations, so its four reads span 300 us.
         if (!mistake) f.Wait(1000);
         // The finding is due at the fourth read of 00, where the run is long enough. It must come
         // once, at that read.
         if (i == 3) f.Expect();
         f.Irq(0x00);
       }
       f.Irq(0x80);
       f.Command(0x0F);
       f.Irq(0x40);
       f.Drain(INVENTORY_ANSWER);
     },
     "4 IRQ status reads of 00 in a row, less than 1 ms apart, over 300.000us", false, ""},
};

// Gives an empty string for no findings. Tests compare it with "" so that a failure prints the
// rule, place and message of each finding instead of a bare count.
std::string Listed(const std::vector<LintFinding>& findings) {
  std::string text;
  for (const LintFinding& finding : findings) {
    text += std::string("\n  ") + RuleOf(finding.rule).id + " at " +
            std::to_string(finding.operation) + ": " + finding.message;
  }
  return text;
}

// The empty string for a finding with no frame matches the "" in RuleCase::frame. `trace` must be
// the one the finding was linked to, since finding.frame is an index into it.
const char* FrameDirection(const LintFinding& finding, const std::vector<TraceEntry>& trace) {
  if (finding.frame == LintFinding::NO_FRAME) return "";
  return DirectionName(trace[finding.frame].frame.direction);
}

// Builds both twins of every case. The mistake must give exactly one finding, of the case's rule
// and at the marked operation, and the clean twin none. At the end each rule in the table must
// have been covered by a case.
TEST(FirmwareLint, EachRuleFindsItsMistakeAndNotItsCleanTwin) {
  std::set<std::string> covered;
  for (const RuleCase& c : RULE_CASES) {
    SCOPED_TRACE(c.name);
    covered.insert(c.rule);

    Fixture mistake;
    c.build(mistake, true);
    // Without this, a fixture that forgot Expect() would index Timed() with NONE further down.
    ASSERT_NE(mistake.expected, NONE) << "the fixture marks no operation";
    std::vector<LintFinding> findings = mistake.Lint(SAMPLE_RATE);
    std::size_t of_rule = 0;
    for (LintFinding& finding : findings) {
      // An error from another rule is reported here with the full list. Lesser findings of other
      // rules are caught by the size check after the loop.
      if (RuleOf(finding.rule).id != std::string(c.rule)) {
        EXPECT_NE(finding.severity, LintSeverity::ERROR) << Listed(findings);
        continue;
      }
      ++of_rule;
      EXPECT_EQ(finding.operation, mistake.expected) << Listed(findings);
      // The pauses must be in the sample too, so it is taken from the timed operations and not
      // from the builder's own list.
      EXPECT_EQ(finding.sample, mistake.Timed()[mistake.expected].start_sample);
      EXPECT_NE(finding.message.find(c.message_part), std::string::npos) << finding.message;
      EXPECT_EQ(finding.doubtful, c.doubtful);
      // The flag and the text must agree: a doubtful finding says why in its message, and a
      // certain one carries no such note.
      EXPECT_EQ(finding.message.find("(doubtful: ") != std::string::npos, c.doubtful);
      EXPECT_EQ(finding.severity, RuleOf(finding.rule).severity);
      EXPECT_LE(finding.first_operation, finding.operation);
      const std::vector<TraceEntry> trace = TraceOperations(mistake.Timed());
      // Sets the frame in the finding itself, which is why the loop takes findings by non-const
      // reference. The trace comes from the same timed operations, so the indices fit.
      LinkFindingsToFrames(std::span<LintFinding>(&finding, 1), trace);
      EXPECT_STREQ(FrameDirection(finding, trace), c.frame);
    }
    EXPECT_EQ(of_rule, 1u) << Listed(findings);
    // Nothing else either, so that each fixture shows its own rule alone.
    EXPECT_EQ(findings.size(), 1u) << Listed(findings);

    Fixture clean;
    c.build(clean, false);
    EXPECT_EQ(Listed(clean.Lint(SAMPLE_RATE)), "");
  }
  // Makes a rule added to the table without a fixture fail here.
  for (const FirmwareRule& rule : FirmwareRules()) {
    EXPECT_TRUE(covered.count(rule.id)) << rule.id << " has no fixture";
  }
}

// The plug-in feeds operations it makes on the fly: what is due at the capture's end is
// reported from the engine's own record, not from the caller's last operation.
TEST(FirmwareLint, FinishNeedsNoOperationOfTheCaller) {
  // The same exchange as the case where the capture ends waiting for the EOF, but fed by hand so
  // that the lifetime of the operations can be controlled.
  Fixture f;
  ReaderSetup(f);
  Send(f, 0x91, 0x00, 0xF0, WRITE_WITH_OPTION);
  f.Irq(0x80);
  f.Command(0x0F);
  const std::vector<SpiOperation> timed = f.Timed();
  FirmwareLint lint(SAMPLE_RATE);
  for (const SpiOperation& operation : timed) {
    // Freed at the end of each turn, so by the time of Finish() none of the fed operations exists.
    // An engine that kept a pointer or reference to one would read freed memory.
    auto temporary = std::make_unique<SpiOperation>(operation);
    lint.Feed(*temporary);
  }
  lint.Finish();
  ASSERT_EQ(lint.Findings().size(), 1u) << Listed(lint.Findings());
  const LintFinding& finding = lint.Findings()[0];
  EXPECT_STREQ(RuleOf(finding.rule).id, "eof-missing-after-option-write");
  // The finding belongs to the last operation fed, and its sample and label must match what that
  // operation held.
  EXPECT_EQ(finding.operation, timed.size() - 1);
  EXPECT_EQ(finding.sample, timed.back().start_sample);
  EXPECT_EQ(finding.transaction, timed.back().label);
}

// Without a sample rate the rules that need time say nothing (rather than something false);
// the others still find their mistakes.
TEST(FirmwareLint, TimeRulesStaySilentWithoutASampleRate) {
  // tx-irq-serviced-late is not in this set although its message gives a time: the C0 alone proves
  // the mistake. A new rule that depends on time must be added here.
  const std::set<std::string> timed = {"command-during-tx", "tx-before-field-settled",
                                       "eof-too-early-after-option-write", "spi-clock-over-limit",
                                       "irq-status-polling"};
  for (const RuleCase& c : RULE_CASES) {
    SCOPED_TRACE(c.name);
    Fixture mistake;
    c.build(mistake, true);
    // A rate of 0 tells the lint that time is unknown. The sample numbers are still there, and the
    // time rules must not judge by them.
    const std::vector<LintFinding> findings = mistake.Lint(0);
    if (timed.count(c.rule)) {
      EXPECT_EQ(Listed(findings), "");
    } else {
      ASSERT_EQ(findings.size(), 1u) << Listed(findings);
      // Just the rule is checked. The message can differ from message_part, since times cannot be
      // given without a rate.
      EXPECT_STREQ(RuleOf(findings[0].rule).id, c.rule);
    }
  }
}

// Reader-mode rules rest until register 0x01 is written, and in NFC or card-emulation mode.
TEST(FirmwareLint, ReaderModeRulesRestOutsideReaderMode) {
  const struct {
    const char* name;
    bool write_iso_control;
    std::uint8_t iso_control;
  } cases[] = {
      {"ISO Control never written", false, 0},
      {"card emulation ISO14443A", true, 0x24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Field off, 0x18 left set, ASK with a type A code: each a reader-mode finding if it applied.
    Fixture f;
    f.Write(0x18, {0x07});
    // When no protocol is written, the iso_control value of the case is not used at all.
    if (c.write_iso_control) f.Write(0x01, {c.iso_control});
    f.Write(0x09, {0x00});
    f.Write(0x00, {0x00});
    // This transmit is what would draw the findings in reader mode: field off, 0x18 not cleared
    // and no settling time.
    f.Command(0x0F).Command(0x11).WriteCont(0x1D, Hex("00 30 26 01 00"));
    f.Window(3);
    f.Irq(0x80);
    EXPECT_EQ(Listed(f.Lint(SAMPLE_RATE)), "");
  }
}

// Shapes of good firmware from the drivers and TI's demo, each hand-made: no finding at all.
TEST(FirmwareLint, GoodFirmwareShapesGiveNoFinding) {
  const struct {
    const char* name;
    void (*build)(Fixture& f);
  } cases[] = {
      {"ISO14443A REQA (7 bits) and anticollision with a broken byte",
       [](Fixture& f) {
         ReaderSetup(f, {.iso_control = 0x88, .guard_us = 5000});
         // Bit 0 of the second length byte marks a broken byte and bits 3 to 1 hold its bit count:
         // 0F means 0 bytes and 7 bits. The length check must expect one FIFO byte here, not zero.
         Send(f, 0x90, 0x00, 0x0F, {0x26});
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x40);
         f.Drain(Hex("44 00"));
         // 2B is 0010 1011: 2 whole bytes, then a broken one of 5 bits, so three FIFO bytes are
         // right for this length.
         Send(f, 0x90, 0x00, 0x2B, Hex("93 25 0D"));  // 2 bytes and 5 bits
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x40);
         f.Drain(Hex("81 5F 76 65"));
       }},
      {"collision read on purpose after IRQ 02 (TI's demo)",
       [](Fixture& f) {
         ReaderSetup(f, {.iso_control = 0x88, .guard_us = 5000});
         Send(f, 0x90, 0x00, 0x20, Hex("93 20"));
         f.Irq(0x80);
         f.Command(0x0F);
         // No RX IRQ 40 is read before the drain. The collision IRQ has to count as a reason to
         // read the FIFO, or fifo-read-before-rx-irq would fire.
         f.Irq(0x02);
         f.Read(0x0E, 0x24);
         f.Drain(Hex("CD 81 5F 76 65"));
       }},
      {"ISO15693 16-slot inventory, EOF per slot",
       [](Fixture& f) {
         ReaderSetup(f);
         Send(f, 0x91, 0x00, 0x30, Hex("06 01 00"));
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x40);
         f.Drain(INVENTORY_ANSWER);
         for (int slot = 0; slot < 2; ++slot) {
           // The EOF (94) is used here to move to the next slot. It follows no write with the
           // Option flag, so the EOF rules must leave it alone.
           f.Command(0x0F).Command(0x16).Command(0x17).Command(0x14);
           f.Window(4);
           f.Irq(0x01);
         }
         f.Command(0x16);
       }},
      {"long answer drained at the FIFO level IRQ",
       [](Fixture& f) {
         ReaderSetup(f, {.iso_control = 0x08, .guard_us = 5000});
         Send(f, 0x91, 0x00, 0x20, Hex("30 04"));
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x60);
         // 60 hex is 96 bytes, and exactly these are read. The 16 bytes that follow get a status
         // of their own in Drain(), so the count starts afresh and the read is not taken as going
         // past the first one.
         f.Read(0x1C, 0x60);
         f.ReadCont(0x1F, Filler(96));
         f.Irq(0x40);
         f.Drain(Filler(16));
       }},
      {"FeliCa polling after its 20 ms guard",
       [](Fixture& f) {
         // FeliCa uses ASK, so modulator 00 is right here although the same value is a mistake
         // with ISO14443A.
         ReaderSetup(f, {.iso_control = 0x1A, .modulator = 0x00, .guard_us = 20000});
         Send(f, 0x91, 0x00, 0x60, Hex("06 00 FF FF 00 00"));
         f.Irq(0x80);
         f.Command(0x0F);
         f.Irq(0x40);
         f.Drain(Filler(18));
       }},
      {"no answer: after the 20 ms timeout the next frame",
       [](Fixture& f) {
         ReaderSetup(f);
         Send(f, 0x91, 0x00, 0x30, INVENTORY);
         // No TX-end IRQ is read for the first frame, so the Reset FIFO that opens the next one
         // comes while the transmit still looks open. After 25 ms it must not count as a command
         // during transmission.
         f.Wait(25000);
         Inventory(f);
       }},
      {"card emulation: REQA heard, ATQA sent, framing changed after its TX end",
       [](Fixture& f) {
         f.Command(0x03).Command(0x00).Write(0x01, {0xA4}).Write(0x09, {0x01});
         f.Write(0x00, {0x20}).Write(0x18, {0x07}).Command(0x17);
         f.Irq(0x40);
         f.Drain({0x26});
         Send(f, 0x90, 0x00, 0x20, Hex("44 00"));
         f.Irq(0x84);
         f.Command(0x0F);
         // ISO Control changes between the TX end and the next frame heard. That is normal in card
         // emulation, and iso-control-during-exchange must rest outside reader mode.
         f.Write(0x01, {0x24});
         f.Irq(0x40);
         f.Drain(Hex("93 20"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.build(f);
    EXPECT_EQ(Listed(f.Lint(SAMPLE_RATE)), "");
    // The shapes must be clean without a sample rate too: unknown time must not turn good firmware
    // into a finding.
    EXPECT_EQ(Listed(f.Lint(0)), "");
  }
}

// ---- Real traffic --------------------------------------------------------------------------

// The driver's sequences with the pauses the driver makes (gap_before_us), at SAMPLE_RATE.
std::vector<SpiOperation> TimedSequenceGroup(const std::string& group) {
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_driver_sequences.json");
  const nlohmann::json sequences = nlohmann::json::parse(file);
  std::map<std::string, std::uint64_t> gaps;
  for (const auto& entry : sequences) {
    if (entry.contains("gap_before_us")) {
      // Keyed by the sequence id, which is matched with the operations' labels below.
      gaps[entry["id"]] = entry["gap_before_us"].get<std::uint64_t>() * SAMPLES_PER_US;
    }
  }
  std::vector<SpiOperation> operations = SequenceGroup(group);
  std::uint64_t shift = 0;
  for (SpiOperation& operation : operations) {
    // Gaps add up, so an operation keeps the pauses of all sequences before it. An operation whose
    // label has no gap moves by the shift reached so far.
    if (gaps.count(operation.label)) shift += gaps[operation.label];
    operation.start_sample += shift;
    // The operations get no length, so times measured from an operation's end equal those from its
    // start.
    operation.end_sample = operation.start_sample;
  }
  return operations;
}

// Keeps order and duplicates, so a comparison with a list of ids also checks how often a rule
// fired.
std::vector<std::string> Ids(const std::vector<LintFinding>& findings) {
  std::vector<std::string> ids;
  for (const LintFinding& finding : findings) ids.push_back(RuleOf(finding.rule).id);
  return ids;
}

TEST(FirmwareLint, DriverSequencesGiveNoError) {
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_driver_sequences.json");
  std::set<std::string> groups;
  // Collected from the file and compared with the groups run at the end, so that a group added to
  // the file fails the test until a case is written for it.
  for (const auto& entry : nlohmann::json::parse(file)) groups.insert(entry["group"]);
  // The groups without an ISO Control write of their own are also run after one, as the driver
  // would have set the protocol before them.
  const struct {
    const char* name;
    std::string group;
    std::uint8_t iso_control;  // 0: none before the group
    // The exact ids expected, in order. An empty list means no finding, not even a warning.
    std::vector<std::string> findings;
  } cases[] = {
      {"ISO15693 inventory", "linux:iso15693-inventory", 0, {}},
      // The driver without irq-status-read-quirk reads IRQ status with a single read: that is
      // the warning's evidence, and the rule is doubtful for the parts without the erratum.
      {"IRQ status without the quirk", "linux:irq-no-quirk", 0, {"irq-read-without-dummy"}},
      {"write with the Option flag and its EOF", "linux:iso15693-write-option-eof", 0, {}},
      {"write with the Option flag, reader mode ISO15693",
       "linux:iso15693-write-option-eof",
       0x02,
       {}},
      {"200-byte frame over two FIFO fills", "linux:long-frame-fifo-refill", 0, {}},
      {"200-byte frame, reader mode ISO14443A", "linux:long-frame-fifo-refill", 0x08, {}},
      {"noise while idle", "linux:noise-block-rx", 0, {}},
      {"noise while idle, reader mode ISO15693", "linux:noise-block-rx", 0x02, {}},
      {"card emulation listen", "linux:target-listen-md", 0, {}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.group);
    std::vector<SpiOperation> operations;
    if (c.iso_control != 0) {
      // A single write that puts the lint in reader mode, so the reader-mode rules are active for
      // a group that does not set the protocol itself.
      Ops setup;
      setup.Write(0x01, {c.iso_control});
      operations = setup.operations;
    }
    const std::vector<SpiOperation> group = TimedSequenceGroup(c.group);
    ASSERT_FALSE(group.empty());
    for (SpiOperation operation : group) {
      // 10000 samples are 1 ms at SAMPLE_RATE, which keeps the group later than the set-up write.
      // Both ends move, and the loop works on a copy.
      operation.start_sample += 10000;  // after the set-up
      operation.end_sample += 10000;
      operations.push_back(operation);
    }
    const std::vector<LintFinding> findings = LintOperations(operations, SAMPLE_RATE);
    EXPECT_EQ(Ids(findings), c.findings) << Listed(findings);
    // And so without a sample rate.
    EXPECT_EQ(Ids(LintOperations(operations, 0)), c.findings);
  }
  EXPECT_EQ(covered, groups) << "every group of the file is run";
}

// A capture's operations as korvel decodes them (its plug-in, its operations' JSON Lines), times
// to the sample at `sample_rate`; empty when the program fails.
std::vector<SpiOperation> DecodedOperations(const std::string& capture, std::uint32_t sample_rate) {
  // The command goes through a shell, and the quotes keep a path with spaces in one piece.
  const std::string command =
      "'" + TestPaths::ProgramPath() + "' --quiet decode --json '" + capture + "'";
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  // Reads until the pipe is drained, before the exit status is asked for. A line may be split
  // between two blocks, so parsing waits for the whole output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  // A failing exit status discards whatever was printed. The caller's check of the operation count
  // then fails, so a partly decoded capture does not pass as a clean one.
  if (pclose(pipe) != 0) return {};
  std::vector<SpiOperation> operations;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json json = nlohmann::json::parse(line);
    const std::string kind = json["operation"];
    SpiOperation operation;
    // The kind is told from the start of its name: "Command" exactly, then anything beginning with
    // "Read", and the rest is taken as a write.
    operation.kind = kind == "Command"            ? OperationKind::DIRECT_COMMAND
                     : kind.rfind("Read", 0) == 0 ? OperationKind::REGISTER_READ
                                                  : OperationKind::REGISTER_WRITE;
    operation.continuous = kind.find("Cont") != std::string::npos;
    // The number stands under "command" for a direct command and under "register" for a read or
    // write.
    operation.code = json[kind == "Command" ? "command" : "register"]["number"];
    for (const auto& value : json["values"]) operation.data.push_back(value["value"]);
    operation.label = json["label"];
    operation.start_sample =
        static_cast<std::uint64_t>(std::llround(json["time"].get<double>() * sample_rate));
    operation.end_sample = operation.start_sample;
    operation.first_frame = json["frames"]["first"];
    operation.last_frame = json["frames"]["last"];
    operation.cut_short = json["cut_short"];
    operations.push_back(operation);
  }
  return operations;
}

// The TRF7970A captures in the repository, decoded by korvel: the bundled sample (the Linux
// driver's ISO15693 inventory) and the driver's card-emulation listen in tests/data. Both were
// made at 25 MHz by examples/make_sample_capture.py.
TEST(FirmwareLint, CapturesInTheRepositoryGiveNoFinding) {
  // Used in place of SAMPLE_RATE both for turning times into samples and for the lint. A wrong
  // rate would scale the intervals that the time rules judge.
  constexpr std::uint32_t CAPTURE_RATE = 25'000'000;
  const struct {
    const char* name;
    std::string capture;
    std::size_t operations;
  } cases[] = {
      {"bundled sample", TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd", 26},
      {"card emulation listen", TestPaths::DataDir() + "/trf7970a_target_listen_md.vcd", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SpiOperation> operations = DecodedOperations(c.capture, CAPTURE_RATE);
    // Guards against an empty pass: no operations would give no findings either.
    ASSERT_EQ(operations.size(), c.operations);
    EXPECT_EQ(Listed(LintOperations(operations, CAPTURE_RATE)), "");
  }
  // The sample's inventory and its answer, as the listing shows them.
  const std::vector<SpiOperation> sample = DecodedOperations(cases[0].capture, CAPTURE_RATE);
  ASSERT_EQ(sample.size(), 26u);
  // The third operation of the transmit window: Reset FIFO is 16, the command 17, and this write
  // carries the length 00 30 and the three inventory bytes.
  EXPECT_EQ(sample[18].data, Hex("00 30 26 01 00"));
  EXPECT_EQ(sample[23].data, INVENTORY_ANSWER);
  // Labels are the operation's index in hex, so 16 reads 0010. The next operation shares its
  // chip-select window and has an empty label, the form Window() gives the fixtures.
  EXPECT_EQ(sample[16].label, "0010");
  EXPECT_EQ(sample[17].label, "");
}

}  // namespace
