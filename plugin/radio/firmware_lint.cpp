// The firmware rules checked over the chip model. Each operation is walked by the chip's register
// shadow; what it did (its steps, the registers it wrote) moves a few small state machines, one
// per family of rules: the frame being sent, the answer being read, the chip's configuration at
// each transmit, the ISO15693 EOF after a write, and the plain register and bus checks.
#include "radio/firmware_lint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "chip_tables.h"
#include "firmware_rules.h"
#include "radio/chip_state.h"
#include "radio/trace_format.h"

namespace KorvelRadio {

using namespace Chip;

namespace {

/* Modulator and SYS_CLK Control (0x09) */
constexpr std::uint8_t MODULATOR_DEPTH = 0x07;
constexpr std::uint8_t DEPTH_OOK = 0x01;

/* The FIFO */
constexpr std::uint32_t FIFO_SIZE = 127;

/* ISO15693 request flags and the write and lock commands that take the Option flag */
constexpr std::uint8_t ISO15693_FLAG_INVENTORY = 0x04;
constexpr std::uint8_t ISO15693_FLAG_OPTION = 0x40;
constexpr std::uint8_t ISO15693_OPTION_COMMANDS[] = {0x21, 0x22, 0x24, 0x27, 0x28, 0x29, 0x2A};

/* Times, in microseconds */
// Linux's TX and refill timeout: a command later than this after a transmit is recovery.
constexpr std::uint64_t TX_TIMEOUT_US = 20000;
constexpr std::uint64_t EOF_MIN_DELAY_US = 10000;
constexpr std::uint64_t POLLING_GAP_US = 1000;
constexpr std::size_t POLLING_READS = 4;
// SCLK at most 2 MHz: a period of at least 500 ns.
constexpr std::uint64_t SCLK_MAX_HZ = 2000000;

// The wait after the field comes on before the first transmit, per ISO Control code (reader).
struct FieldGuardRow {
  std::uint8_t first_code;
  std::uint8_t last_code;
  std::uint64_t guard_us;
  const char* protocol;
};
// clang-format off
constexpr FieldGuardRow FIELD_GUARDS[] = {
    // codes       guard   protocol
    {0x00, 0x07,   1000, "ISO15693"},
    {0x08, 0x0F,   5000, "ISO14443"},
    {0x1A, 0x1B,  20000, "FeliCa"},
};

// The read-only status registers; `doubtful`: read-only per the TRF7960A's table only.
struct ReadOnlyRow {
  std::uint8_t address;
  const char* name;
  bool doubtful;
};
constexpr ReadOnlyRow READ_ONLY_REGISTERS[] = {
    // address               name                  doubtful
    {IRQ_STATUS,          "IRQ status",          false},
    {COLLISION_POSITION,  "collision position",  true},
    {RSSI_LEVELS,         "RSSI levels",         true},
    {FIFO_STATUS,         "FIFO status",         true},
};

// Reserved bits of the registers that have them (0x15 is reserved as a whole: any write counts).
struct ReservedBitsRow {
  std::uint8_t address;
  std::uint8_t reserved;
  const char* bits;
};
constexpr ReservedBitsRow RESERVED_BITS[] = {
    // address               reserved  bits
    {SPECIAL_FUNCTION_1,  0xC0,     "bits 7..6"},
    {SPECIAL_FUNCTION_2,  0xFE,     "bits 7..1"},
    {FIFO_IRQ_LEVELS,     0xF0,     "bits 7..4"},
};
// clang-format on

struct RegisterByte {
  std::uint8_t address;
  std::uint8_t value;
};

// The register each written byte went to, as the chip's SPI interface walks them: a continuous
// access moves on a register a byte, except at the FIFO and at 0x17 (as the chip model does).
void WrittenRegisters(const SpiOperation& operation, std::vector<RegisterByte>& out) {
  out.clear();
  if (operation.kind != OperationKind::REGISTER_WRITE) return;
  std::uint8_t address = operation.code & CODE_MASK;
  for (const std::uint8_t value : operation.data) {
    out.push_back({address, value});
    if (operation.continuous && address != FIFO && address != NFCID1) {
      address = static_cast<std::uint8_t>((address + 1) & CODE_MASK);
    }
  }
}

std::string Hex(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string Bracketed(const std::string& label) { return "[" + label + "]"; }

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

const char* Were(std::uint64_t count) { return count == 1 ? " was" : " were"; }

const char* TransmitName(std::uint8_t command) {
  switch (command) {
    case CMD_TRANSMIT_NO_CRC:
      return "Transmission without CRC";
    case CMD_TRANSMIT_CRC:
      return "Transmission with CRC";
    case CMD_DELAYED_TRANSMIT_NO_CRC:
      return "Delayed transmission without CRC";
    default:
      return "Delayed transmission with CRC";
  }
}

bool ReaderMode(const ProtocolSetting& setting) {
  return setting.known && (setting.iso_control & ISO_NFC_CE_MODE) == 0;
}

bool RxIrq(std::uint8_t irq) { return (irq & IRQ_SRX) != 0; }

// The end of a transmit: TX bit set, FIFO bit clear (TX with the FIFO bit asks for a refill).
bool TxEndIrq(std::uint8_t irq) { return (irq & IRQ_TX) != 0 && (irq & IRQ_FIFO) == 0; }

// The reception was reported: RX, the FIFO level outside a transmit (with TX it is the low
// watermark), or a reception error (TI's demo reads the FIFO after a collision on purpose; in
// NFC and card-emulation modes only bit 4 is an error).
bool ReceptionIrq(std::uint8_t irq, bool reader) {
  const std::uint8_t errors = reader ? IRQ_CRC | IRQ_PARITY | IRQ_FRAMING | IRQ_COLLISION : IRQ_CRC;
  return (irq & IRQ_SRX) != 0 || ((irq & IRQ_FIFO) != 0 && (irq & IRQ_TX) == 0) ||
         (irq & errors) != 0;
}

}  // namespace

// ---- The table ----------------------------------------------------------------------------

std::span<const FirmwareRule> FirmwareRules() { return Rules::TABLE; }

const FirmwareRule& RuleOf(LintRule rule) { return Rules::TABLE[static_cast<std::size_t>(rule)]; }

const char* SeverityName(LintSeverity severity) {
  return severity == LintSeverity::ERROR ? "error" : "warning";
}

// ---- The engine ---------------------------------------------------------------------------

struct FirmwareLint::Engine {
  explicit Engine(std::uint32_t rate) : sample_rate(rate) {}

  void Feed(const SpiOperation& operation, const OperationClock& clock);
  void Finish();

