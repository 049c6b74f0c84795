// The firmware rules of the TRF7970A that leave evidence on SPI, one row each, in the order
// the rule sheet lists them: reading received data, transmitting, registers and interrupts,
// bus and timing.
#pragma once

#include <cstddef>
#include <string_view>

#include "radio/firmware_lint.h"

namespace KorvelRadio::Rules {

// These short names keep the severity column of TABLE narrow. The rows are filled by position:
// rule, id, severity, mode flag, the text of the rule, its source keys, and last what the sources
// leave open, or nullptr where nothing is noted. Code that prints the last column has to allow for
// that null. Neighbouring string literals are joined as they stand, so a piece that breaks off
// between two words must end in a space, as in "those read " followed by "since".
constexpr LintSeverity ERROR = LintSeverity::ERROR;
// Severity is chosen for each row, not for each topic. A missing EOF after an option write is an
// ERROR, while an EOF that comes too early is a WARNING, since its 10 ms limit depends on the tag.
// Several other warnings also carry an open question in their last column.
constexpr LintSeverity WARNING = LintSeverity::WARNING;
// Marks a row whose rule applies only while the chip acts as a reader, such as tx-with-rf-off,
// where it is the chip's own RF output that has to be on. The column is a plain bool, so these two
// names are what tells someone reading the table which case is meant.
constexpr bool READER_MODE = true;
// The flag can only narrow a rule to reader mode. With false the rule holds whatever the mode, as
// for the FIFO limits, and there is no value for a rule that holds in target mode alone.
constexpr bool ANY_MODE = false;

// Source keys: DS-* the TRF7970A data sheet (RX reception, FIFO operation, SPI, TX transmission,
// CMD direct commands, IRQ/REG/BITS/PRESET/00 register tables), AN246 and AN140 TI's application
// notes, LX the Linux driver drivers/nfc/trf7970a.c (LX-18 its 0x18 commit), DTB its device-tree
// binding, TIF TI's TRF7970ABP reader demo, TIS TI's NFC stack, HN hydrafw, ISO the standards.
// clang-format off
inline constexpr FirmwareRule TABLE[] = {
    // Reading received data
    {LintRule::FIFO_READ_PAST_COUNT, "fifo-read-past-count", ERROR, ANY_MODE,
     "a FIFO read takes no more bytes than the last FIFO status (0x1C) reported, less those read "
     "since",
     "DS-RX; DS-FIFO; LX trf7970a_drain_fifo; TIF TRF79xxA_processIRQ; TIS TRF79x0_irqHandler",
     nullptr},
    {LintRule::FIFO_READ_BEFORE_RX_IRQ, "fifo-read-before-rx-irq", ERROR, ANY_MODE,
     "after a transmit or Enable Receiver, the FIFO is read only after an IRQ status showed RX "
     "(bit 6) or the FIFO level (bit 5)",
     "DS-RX; LX trf7970a_irq; TIF TRF79xxA_processIRQ",
     nullptr},
    {LintRule::FIFO_RESET_MISSING_AFTER_TX, "fifo-reset-missing-after-tx", ERROR, ANY_MODE,
     "after a TX-end IRQ of exactly 80, Reset FIFO (8F) comes before the answer is received",
     "AN246; LX trf7970a_irq; TIF TRF79xxA_processIRQ; TIS TRF79x0_irqHandler",
     nullptr},
    {LintRule::TX_IRQ_SERVICED_LATE, "tx-irq-serviced-late", WARNING, ANY_MODE,
     "the TX-end interrupt is serviced before the answer starts (no IRQ status C0)",
     "AN246",
     nullptr},
    {LintRule::RX_FIFO_OVERFLOW, "rx-fifo-overflow", ERROR, ANY_MODE,
     "the FIFO is drained at each FIFO level IRQ so that it never holds more than 127 bytes",
     "DS-FIFO; LX TRF7970A_FIFO_STATUS_OVERFLOW; TIF, TIS mask 0x1C with 7F; "
     "TIF TRF79xxA_processIRQ",
     "the data sheet's text for 0x1C bit 7 was not retrieved; \"overflow\" is the Linux "
     "driver's name for it"},
    // Transmitting
    {LintRule::TX_LENGTH_MISSING, "tx-length-missing", ERROR, ANY_MODE,
     "after each transmit command the TX length (0x1D, 0x1E) is written before the FIFO data",
     "DS-CMD; DS-TX; DS-FIFO; LX trf7970a_send_cmd; TIS SPI_writePacket",
     "whether a TX length written before the command survives Reset FIFO and the command"},
    {LintRule::TX_LENGTH_MISMATCH, "tx-length-mismatch", ERROR, ANY_MODE,
     "the FIFO bytes loaded for a frame equal its TX length (plus one for a broken byte)",
     "DS-TX; DS-FIFO; LX trf7970a_send_cmd",
     nullptr},
    {LintRule::FIFO_OVERFILL, "fifo-overfill", ERROR, ANY_MODE,
     "at most 127 bytes in the FIFO: a first load of at most 127, refills of at most 127 less "
     "the FIFO status count",
     "DS-FIFO; LX trf7970a_send_cmd, trf7970a_fill_fifo; TIF TRF79xxA_writeRaw; "
     "TIS TRF79x0_writeFIFO",
     nullptr},
    {LintRule::FIFO_RESET_MISSING_BEFORE_TX, "fifo-reset-missing-before-tx", ERROR, ANY_MODE,
     "every transmit follows a Reset FIFO (8F) made after the last FIFO activity",
     "DS-TX; SLOS732G transmitter section; LX trf7970a_send_cmd; TIS SPI_writePacket; "
     "TIF ISO15693_*",
     nullptr},
    {LintRule::COMMAND_DURING_TX, "command-during-tx", ERROR, ANY_MODE,
     "while a frame is sent, only IRQ and FIFO status reads and 3F refills: no direct command, "
     "no write of 0x00 or 0x01",
     "DS-TX; LX trf7970a_send_cmd, trf7970a_transmit; TIS TRF79x0_writeFIFO; "
     "TIF TRF79xxA_waitTxIRQ",
     nullptr},
    {LintRule::CS_RELEASED_MID_FIFO_WRITE, "cs-released-mid-fifo-write", ERROR, ANY_MODE,
     "the transmit prefix and the FIFO data stay in one Slave Select window; later windows "
     "start with 3F",
     "DS-SPI; LX trf7970a_transmit, trf7970a_fill_fifo; TIS SPI_writePacket",
     nullptr},
    {LintRule::TX_WITH_RF_OFF, "tx-with-rf-off", ERROR, READER_MODE,
     "in reader mode the RF output (0x00 bit 5) is on before a transmit",
     "DS-00; LX trf7970a_in_config_framing; TIS TRF79x0_initiatorModeSetup; "
     "TIF TRF79xxA_setupInitiator",
     "whether the chip still raises its TX-end IRQ with the field off"},
    {LintRule::TX_BEFORE_FIELD_SETTLED, "tx-before-field-settled", WARNING, READER_MODE,
     "after the RF field comes on, the first transmit waits 1 ms (ISO15693), 5 ms (ISO14443) "
     "or 20 ms (FeliCa)",
     "LX TRF7970A_GUARD_TIME_*, trf7970a_in_config_framing",
     nullptr},
    {LintRule::MODULATION_MISMATCH, "modulation-mismatch", ERROR, READER_MODE,
     "the modulator depth (0x09 bits 2..0) suits 0x01: OOK for ISO14443A, not OOK for ISO14443B "
     "and FeliCa",
     "LX trf7970a_in_config_rf_tech; TIF TRF79xxA_setupInitiator; "
     "TIS TRF79x0_initiatorModeSetup; ISO",
     nullptr},
    {LintRule::EOF_MISSING_AFTER_OPTION_WRITE, "eof-missing-after-option-write", ERROR,
     READER_MODE,
     "an ISO15693 write or lock with the Option flag is followed by EOF (94) after its TX-end "
     "IRQ",
     "LX header comment, trf7970a_per_cmd_config, trf7970a_issue_eof; "
     "TIF ISO15693_sendWriteSingleBlock; TIS TRF79x0_writeFIFO; ISO",
     nullptr},
    {LintRule::EOF_TOO_EARLY_AFTER_OPTION_WRITE, "eof-too-early-after-option-write", WARNING,
     READER_MODE,
     "that EOF comes at least 10 ms after the TX-end IRQ",
     "LX header comment; TIF ISO15693_sendWriteSingleBlock; TIS TRF79x0_writeFIFO",
     "the right minimum depends on the tag; 10 ms is the smallest value any source uses"},
    // Registers and interrupts
    {LintRule::IRQ_READ_WITHOUT_DUMMY, "irq-read-without-dummy", WARNING, ANY_MODE,
     "IRQ status is read as a continuous read of two registers (6C, the 0x0C byte, a dummy "
     "byte)",
     "LX TRF7970A_QUIRK_IRQ_STATUS_READ, trf7970a_read_irqstatus; DTB irq-status-read-quirk; "
     "DS-SPI; HN; AN140",
     "how many parts have the erratum: Linux makes it a device-tree option, and TI's NFC stack "
     "reads 0x0C with a single read"},
    {LintRule::WRITE_READ_ONLY_REGISTER, "write-read-only-register", WARNING, ANY_MODE,
     "no write to the read-only registers 0x0C, 0x0E, 0x0F and 0x1C",
     "DS-REG; DS-IRQ",
     "0x0E, 0x0F and 0x1C are read-only in the TRF7960A's register table; the TRF7970A's was "
     "seen only up to 0x0C"},
    {LintRule::RESERVED_BITS_SET, "reserved-bits-set", WARNING, ANY_MODE,
     "reserved bits and registers are written 0, and 0x01 holds only defined codes",
     "DS-BITS; DS-REG (0x15); ISO Control codes (TIH; LX TRF7970A_ISO_CTRL_*)",
     "what a reserved bit does"},
    {LintRule::READER_MODE_WITHOUT_0X18_CLEAR, "reader-mode-without-0x18-clear", WARNING,
     READER_MODE,
     "0x18 is written 00 after Software Initialization or target-mode use, before the first "
     "transmit in reader mode",
     "TIF TRF79xxA_setupInitiator, TRF79xxA_initialSettings; LX trf7970a_in_config_rf_tech, "
     "trf7970a_init, LX-18; TIS TRF79x0_initiatorModeSetup",
     "the erratum's symptom is unknown, and whether Software Initialization alone leaves 0x18 "
     "non-zero"},
    {LintRule::ISO_CONTROL_DURING_EXCHANGE, "iso-control-during-exchange", ERROR, READER_MODE,
     "no write of ISO Control (0x01) between the end of a transmit and the end of its answer",
     "DS-IRQ; DS-PRESET; LX trf7970a_tg_config_framing, trf7970a_per_cmd_config",
     nullptr},
    {LintRule::PRESET_OVERWRITTEN_BY_ISO_CONTROL, "preset-overwritten-by-iso-control", WARNING,
     ANY_MODE,
     "RX no-response wait (0x07) and RX wait time (0x08) are written after the ISO Control "
     "write they are meant for",
     "DS-PRESET; TIF TRF79xxA_setupInitiator",
     nullptr},
    // Bus and timing
    {LintRule::SPI_CLOCK_OVER_LIMIT, "spi-clock-over-limit", WARNING, ANY_MODE,
     "SCLK stays at or below 2 MHz",
     "DTB spi-max-frequency",
     "the data sheet's limit was not retrieved; TI's NFC stack runs the bus at 4 MHz and "
     "hydrafw at 5.25 MHz"},
    {LintRule::IRQ_STATUS_POLLING, "irq-status-polling", WARNING, ANY_MODE,
     "IRQ status is read when the IRQ line rises, not in a loop",
     "DS-IRQ; LX trf7970a_probe, trf7970a_irq; TIS; TIF",
     nullptr},
};
// clang-format on

inline constexpr std::size_t RULE_COUNT = std::size(TABLE);
// Enumerators count from 0, so the last one plus 1 must equal the number of rows: 24 rows need
// IRQ_STATUS_POLLING to be 23. The name stands for the end of the enum, so a rule appended after
// it has to take its place here, together with its new row in TABLE.
static_assert(RULE_COUNT == static_cast<std::size_t>(LintRule::IRQ_STATUS_POLLING) + 1,
              "one row per rule");

// Row i is rule i, and no id is used twice.
consteval bool RowsInRuleOrder() {
  // The function is consteval, so both loops run in the compiler and cost nothing at run time.
  for (std::size_t i = 0; i < RULE_COUNT; ++i) {
    // A row's position must equal the value of its rule, which lets a rule serve directly as an
    // index into TABLE. For example, fifo-overfill is the eighth row, so its enumerator must be 7.
    // Moving a row without moving its enumerator ends the check here.
    if (static_cast<std::size_t>(TABLE[i].rule) != i) return false;
    // Comparing only with earlier rows meets each pair once and never sets a row against itself.
    // Row 0 has nothing to compare with, and 24 rows give 276 pairs.
    for (std::size_t j = 0; j < i; ++j) {
      // Going through string_view compares the characters of the ids, not the addresses of their
      // literals. The whole text counts, so tx-length-missing and tx-length-mismatch pass as
      // different although they share their first 13 characters.
      if (std::string_view(TABLE[i].id) == std::string_view(TABLE[j].id)) return false;
    }
  }
  // Reached only when every row sits at its own rule's index, which also means that no two rows
  // can name the same rule.
  return true;
}
// This check and the row count need each other. If the last row were dropped, rows 0 to 22 would
// still be in order and pass here, but 23 rows would fail the count. If two rows were swapped, the
// count would still be 24 and only this check would stop the build.
static_assert(RowsInRuleOrder(), "rows in rule order, ids unique");

}  // namespace KorvelRadio::Rules
