// The TRF7970A as the SPI traffic leaves it: a shadow of every register (known or not), the
// field, the protocol and role that register 0x01 selects, the TX length, the FIFO counters, the
// last IRQ status. Fed decoded operations in capture order; says what each one did to the chip.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/radio_frame.h"
#include "radio/spi_operation.h"

namespace KorvelRadio {

// What register 0x01 (ISO Control) selects.
struct ProtocolSetting {
  bool known = false;
  std::uint8_t iso_control = 0;
  Protocol protocol = Protocol::UNKNOWN;
  Role role = Role::UNKNOWN;
  // The mode in words: "ISO15693 26.48 kbps, 1 subcarrier, 1 of 4", "card emulation ISO14443A".
  const char* mode = "unknown";
  // Bit 7 clear: the chip checks and strips the CRC of received frames.
  bool rx_crc_checked = false;
  // Bits 4..0 name a protocol the chip defines.
  bool defined = false;
};

ProtocolSetting DecodeIsoControl(std::uint8_t value);

// One thing an operation did to the chip, in the order the chip saw it.
enum class ChipAction : std::uint8_t {
  SOFTWARE_INIT,
  FIFO_RESET,
  TRANSMIT,  // value: the command (0x10 to 0x13)
  SEND_EOF,  // command 0x14
  BLOCK_RECEIVER,
  ENABLE_RECEIVER,
  OTHER_COMMAND,     // value: the command code
  RF_CHANGED,        // register 0x00 changed the field or its power
  PROTOCOL_CHANGED,  // register 0x01 changed protocol, rate or role (not only the CRC bit)
  TX_LENGTH_WRITTEN,
  FIFO_WRITTEN,             // data[first, first + count) went into the FIFO
  FIFO_READ,                // data[first, first + count) came out of the FIFO
  IRQ_STATUS_READ,          // value: register 0x0C
  FIFO_STATUS_READ,         // value: register 0x1C
  COLLISION_POSITION_READ,  // value: register 0x0E
  TARGET_PROTOCOL_READ,     // value: register 0x19
};

struct ChipStep {
  ChipAction action = ChipAction::OTHER_COMMAND;
  std::uint8_t value = 0;
  std::size_t first = 0;  // FIFO_WRITTEN / FIFO_READ: the bytes of the operation's data
  std::size_t count = 0;
};

class ChipState {
 public:
  static constexpr std::size_t REGISTER_COUNT = 32;

  // Applies one operation; appends what it did to `steps` (which is not cleared).
  void Apply(const SpiOperation& operation, std::vector<ChipStep>& steps);

  bool IsKnown(std::uint8_t address) const { return known_[address & 0x1F]; }
  std::uint8_t Register(std::uint8_t address) const { return registers_[address & 0x1F]; }

  // Register 0x00: unknown until written.
  bool RfKnown() const { return IsKnown(0x00); }
  bool RfOn() const;
  bool HalfPower() const;
  const ProtocolSetting& Setting() const { return setting_; }
  // Register 0x10: 4-bit receive (Type 2 ACK/NACK), and ISO14443A anticollision framing.
  bool FourBitReceive() const;
  // TX length from the last writes of 0x1D/0x1E (never from a read: 0x1E reads back 00).
  bool TxLengthKnown() const { return tx_length_known_[0] && tx_length_known_[1]; }
  std::uint32_t TxCompleteBytes() const;
  std::uint32_t TxBrokenBits() const;  // 0 when there is no broken final byte
  // The last TX command found its length already written: both bytes written while no
  // transmission was open (since the FIFO reset that ends one), not yet used by a transmission.
  // The registers hold what was written whatever the order, so the chip sends that length.
  bool TxLengthWrittenBeforeCommand() const { return tx_length_before_command_; }
  // Bytes that went into / came out of the FIFO since its last reset or the last TX command.
  std::uint32_t FifoBytesWritten() const { return fifo_written_; }
  std::uint32_t FifoBytesRead() const { return fifo_read_; }
  bool IrqKnown() const { return irq_known_; }
  std::uint8_t LastIrqStatus() const { return last_irq_; }
  bool CollisionPositionKnown() const { return IsKnown(0x0E); }
  std::uint8_t CollisionPosition() const { return Register(0x0E); }

 private:
  void Command(const SpiOperation& operation, std::vector<ChipStep>& steps);
  void Write(std::uint8_t address, std::uint8_t value, std::vector<ChipStep>& steps);
  void Read(std::uint8_t address, std::uint8_t value, std::vector<ChipStep>& steps);
  void Forget();

  std::array<std::uint8_t, REGISTER_COUNT> registers_{};
  std::array<bool, REGISTER_COUNT> known_{};
  std::array<std::uint8_t, 2> tx_length_{};
  std::array<bool, 2> tx_length_known_{};
  std::array<bool, 2> tx_length_pending_{};  // written while no transmission was open
  bool tx_length_before_command_ = false;
  bool transmission_open_ = false;  // from a TX command to the next FIFO reset
  ProtocolSetting setting_{};
  std::uint32_t fifo_written_ = 0;
  std::uint32_t fifo_read_ = 0;
  std::uint8_t last_irq_ = 0;
  bool irq_known_ = false;
};

}  // namespace KorvelRadio
