// One decoded SPI operation of the TRF7970A (a direct command or a register access with its data
// bytes), in capture order: what the transaction decoder yields and the chip model consumes.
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
  // One byte per data frame: the MOSI bytes of a write, the MISO bytes of a read.
  std::vector<std::uint8_t> data;
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;
  // The listing label of the transaction that holds the operation ("0010"); empty for the
  // operations after the first in a transaction, which the listing shows without one.
  std::string label;
  // The transaction ended before the operation's data did (a single access without its byte).
  bool cut_short = false;
};

}  // namespace KorvelRadio