  // The operation being fed (`operation` only while Feed runs: the caller's operation may be a
  // temporary), or after Feed the last one fed.
  struct Current {
    const SpiOperation* operation = nullptr;
    std::size_t index = 0;
    std::string label;
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
  };

  // The chip-select window being fed (a listing transaction).
  struct Window {
    std::uint32_t fifo_bytes = 0;
    bool overfill_reported = false;
    bool clock_reported = false;
    // Its last operation wrote the TX length or FIFO bytes of a frame not yet wholly loaded.
    bool ends_mid_load = false;
  };

  // A frame from its transmit command to its TX-end IRQ.
  struct Transmission {
    bool open = false;
    std::uint8_t command = 0;
    std::size_t operation = 0;
    std::uint64_t sample = 0;
    std::string label;
    bool length_written = false;  // 0x1D or 0x1E written after the command
    bool loading = false;         // its first FIFO byte went in: the frame is on air
    std::uint64_t first_load_sample = 0;
    std::uint32_t loaded = 0;
    std::vector<std::uint8_t> head;  // its first two bytes (ISO15693 flags and command)
    bool iso15693_reader = false;    // sent in ISO15693 reader mode
    bool refill_room_known = false;  // from a FIFO status read while it was sent
    std::uint32_t refill_room = 0;
    bool length_reported = false;  // a finding on its length or windows was made
    // Findings made at its transmit command, tied to its frame once the frame has bytes.
    std::vector<std::size_t> frame_findings;
  };

  // The last FIFO status read, for the reads that follow it.
  struct FifoCount {
    bool known = false;
    std::uint32_t count = 0;
    std::uint32_t read_since = 0;
    std::size_t operation = 0;
    std::uint64_t sample = 0;
    std::string label;
  };

  // What must come before the answer is read.
  struct Reception {
    bool rx_irq_due = false;  // armed by a transmit or Enable Receiver
    std::string armed_by;     // "the Transmission with CRC at [0010]"
    std::size_t armed_operation = 0;
    std::uint64_t armed_sample = 0;
    bool reset_due = false;  // a TX-end IRQ of exactly 80 (84 in target mode) was read
    std::string tx_end_label;
    std::uint8_t tx_end_irq = 0;
    std::size_t tx_end_operation = 0;
    std::uint64_t tx_end_sample = 0;
    bool answer_unreset = false;  // the RX IRQ came while the reset was due
    std::string rx_label;
    bool fifo_dirty = false;  // FIFO traffic or an RX IRQ since the last Reset FIFO
    std::string dirty_by;
  };

  // Reader mode: from the TX-end IRQ to the answer's RX IRQ.
  struct Exchange {
    bool awaiting_answer = false;
    std::string tx_end_label;
    std::size_t transmit_operation = 0;
    std::uint64_t transmit_sample = 0;
    bool iso_control_written = false;
    std::string write_label;
    std::uint8_t old_value = 0;
    std::uint8_t new_value = 0;
  };

  // The configuration a transmit is checked against.
  struct Configuration {
    bool rf_known = false;  // 0x00 written since the capture began or the chip was reset
    bool rf_on = false;
    std::string rf_label;
    std::uint8_t rf_value = 0;
    bool field_known_off = false;  // for the guard: the field was off (or the chip reset)
    bool guard_armed = false;
    std::uint64_t field_on_sample = 0;
    std::string field_on_label;
    bool modulator_after_iso_control = false;
    std::string modulator_label;
    bool target_level_due = false;  // 0x18 must be cleared before the next reader transmit
    std::string target_level_why;
    std::array<bool, 2> preset_written{};  // 0x07, 0x08
    std::array<bool, 2> preset_overwritten{};
    std::array<std::string, 2> preset_label{};
    std::string iso_control_label;
    std::array<std::uint8_t, 2> tx_length{};  // 0x1D, 0x1E as written
    std::array<bool, 2> tx_length_known{};
  };

  // ISO15693 write or lock with the Option flag: TX end, then EOF.
  struct OptionWrite {
    enum class Stage : std::uint8_t { NONE, AWAITING_TX_END, AWAITING_EOF } stage = Stage::NONE;
    std::uint8_t command = 0;
    std::string transmit_label;
    std::size_t transmit_operation = 0;
    std::uint64_t transmit_sample = 0;
    std::uint64_t frame_sample = 0;
    std::string tx_end_label;
    std::uint64_t tx_end_sample = 0;
  };

  // A run of IRQ status reads of 00.
  struct Polling {
    std::size_t reads = 0;
    std::size_t first_operation = 0;
    std::uint64_t first_sample = 0;
    std::uint64_t last_sample = 0;
  };

  // ---- Reporting
  LintFinding& Report(LintRule rule, std::string message, bool doubtful = false);
  LintFinding& ReportFrom(LintRule rule, std::size_t first_operation, std::uint64_t first_sample,
                          std::string message, bool doubtful = false);
  void TieToFrame(LintFinding& finding, std::uint64_t sample);
  void TieToTransmission(LintFinding& finding);

  // ---- Time
  bool TimeKnown() const { return sample_rate != 0; }
  bool SoonerThan(std::uint64_t from, std::uint64_t to, std::uint64_t microseconds) const;
  std::string Elapsed(std::uint64_t from, std::uint64_t to) const;
  std::uint64_t Start() const { return current.start_sample; }
  std::uint64_t End() const { return std::max(current.start_sample, current.end_sample); }

  // ---- Per operation
  void OnWindowStart();
  void CheckClock(const OperationClock& clock);
  void CheckIrqRead();
  void CheckPolling();
  void CheckRegisterWrites();
  void CheckCommandDuringTx();
  void OnRegisterWritten(const RegisterByte& written, const ProtocolSetting& before);
  void UpdateWindowEnd();

  // ---- Per step of the chip model
  void OnStep(const ChipStep& step);
  void OnSoftwareInit();
  void OnFifoReset();
  void OnTransmit(std::uint8_t command);
  void OnEof();
  void OnEnableReceiver();
  void OnFieldOff();
  void OnFifoWritten(const ChipStep& step);
  void OnFifoRead(const ChipStep& step);
  void OnIrqStatus(std::uint8_t irq);
  void OnFifoStatus(std::uint8_t status);

  // ---- The rules at a transmit
  void CheckTransmitConfiguration();
  void CheckFirstLoad();
  void CheckOptionWrite();
  // The transmission ends without its TX-end IRQ (Reset FIFO, the next transmit, a reset).
  void AbandonTransmission();
  void ReportShortfall();
  std::uint32_t ExpectedLength() const;
  bool LengthKnown() const {
    return configuration.tx_length_known[0] && configuration.tx_length_known[1];
  }
  void EofMissing(const std::string& instead);

