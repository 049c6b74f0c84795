// What the firmware did wrong, from the TRF7970A's own rules: a rule engine over the chip model,
// fed the decoded operations the radio tracer is fed, and the findings it makes, each tied to
// the operation that shows it and, through the trace, to the frame it concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "radio/radio_frame.h"
#include "radio/spi_operation.h"

namespace KorvelRadio {

enum class LintSeverity : std::uint8_t {
  ERROR,    // the chip misbehaves, or data is lost or invented
  WARNING,  // it works by luck, or wastes time or power
};

// The rules, in the order of the table (FirmwareRules()).
enum class LintRule : std::uint8_t {
  FIFO_READ_PAST_COUNT,
  FIFO_READ_BEFORE_RX_IRQ,
  FIFO_RESET_MISSING_AFTER_TX,
  TX_IRQ_SERVICED_LATE,
  RX_FIFO_OVERFLOW,
  TX_LENGTH_MISSING,
  TX_LENGTH_MISMATCH,
  FIFO_OVERFILL,
  FIFO_RESET_MISSING_BEFORE_TX,
  COMMAND_DURING_TX,
  CS_RELEASED_MID_FIFO_WRITE,
  TX_WITH_RF_OFF,
  TX_BEFORE_FIELD_SETTLED,
  MODULATION_MISMATCH,
  EOF_MISSING_AFTER_OPTION_WRITE,
  EOF_TOO_EARLY_AFTER_OPTION_WRITE,
  IRQ_READ_WITHOUT_DUMMY,
  WRITE_READ_ONLY_REGISTER,
  RESERVED_BITS_SET,
  READER_MODE_WITHOUT_0X18_CLEAR,
  ISO_CONTROL_DURING_EXCHANGE,
  PRESET_OVERWRITTEN_BY_ISO_CONTROL,
  SPI_CLOCK_OVER_LIMIT,
  IRQ_STATUS_POLLING,
};

// One row of the rule table.
struct FirmwareRule {
  LintRule rule;
  const char* id;  // "fifo-read-past-count"
  LintSeverity severity;
  // The rule applies in RFID reader mode only, and not at all before register 0x01 is written.
  bool reader_mode;
  const char* summary;    // the rule in one line
  const char* reference;  // data sheet, application notes and driver functions behind it
  // What no source states outright; nullptr when the rule is not doubtful. A finding of a
  // doubtful rule says so in its message.
  const char* doubt;
};

// Every rule, in table order.
std::span<const FirmwareRule> FirmwareRules();
const FirmwareRule& RuleOf(LintRule rule);
const char* SeverityName(LintSeverity severity);  // "error" / "warning"

struct LintFinding {
  LintRule rule = LintRule::FIFO_READ_PAST_COUNT;
  LintSeverity severity = LintSeverity::ERROR;
  // The operation that shows the mistake: its index in capture order (0 for the first operation
  // fed, so the line of the operations' JSON Lines), its start sample, and the listing label of
  // the transaction that holds it ("0013"; the listing numbers transactions, not operations).
  std::size_t operation = 0;
  std::uint64_t sample = 0;
  std::string transaction;
  // Where the evidence begins (the transmit of a frame whose length is wrong, the FIFO status
  // read a FIFO read went past); the same operation when one operation is the whole evidence.
  std::size_t first_operation = 0;
  std::uint64_t first_sample = 0;
  // What happened in this capture, with its numbers; a doubtful rule's message ends with
  // "(doubtful: ...)".
  std::string message;
  bool doubtful = false;
  // A sample inside the radio frame the finding concerns, if it concerns one.
  bool concerns_frame = false;
  std::uint64_t frame_sample = 0;
  // The trace entry of that frame once LinkFindingsToFrames has run, or NO_FRAME.
  std::size_t frame = NO_FRAME;
  static constexpr std::size_t NO_FRAME = static_cast<std::size_t>(-1);
};

// What the capture knows of an operation's clock, beside its bytes.
struct OperationClock {
  // The shortest SCLK period within the operation's bytes, in samples (from one edge to the
  // next edge of the same direction); 0 when it was not measured.
  std::uint64_t shortest_period = 0;
};

// Fed in capture order, from one thread (the one that walks the listing, beside the tracer).
class FirmwareLint {
 public:
  // `sample_rate` in Hz; 0 when unknown: the rules that need time stay silent.
  explicit FirmwareLint(std::uint32_t sample_rate = 0);
  ~FirmwareLint();
  FirmwareLint(FirmwareLint&&) noexcept;
  FirmwareLint& operator=(FirmwareLint&&) noexcept;

  void Feed(const SpiOperation& operation, const OperationClock& clock = {});
  // The capture has ended: what was still due (an EOF after a write with the Option flag) is
  // reported at its last operation.
  void Finish();

  // In capture order of the operations that show them.
  const std::vector<LintFinding>& Findings() const;
  std::vector<LintFinding> TakeFindings();

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The findings over a whole capture's operations.
std::vector<LintFinding> LintOperations(std::span<const SpiOperation> operations,
                                        std::uint32_t sample_rate);

// Sets each finding's `frame` to the index in `entries` of the frame that holds its
// `frame_sample`, or NO_FRAME.
void LinkFindingsToFrames(std::span<LintFinding> findings, std::span<const TraceEntry> entries);

}  // namespace KorvelRadio
