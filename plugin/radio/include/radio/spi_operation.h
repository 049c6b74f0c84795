// One decoded SPI operation of the TRF7970A (a direct command or a register access with its data
// bytes), in capture order: what the listing's walk decodes and the chip model, the radio tracer,
// the firmware lint, the operations' JSON Lines, the records and the register state all read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KorvelRadio {

enum class OperationKind : std::uint8_t { DIRECT_COMMAND, REGISTER_READ, REGISTER_WRITE };

struct SpiOperation {
  OperationKind kind = OperationKind::DIRECT_COMMAND;
  // Continuous register access (address bit 5); always false for a direct command.
  bool continuous = false;
  // The command code or the start register address (the low five bits of the first byte).
  std::uint8_t code = 0;
  // One byte per data frame: the MOSI bytes of a write, the MISO bytes of a read. With a word
  // length longer than 8 bits, each is its word's low byte, the one a TRF7970A would have shifted
  // last.
  std::vector<std::uint8_t> data;
  // One word per data frame, whole as the capture carried it (the same values as `data` at the
  // chip's own word length of 8 bits).
  std::vector<std::uint64_t> words;
  // One address per data frame: the register the byte went to or came from.
  std::vector<std::uint8_t> registers;
  // A data byte went into or came out of the FIFO.
  bool fifo = false;
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;
  // The listing label of the transaction that holds the operation without its brackets ("0010"
  // for the listing's "[0010] "); empty for the operations after the first listed in a
  // transaction, which the listing shows without one.
  std::string label;
  // The transaction ended before the register access's data did (a single access without its
  // byte); always false for a direct command.
  bool cut_short = false;
};

}  // namespace KorvelRadio