  std::uint32_t sample_rate;
  ChipState chip;
  std::vector<ChipStep> steps;
  std::vector<RegisterByte> written;
  std::vector<LintFinding> findings;
  std::size_t next_index = 0;
  Current current;
  Window window;
  Transmission tx;
  FifoCount fifo;
  Reception rx;
  Exchange exchange;
  Configuration configuration;
  OptionWrite option;
  Polling polling;
};

LintFinding& FirmwareLint::Engine::Report(LintRule rule, std::string message, bool doubtful) {
  return ReportFrom(rule, current.index, Start(), std::move(message), doubtful);
}

LintFinding& FirmwareLint::Engine::ReportFrom(LintRule rule, std::size_t first_operation,
                                              std::uint64_t first_sample, std::string message,
                                              bool doubtful) {
  const FirmwareRule& row = RuleOf(rule);
  LintFinding& finding = findings.emplace_back();
  finding.rule = rule;
  finding.severity = row.severity;
  finding.operation = current.index;
  finding.sample = Start();
  finding.transaction = current.label;
  finding.first_operation = first_operation;
  finding.first_sample = first_sample;
  finding.doubtful = doubtful && row.doubt != nullptr;
  finding.message = std::move(message);
  if (finding.doubtful) finding.message += std::string(" (doubtful: ") + row.doubt + ")";
  return finding;
}

void FirmwareLint::Engine::TieToFrame(LintFinding& finding, std::uint64_t sample) {
  finding.concerns_frame = true;
  finding.frame_sample = sample;
}

// The trace starts a sent frame at its first FIFO byte; until then, at its command.
void FirmwareLint::Engine::TieToTransmission(LintFinding& finding) {
  TieToFrame(finding, tx.loading ? tx.first_load_sample : tx.sample);
  if (!tx.loading) tx.frame_findings.push_back(findings.size() - 1);
}

bool FirmwareLint::Engine::SoonerThan(std::uint64_t from, std::uint64_t to,
                                      std::uint64_t microseconds) const {
  if (!TimeKnown()) return false;
  const std::uint64_t distance = to > from ? to - from : 0;
  // distance / rate < microseconds / 1e6, without overflow for any capture length.
  const std::uint64_t limit_samples = microseconds * sample_rate / 1000000 + 1;
  if (distance > limit_samples) return false;
  return distance * 1000000 < microseconds * sample_rate;
}

std::string FirmwareLint::Engine::Elapsed(std::uint64_t from, std::uint64_t to) const {
  std::string text = FormatTraceElapsed(from, std::max(from, to), sample_rate);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  return text;
}

void FirmwareLint::Engine::Feed(const SpiOperation& operation, const OperationClock& clock) {
  current.operation = &operation;
  current.index = next_index++;
  current.start_sample = operation.start_sample;
  current.end_sample = operation.end_sample;
  if (!operation.label.empty()) {
    current.label = operation.label;
    OnWindowStart();
  }
  CheckClock(clock);
  CheckIrqRead();
  CheckPolling();
  WrittenRegisters(operation, written);
  CheckRegisterWrites();
  CheckCommandDuringTx();

  const ProtocolSetting before = chip.Setting();
  steps.clear();
  chip.Apply(operation, steps);
  // Register writes first: the TX length bytes of `3D L1 L2 data` come before its FIFO bytes.
  for (const RegisterByte& byte : written) OnRegisterWritten(byte, before);
  for (const ChipStep& step : steps) OnStep(step);
  UpdateWindowEnd();
  current.operation = nullptr;
}

void FirmwareLint::Engine::Finish() {
  if (next_index == 0) return;
  if (option.stage == OptionWrite::Stage::AWAITING_EOF) EofMissing("the capture ends");
  // A frame still being loaded when the capture ends may have been completed after it.
}

// ---- Per operation --------------------------------------------------------------------------

// Slave Select high resets the chip's serial interface: a window that left a frame half loaded
// must be followed by a read or by a `3F` window, or its bytes become register writes.
void FirmwareLint::Engine::OnWindowStart() {
  const bool was_mid_load = window.ends_mid_load;
  window = Window{};
  if (!was_mid_load || !tx.open) return;
  const SpiOperation& operation = *current.operation;
  const bool read = operation.kind == OperationKind::REGISTER_READ;
  const bool fifo_refill = operation.kind == OperationKind::REGISTER_WRITE &&
                           operation.continuous && (operation.code & CODE_MASK) == FIFO;
  if (read || fifo_refill) return;
  std::string what = operation.kind == OperationKind::DIRECT_COMMAND
                         ? "a direct command (" + Hex(COMMAND_CONTROL_BIT | operation.code) + ")"
                         : "a write of register 0x" + Hex(operation.code & CODE_MASK);
  LintFinding& finding = ReportFrom(
      LintRule::CS_RELEASED_MID_FIFO_WRITE, tx.operation, tx.sample,
      "the " + std::string(TransmitName(tx.command)) + " at " + Bracketed(tx.label) + " had " +
          std::to_string(tx.loaded) + " of its " + Bytes(ExpectedLength()) +
          " in the FIFO when Slave Select went high; this window starts with " + what +
          ", not 3F: the chip takes its bytes as " +
          (operation.kind == OperationKind::DIRECT_COMMAND ? "commands" : "register writes") +
          " and the frame is never sent");
  TieToTransmission(finding);
  tx.length_reported = true;
}

void FirmwareLint::Engine::CheckClock(const OperationClock& clock) {
  if (!TimeKnown() || clock.shortest_period == 0 || window.clock_reported) return;
  // An edge is seen up to one sample late, so a period is surely short only when one sample
  // more would still be short of 500 ns.
  if ((clock.shortest_period + 1) * SCLK_MAX_HZ > sample_rate) return;
  window.clock_reported = true;
  const std::uint64_t hz = sample_rate / clock.shortest_period;
  char frequency[32];
  std::snprintf(frequency, sizeof frequency, "%.3f MHz", static_cast<double>(hz) / 1e6);
  Report(LintRule::SPI_CLOCK_OVER_LIMIT,
         "SCLK period of " + std::to_string(clock.shortest_period) + " samples (" +
             Elapsed(0, clock.shortest_period) + ", about " + frequency +
             ") in this transaction: above the 2 MHz limit, bytes may be mis-sampled",
         true);
}

void FirmwareLint::Engine::CheckIrqRead() {
  const SpiOperation& operation = *current.operation;
  if (operation.kind != OperationKind::REGISTER_READ ||
      (operation.code & CODE_MASK) != IRQ_STATUS) {
    return;
  }
  if (operation.data.empty()) return;  // cut short: no status was read
  if (operation.continuous && operation.data.size() >= 2) return;
  const std::string how =
      operation.continuous ? "a continuous read (6C) with one clock byte" : "a single read (4C)";
  Report(LintRule::IRQ_READ_WITHOUT_DUMMY,
         "IRQ status " + Hex(operation.data[0]) + " read with " + how +
             ", no dummy byte for 0x0D: on parts with the IRQ-status-read erratum the status "
             "is not cleared and the IRQ line stays up",
         true);
}

void FirmwareLint::Engine::CheckPolling() {
  const SpiOperation& operation = *current.operation;
  const bool irq_read = operation.kind == OperationKind::REGISTER_READ &&
                        (operation.code & CODE_MASK) == IRQ_STATUS && !operation.data.empty();
  if (!irq_read || operation.data[0] != 0 || !TimeKnown()) {
    polling = Polling{};
    return;
  }
  if (polling.reads > 0 && !SoonerThan(polling.last_sample, Start(), POLLING_GAP_US)) {
    polling = Polling{};
  }
  if (polling.reads == 0) {
    polling.first_operation = current.index;
    polling.first_sample = Start();
  }
  ++polling.reads;
  polling.last_sample = Start();
  if (polling.reads != POLLING_READS) return;
  ReportFrom(LintRule::IRQ_STATUS_POLLING, polling.first_operation, polling.first_sample,
             std::to_string(POLLING_READS) +
                 " IRQ status reads of 00 in a row, less than 1 ms apart, over " +
                 Elapsed(polling.first_sample, Start()) +
                 ": the firmware polls the register instead of waiting for the IRQ line");
}

void FirmwareLint::Engine::CheckRegisterWrites() {
  if (written.empty()) return;
  std::string read_only;
  bool read_only_doubtful = false;
  std::string reserved;
  for (const ReadOnlyRow& row : READ_ONLY_REGISTERS) {
    for (const RegisterByte& byte : written) {
      if (byte.address != row.address) continue;
      if (!read_only.empty()) read_only += ", ";
      read_only += "0x" + Hex(row.address) + " (" + row.name + ") = " + Hex(byte.value);
      read_only_doubtful = read_only_doubtful || row.doubtful;
      break;
    }
  }
  for (const RegisterByte& byte : written) {
    for (const ReservedBitsRow& row : RESERVED_BITS) {
      if (byte.address != row.address || (byte.value & row.reserved) == 0) continue;
      if (!reserved.empty()) reserved += "; ";
      reserved += "0x" + Hex(row.address) + " = " + Hex(byte.value) + " sets " + row.bits;
    }
    if (byte.address == RESERVED_REGISTER) {
      if (!reserved.empty()) reserved += "; ";
      reserved += "0x15 = " + Hex(byte.value) + " written, a reserved register";
    }
    if (byte.address == ISO_CONTROL && (byte.value & ISO_NFC_CE_MODE) == 0) {
      const std::uint8_t code = byte.value & ISO_RFID_CODE;
      const bool defined = std::any_of(std::begin(RFID_MODES), std::end(RFID_MODES),
                                       [&](const RfidModeRow& row) { return row.code == code; });
      if (!defined) {
        if (!reserved.empty()) reserved += "; ";
        reserved += "0x01 = " + Hex(byte.value) + " selects reader code " + Hex(code) +
                    ", which the chip does not define";
      }
    }
  }
  if (!read_only.empty()) {
    const bool irq_status = std::any_of(written.begin(), written.end(), [](const RegisterByte& b) {
      return b.address == IRQ_STATUS;
    });
    Report(LintRule::WRITE_READ_ONLY_REGISTER,
           "write of the read-only " + read_only + ": the write has no documented effect" +
               (irq_status ? " (clearing the IRQ status takes a read)" : ""),
           read_only_doubtful);
  }
  if (!reserved.empty()) {
    Report(LintRule::RESERVED_BITS_SET, reserved + ": what that does is not defined", true);
  }
}

// While a frame goes out, only status reads and refills: anything else cuts or mixes it. After
// Linux's 20 ms TX timeout the firmware is taken to be recovering. Without a sample rate the
// two cannot be told apart, and the rule stays silent.
void FirmwareLint::Engine::CheckCommandDuringTx() {
  if (!tx.open || !tx.loading || !TimeKnown()) return;
  const SpiOperation& operation = *current.operation;
  std::string what;
  if (operation.kind == OperationKind::DIRECT_COMMAND) {
    what = "direct command " + Hex(COMMAND_CONTROL_BIT | operation.code);
  } else {
    for (const RegisterByte& byte : written) {
      if (byte.address == CHIP_STATUS_CONTROL || byte.address == ISO_CONTROL) {
        what = "a write of 0x" + Hex(byte.address) + " = " + Hex(byte.value);
        break;
      }
    }
  }
  if (what.empty() || !SoonerThan(tx.sample, Start(), TX_TIMEOUT_US)) return;
  LintFinding& finding = ReportFrom(
      LintRule::COMMAND_DURING_TX, tx.operation, tx.sample,
      what + " " + Elapsed(tx.sample, Start()) + " after the " + TransmitName(tx.command) + " at " +
          Bracketed(tx.label) +
          ", before any TX-end IRQ was read: the frame in flight is cut or mixed with the next "
          "and its TX-end IRQ is lost");
  TieToTransmission(finding);
  // The frame is spoiled; what follows is judged on its own.
  tx.length_reported = true;
  tx.open = false;
  if (option.stage == OptionWrite::Stage::AWAITING_TX_END) option = OptionWrite{};
}

void FirmwareLint::Engine::OnRegisterWritten(const RegisterByte& byte,
                                             const ProtocolSetting& before) {
  Configuration& c = configuration;
  switch (byte.address) {
    case CHIP_STATUS_CONTROL: {
      const bool on = (byte.value & STATUS_RF_ON) != 0;
      if (on && !(c.rf_known && c.rf_on) && c.field_known_off) {
        c.guard_armed = true;
        c.field_on_sample = End();
        c.field_on_label = current.label;
      }
      if (!on) c.guard_armed = false;
      c.field_known_off = !on;
      c.rf_known = true;
      c.rf_on = on;
      c.rf_value = byte.value;
      c.rf_label = current.label;
      return;
    }
    case ISO_CONTROL: {
      // The write presets 0x07 and 0x08 and resets the IRQ status.
      for (std::size_t i = 0; i < c.preset_written.size(); ++i) {
        if (c.preset_written[i]) c.preset_overwritten[i] = true;
      }
      c.iso_control_label = current.label;
      c.modulator_after_iso_control = false;
      if (exchange.awaiting_answer && ReaderMode(before) && (byte.value & ISO_NFC_CE_MODE) == 0 &&
          !exchange.iso_control_written) {
        exchange.iso_control_written = true;
        exchange.write_label = current.label;
        exchange.old_value = before.iso_control;
        exchange.new_value = byte.value;
      }
      return;
    }
    case RX_NO_RESPONSE_WAIT:
    case RX_WAIT_TIME: {
      const std::size_t i = byte.address - RX_NO_RESPONSE_WAIT;
      c.preset_written[i] = true;
      c.preset_overwritten[i] = false;
      c.preset_label[i] = current.label;
      return;
    }
    case MODULATOR_CONTROL:
      c.modulator_after_iso_control = chip.Setting().known;
      c.modulator_label = current.label;
      return;
    case NFC_TARGET_DETECTION_LEVEL:
      if (byte.value == 0) {
        c.target_level_due = false;
      } else {
        c.target_level_due = true;
        c.target_level_why =
            "0x18 was written " + Hex(byte.value) + " at " + Bracketed(current.label);
      }
      return;
    case TX_LENGTH_1:
    case TX_LENGTH_2:
      c.tx_length[byte.address - TX_LENGTH_1] = byte.value;
      c.tx_length_known[byte.address - TX_LENGTH_1] = true;
      return;
    default:
      return;
  }
}

// Whether the window, as fed so far, ends with a frame's prefix or a part of its bytes.
void FirmwareLint::Engine::UpdateWindowEnd() {
  const SpiOperation& operation = *current.operation;
  bool loads = false;
  for (const ChipStep& step : steps) {
    loads = loads || step.action == ChipAction::TX_LENGTH_WRITTEN ||
            step.action == ChipAction::FIFO_WRITTEN;
  }
  window.ends_mid_load = loads && operation.kind == OperationKind::REGISTER_WRITE && tx.open &&
                         LengthKnown() && tx.loaded < ExpectedLength() && !tx.length_reported;
}

// ---- Per step of the chip model -------------------------------------------------------------

void FirmwareLint::Engine::OnStep(const ChipStep& step) {
  switch (step.action) {
    case ChipAction::SOFTWARE_INIT:
      OnSoftwareInit();
      return;
    case ChipAction::FIFO_RESET:
      OnFifoReset();
      return;
    case ChipAction::TRANSMIT:
      OnTransmit(step.value);
      return;
    case ChipAction::SEND_EOF:
      OnEof();
      return;
    case ChipAction::ENABLE_RECEIVER:
      OnEnableReceiver();
      return;
    case ChipAction::RF_CHANGED:
      if (!chip.RfOn()) OnFieldOff();
      return;
    case ChipAction::TX_LENGTH_WRITTEN:
      if (tx.open && !tx.loading) tx.length_written = true;
      return;
    case ChipAction::FIFO_WRITTEN:
      OnFifoWritten(step);
      return;
    case ChipAction::FIFO_READ:
      OnFifoRead(step);
      return;
    case ChipAction::IRQ_STATUS_READ:
      OnIrqStatus(step.value);
      return;
    case ChipAction::FIFO_STATUS_READ:
      OnFifoStatus(step.value);
      return;
    case ChipAction::BLOCK_RECEIVER:
    case ChipAction::OTHER_COMMAND:
    case ChipAction::PROTOCOL_CHANGED:
    case ChipAction::COLLISION_POSITION_READ:
    case ChipAction::TARGET_PROTOCOL_READ:
      return;
  }
}

// Same as a power-on reset: the FIFO is empty, the field off, every register at a default that
// is not assumed here (ISO Control reads 21 after it, a target mode: reader rules rest).
void FirmwareLint::Engine::OnSoftwareInit() {
  if (option.stage == OptionWrite::Stage::AWAITING_EOF) {
    EofMissing("Software Initialization (83) came");
  }
  option = OptionWrite{};
  tx = Transmission{};
  fifo = FifoCount{};
  rx = Reception{};
  exchange = Exchange{};
  Configuration& c = configuration;
  c = Configuration{};
  c.field_known_off = true;
  c.target_level_due = true;
  c.target_level_why = "Software Initialization (83) at " + Bracketed(current.label);
}

void FirmwareLint::Engine::OnFifoReset() {
  rx.fifo_dirty = false;
  rx.reset_due = false;
  fifo.known = false;
  if (tx.open) AbandonTransmission();
}

void FirmwareLint::Engine::OnTransmit(std::uint8_t command) {
  if (tx.open) AbandonTransmission();
  if (option.stage == OptionWrite::Stage::AWAITING_EOF) {
    EofMissing("the next transmit came");
  }
  option = OptionWrite{};

  tx = Transmission{};
  tx.open = true;
  tx.command = command;
  tx.operation = current.index;
  tx.sample = Start();
  tx.label = current.label;
  tx.iso15693_reader = ReaderMode(chip.Setting()) && chip.Setting().protocol == Protocol::ISO15693;

  if (rx.fifo_dirty) {
    LintFinding& finding =
        Report(LintRule::FIFO_RESET_MISSING_BEFORE_TX,
               std::string(TransmitName(command)) + " with " + rx.dirty_by +
                   " since the last Reset FIFO (8F): bytes left in the FIFO go out first or "
                   "shift the frame");
    TieToTransmission(finding);
  }
  CheckTransmitConfiguration();

  rx.rx_irq_due = true;
  rx.armed_by = "the " + std::string(TransmitName(command)) + " at " + Bracketed(current.label);
  rx.armed_operation = current.index;
  rx.armed_sample = Start();
  rx.reset_due = false;
  rx.answer_unreset = false;
  exchange = Exchange{};
  fifo.known = false;
}

void FirmwareLint::Engine::OnEof() {
  if (option.stage != OptionWrite::Stage::AWAITING_EOF) return;
  if (SoonerThan(option.tx_end_sample, Start(), EOF_MIN_DELAY_US)) {
    LintFinding& finding = ReportFrom(
        LintRule::EOF_TOO_EARLY_AFTER_OPTION_WRITE, option.transmit_operation,
        option.transmit_sample,
        "EOF (94) " + Elapsed(option.tx_end_sample, Start()) + " after the TX-end IRQ at " +
            Bracketed(option.tx_end_label) + " of the ISO15693 command " + Hex(option.command) +
            " with the Option flag sent at " + Bracketed(option.transmit_label) +
            ": less than 10 ms, the tag may still be programming",
        true);
    TieToFrame(finding, option.frame_sample);
  }
  option = OptionWrite{};
  // After the EOF the tag answers.
  exchange.awaiting_answer = ReaderMode(chip.Setting());
}

void FirmwareLint::Engine::OnEnableReceiver() {
  rx.rx_irq_due = true;
  rx.armed_by = "Enable Receiver (97) at " + Bracketed(current.label);
  rx.armed_operation = current.index;
  rx.armed_sample = Start();
}

void FirmwareLint::Engine::OnFieldOff() {
  if (option.stage == OptionWrite::Stage::AWAITING_EOF) {
    EofMissing("the RF field was switched off");
  }
  option = OptionWrite{};
  exchange = Exchange{};
}

void FirmwareLint::Engine::OnFifoWritten(const ChipStep& step) {
  const std::uint32_t count = static_cast<std::uint32_t>(step.count);
  rx.fifo_dirty = true;
  rx.dirty_by = "FIFO bytes written at " + Bracketed(current.label);
  fifo.known = false;
  window.fifo_bytes += count;
  bool overfill_reported = false;
  if (window.fifo_bytes > FIFO_SIZE && !window.overfill_reported) {
    window.overfill_reported = overfill_reported = true;
    LintFinding& finding =
        Report(LintRule::FIFO_OVERFILL, std::to_string(window.fifo_bytes) +
                                            " FIFO bytes written in one Slave Select window: "
                                            "the FIFO holds 127, the bytes past it are lost");
    if (tx.open) TieToTransmission(finding);
  }
  if (!tx.open) return;

  if (!tx.loading) {
    tx.loading = true;
    tx.first_load_sample = Start();
    for (const std::size_t index : tx.frame_findings) findings[index].frame_sample = Start();
    tx.frame_findings.clear();
    CheckFirstLoad();
  } else if (tx.refill_room_known && count > tx.refill_room && !overfill_reported) {
    LintFinding& finding =
        Report(LintRule::FIFO_OVERFILL,
               "refill of " + Bytes(count) + " when the FIFO status said " +
                   Bytes(FIFO_SIZE - tx.refill_room) + Were(FIFO_SIZE - tx.refill_room) +
                   " queued: room for " + std::to_string(tx.refill_room) + ", the FIFO overflows");
    TieToTransmission(finding);
  }
  tx.refill_room_known = false;
  for (std::size_t i = 0; i < count && tx.head.size() < 2; ++i) {
    tx.head.push_back(current.operation->data[step.first + i]);
    if (tx.head.size() == 2) CheckOptionWrite();
  }
  tx.loaded += count;
  if (LengthKnown() && tx.loaded > ExpectedLength() && !tx.length_reported) {
    tx.length_reported = true;
    LintFinding& finding =
        ReportFrom(LintRule::TX_LENGTH_MISMATCH, tx.operation, tx.sample,
                   "TX length " + Hex(configuration.tx_length[0]) + " " +
                       Hex(configuration.tx_length[1]) + " says " + Bytes(ExpectedLength()) + ", " +
                       std::to_string(tx.loaded) + Were(tx.loaded) + " loaded for the frame of " +
                       Bracketed(tx.label) + ": the last " + Bytes(tx.loaded - ExpectedLength()) +
                       (tx.loaded - ExpectedLength() == 1 ? " is not sent and stays"
                                                          : " are not sent and stay") +
                       " in the FIFO until the next reset");
    TieToTransmission(finding);
  }
}

void FirmwareLint::Engine::CheckFirstLoad() {
  if (tx.length_written) return;
  std::string message = std::string(TransmitName(tx.command)) + " at " + Bracketed(tx.label) +
                        ", then FIFO data with no TX length (0x1D, 0x1E) written after the "
                        "command: the chip ends the frame at whatever length its registers hold";
  // A length written before the command may survive it; no document says.
  const bool written_before = LengthKnown();
  if (written_before) {
    message += " (" + Hex(configuration.tx_length[0]) + " " + Hex(configuration.tx_length[1]) +
               " from before the command)";
  }
  tx.length_reported = true;
  LintFinding& finding = ReportFrom(LintRule::TX_LENGTH_MISSING, tx.operation, tx.sample,
                                    std::move(message), written_before);
  TieToTransmission(finding);
}

void FirmwareLint::Engine::CheckOptionWrite() {
  const std::uint8_t flags = tx.head[0];
  const std::uint8_t command = tx.head[1];
  const bool option_write =
      tx.iso15693_reader && (flags & ISO15693_FLAG_OPTION) != 0 &&
      (flags & ISO15693_FLAG_INVENTORY) == 0 &&
      std::find(std::begin(ISO15693_OPTION_COMMANDS), std::end(ISO15693_OPTION_COMMANDS),
                command) != std::end(ISO15693_OPTION_COMMANDS);
  if (!option_write) return;
  option = OptionWrite{};
  option.stage = OptionWrite::Stage::AWAITING_TX_END;
  option.command = command;
  option.transmit_label = tx.label;
  option.transmit_operation = tx.operation;
  option.transmit_sample = tx.sample;
  option.frame_sample = tx.first_load_sample;
}

void FirmwareLint::Engine::OnFifoRead(const ChipStep& step) {
  const std::uint32_t count = static_cast<std::uint32_t>(step.count);
  if (fifo.known) {
    const std::uint32_t available = fifo.count > fifo.read_since ? fifo.count - fifo.read_since : 0;
    if (count > available) {
      std::string said = "FIFO status at " + Bracketed(fifo.label) + " said " + Bytes(fifo.count) +
                         ", " + std::to_string(fifo.read_since + count);
      said += std::string(Were(fifo.read_since + count)) + " read";
      if (fifo.read_since > 0) {
        said += " (" + std::to_string(fifo.read_since) + " before this read)";
      }
      LintFinding& finding = ReportFrom(
          LintRule::FIFO_READ_PAST_COUNT, fifo.operation, fifo.sample,
          said + ": the last " + std::to_string(count - available) + " never came over the air");
      TieToFrame(finding, Start());
    }
    fifo.read_since += count;
  }
  if (rx.rx_irq_due) {
    rx.rx_irq_due = false;
    LintFinding& finding = ReportFrom(
        LintRule::FIFO_READ_BEFORE_RX_IRQ, rx.armed_operation, rx.armed_sample,
        "FIFO read of " + Bytes(count) + " after " + rx.armed_by +
            " with no IRQ status showing RX (bit 6) or the FIFO level (bit 5) in between: the "
            "answer may not be complete, and its rest is split off or lost");
    TieToFrame(finding, Start());
  }
  if (rx.answer_unreset) {
    rx.answer_unreset = false;
    LintFinding& finding =
        ReportFrom(LintRule::FIFO_RESET_MISSING_AFTER_TX, rx.tx_end_operation, rx.tx_end_sample,
                   "IRQ status " + Hex(rx.tx_end_irq) + " at " + Bracketed(rx.tx_end_label) +
                       " (TX end), then the answer's RX IRQ at " + Bracketed(rx.rx_label) +
                       " with no Reset FIFO (8F) between: the received data may be corrupted");
    TieToFrame(finding, Start());
  }
  rx.fifo_dirty = true;
  rx.dirty_by = "a FIFO read at " + Bracketed(current.label);
}

void FirmwareLint::Engine::OnIrqStatus(std::uint8_t irq) {
  fifo.known = false;
  const bool reader = ReaderMode(chip.Setting());
  // What a later read ends: the EOF's wait, the reader's wait for the answer.
  if (RxIrq(irq)) {
    if (option.stage == OptionWrite::Stage::AWAITING_EOF) {
      EofMissing("an RX IRQ (" + Hex(irq) + ") came");
      option = OptionWrite{};
    }
    if (exchange.awaiting_answer && exchange.iso_control_written) {
      LintFinding& finding =
          ReportFrom(LintRule::ISO_CONTROL_DURING_EXCHANGE, exchange.transmit_operation,
                     exchange.transmit_sample,
                     "ISO Control written " + Hex(exchange.old_value) + " -> " +
                         Hex(exchange.new_value) + " at " + Bracketed(exchange.write_label) +
                         ", after the TX-end IRQ at " + Bracketed(exchange.tx_end_label) +
                         " and before this answer: the write reset the IRQ status and the receive "
                         "timing while the answer arrived");
      TieToFrame(finding, Start());
    }
    exchange = Exchange{};
  } else if (reader && (irq & IRQ_NO_RESPONSE) != 0) {
    exchange = Exchange{};  // the slot counter: no answer comes
  }

  if (tx.open && TxEndIrq(irq)) {
    if ((irq & IRQ_SRX) != 0) {
      LintFinding& finding = ReportFrom(
          LintRule::TX_IRQ_SERVICED_LATE, tx.operation, tx.sample,
          "IRQ status " + Hex(irq) + " after the " + TransmitName(tx.command) + " at " +
              Bracketed(tx.label) +
              (TimeKnown() ? " (" + Elapsed(tx.sample, Start()) + " after it)" : "") +
              ": TX end and RX start in one status, the FIFO could not be reset before the "
              "answer");
      TieToTransmission(finding);
    }
    ReportShortfall();
    const bool target = chip.Setting().known && !reader;
    rx.reset_due = irq == IRQ_TX || (target && irq == (IRQ_TX | IRQ_FRAMING));
    rx.tx_end_label = current.label;
    rx.tx_end_irq = irq;
    rx.tx_end_operation = current.index;
    rx.tx_end_sample = Start();
    if (reader && (irq & IRQ_SRX) == 0) {
      exchange.awaiting_answer = true;
      exchange.tx_end_label = current.label;
      exchange.transmit_operation = tx.operation;
      exchange.transmit_sample = tx.sample;
    }
    if (option.stage == OptionWrite::Stage::AWAITING_TX_END) {
      option.stage = OptionWrite::Stage::AWAITING_EOF;
      option.tx_end_label = current.label;
      option.tx_end_sample = Start();
    }
    tx.open = false;
  } else if (tx.open && (irq & IRQ_TX) != 0 && (irq & IRQ_FIFO) != 0) {
    tx.refill_room_known = false;  // the room comes from the FIFO status read that follows
  }

  if (RxIrq(irq)) {
    if (rx.reset_due && rx.tx_end_operation != current.index) {
      rx.answer_unreset = true;
      rx.rx_label = current.label;
    }
    rx.reset_due = false;
    rx.fifo_dirty = true;
    rx.dirty_by = "an RX IRQ (" + Hex(irq) + ") at " + Bracketed(current.label);
  }
  if (ReceptionIrq(irq, !chip.Setting().known || reader)) rx.rx_irq_due = false;
}

void FirmwareLint::Engine::OnFifoStatus(std::uint8_t status) {
  if ((status & FIFO_OVERFLOW) != 0) {
    LintFinding& finding =
        Report(LintRule::RX_FIFO_OVERFLOW,
               "FIFO status " + Hex(status) + " has its overflow bit (7) set, " +
                   Bytes(status & FIFO_COUNT) +
                   " counted: the FIFO was not drained in time and bytes past the 127th were lost",
               true);
    TieToFrame(finding, Start());
  }
  fifo.known = true;
  fifo.count = status & FIFO_COUNT;
  fifo.read_since = 0;
  fifo.operation = current.index;
  fifo.sample = Start();
  fifo.label = current.label;
  if (tx.open && tx.loading) {
    tx.refill_room_known = true;
    tx.refill_room = fifo.count < FIFO_SIZE ? FIFO_SIZE - fifo.count : 0;
  }
}

// ---- The rules at a transmit ------------------------------------------------------------------

void FirmwareLint::Engine::CheckTransmitConfiguration() {
  Configuration& c = configuration;
  const ProtocolSetting& setting = chip.Setting();
  const std::string transmit = TransmitName(tx.command);

  // Any mode: the ISO Control write replaced the firmware's own receive timing.
  for (std::size_t i = 0; i < c.preset_overwritten.size(); ++i) {
    if (!c.preset_overwritten[i]) continue;
    c.preset_overwritten[i] = false;
    c.preset_written[i] = false;
    const std::uint8_t address = static_cast<std::uint8_t>(RX_NO_RESPONSE_WAIT + i);
    LintFinding& finding =
        Report(LintRule::PRESET_OVERWRITTEN_BY_ISO_CONTROL,
               "0x" + Hex(address) + (i == 0 ? " (RX no-response wait)" : " (RX wait time)") +
                   " written at " + Bracketed(c.preset_label[i]) + ", then ISO Control at " +
                   Bracketed(c.iso_control_label) +
                   ", which presets it, and not written again before "
                   "this " +
                   transmit + ": the receive timing is the protocol default");
    TieToTransmission(finding);
  }

  if (!ReaderMode(setting)) return;
  const std::uint8_t code = setting.iso_control & ISO_RFID_CODE;

  if (c.rf_known && !c.rf_on) {
    LintFinding& finding =
        Report(LintRule::TX_WITH_RF_OFF,
               transmit + " with the RF field off (0x00 = " + Hex(c.rf_value) + " at " +
                   Bracketed(c.rf_label) + "): no carrier, no tag is powered to answer",
               true);
    TieToTransmission(finding);
  }

  if (c.guard_armed) {
    c.guard_armed = false;
    for (const FieldGuardRow& row : FIELD_GUARDS) {
      if (code < row.first_code || code > row.last_code) continue;
      if (!SoonerThan(c.field_on_sample, Start(), row.guard_us)) break;
      LintFinding& finding =
          Report(LintRule::TX_BEFORE_FIELD_SETTLED,
                 "first transmit " + Elapsed(c.field_on_sample, Start()) +
                     " after the RF field came on at " + Bracketed(c.field_on_label) + "; " +
                     row.protocol + " needs " + std::to_string(row.guard_us / 1000) +
                     " ms: the tag may not be powered yet");
      TieToTransmission(finding);
      break;
    }
  }

  if (c.modulator_after_iso_control && chip.IsKnown(MODULATOR_CONTROL)) {
    const std::uint8_t depth = chip.Register(MODULATOR_CONTROL) & MODULATOR_DEPTH;
    const bool type_a = setting.protocol == Protocol::ISO14443A;
    const bool ask10 =
        setting.protocol == Protocol::ISO14443B || setting.protocol == Protocol::FELICA;
    if ((type_a && depth != DEPTH_OOK) || (ask10 && depth == DEPTH_OOK)) {
      LintFinding& finding = Report(
          LintRule::MODULATION_MISMATCH,
          transmit + " in " + setting.mode + " with modulator depth " + Hex(depth) +
              " (0x09 = " + Hex(chip.Register(MODULATOR_CONTROL)) + " at " +
              Bracketed(c.modulator_label) + "): " +
              (type_a ? "ISO14443A needs OOK (depth 01)" : "this protocol needs ASK, not OOK") +
              "; the tags cannot decode the frame");
      TieToTransmission(finding);
    }
  }

  if (c.target_level_due) {
    c.target_level_due = false;
    LintFinding& finding = Report(LintRule::READER_MODE_WITHOUT_0X18_CLEAR,
                                  "first reader transmit after " + c.target_level_why +
                                      " with no write of 0x18 = 00 in between (TI's erratum write)",
                                  true);
    TieToTransmission(finding);
  }
}

// The frame ends without its TX-end IRQ in the capture: a Reset FIFO, the next transmit.
void FirmwareLint::Engine::AbandonTransmission() {
  if (tx.loading) ReportShortfall();
  if (option.stage == OptionWrite::Stage::AWAITING_TX_END) option = OptionWrite{};
  tx.open = false;
}

void FirmwareLint::Engine::ReportShortfall() {
  if (!LengthKnown() || tx.length_reported || tx.loaded >= ExpectedLength()) return;
  tx.length_reported = true;
  LintFinding& finding = ReportFrom(
      LintRule::TX_LENGTH_MISMATCH, tx.operation, tx.sample,
      "TX length " + Hex(configuration.tx_length[0]) + " " + Hex(configuration.tx_length[1]) +
          " says " + Bytes(ExpectedLength()) + ", only " + std::to_string(tx.loaded) +
          Were(tx.loaded) + " loaded for the frame of " + Bracketed(tx.label) +
          ": the transmitter waits for bytes that never come");
  TieToTransmission(finding);
}

// Complete bytes, plus the broken final byte if 0x1E bit 0 announces one.
std::uint32_t FirmwareLint::Engine::ExpectedLength() const {
  const auto& length = configuration.tx_length;
  const std::uint32_t complete = (static_cast<std::uint32_t>(length[0]) << 4) | (length[1] >> 4);
  return complete + ((length[1] & TX_BROKEN_BYTE) != 0 ? 1 : 0);
}

void FirmwareLint::Engine::EofMissing(const std::string& instead) {
  LintFinding& finding = ReportFrom(
      LintRule::EOF_MISSING_AFTER_OPTION_WRITE, option.transmit_operation, option.transmit_sample,
      "ISO15693 command " + Hex(option.command) + " with the Option flag sent at " +
          Bracketed(option.transmit_label) + ", TX end at " + Bracketed(option.tx_end_label) +
          ", then " + instead + " with no EOF (94): the tag waits for the EOF and never answers");
  TieToFrame(finding, option.frame_sample);
  option = OptionWrite{};
}

// ---- The public face ----------------------------------------------------------------------

FirmwareLint::FirmwareLint(std::uint32_t sample_rate)
    : engine_(std::make_unique<Engine>(sample_rate)) {}
FirmwareLint::~FirmwareLint() = default;
FirmwareLint::FirmwareLint(FirmwareLint&&) noexcept = default;
FirmwareLint& FirmwareLint::operator=(FirmwareLint&&) noexcept = default;

void FirmwareLint::Feed(const SpiOperation& operation, const OperationClock& clock) {
  engine_->Feed(operation, clock);
}

void FirmwareLint::Finish() { engine_->Finish(); }

const std::vector<LintFinding>& FirmwareLint::Findings() const { return engine_->findings; }

std::vector<LintFinding> FirmwareLint::TakeFindings() { return std::move(engine_->findings); }

std::vector<LintFinding> LintOperations(std::span<const SpiOperation> operations,
                                        std::uint32_t sample_rate) {
  FirmwareLint lint(sample_rate);
  for (const SpiOperation& operation : operations) lint.Feed(operation);
  lint.Finish();
  return lint.TakeFindings();
}

void LinkFindingsToFrames(std::span<LintFinding> findings, std::span<const TraceEntry> entries) {
  for (LintFinding& finding : findings) {
    finding.frame = LintFinding::NO_FRAME;
    if (!finding.concerns_frame) continue;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TraceEntry& entry = entries[i];
      if (entry.kind != TraceEntry::Kind::FRAME) continue;
      const RadioFrame& frame = entry.frame;
      if (finding.frame_sample < frame.start_sample || finding.frame_sample > frame.end_sample) {
        continue;
      }
      // A "no response" stands at the operation that showed it; a frame with bytes wins.
      const bool no_response = std::find(frame.errors.begin(), frame.errors.end(),
                                         FrameError::NO_RESPONSE) != frame.errors.end();
      if (finding.frame == LintFinding::NO_FRAME || !no_response) finding.frame = i;
      if (!no_response) break;
    }
  }
}

}  // namespace KorvelRadio
