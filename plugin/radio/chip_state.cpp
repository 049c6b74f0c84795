// The TRF7970A register shadow: walks each operation's bytes over the registers as the chip's
// SPI interface does and reports what the chip made of them.
#include "radio/chip_state.h"

#include "chip_tables.h"

namespace KorvelRadio {

using namespace Chip;

ProtocolSetting DecodeIsoControl(std::uint8_t value) {
  ProtocolSetting setting;
  setting.known = true;
  setting.iso_control = value;
  setting.rx_crc_checked = (value & ISO_RX_CRC_NOT_PRESENT) == 0;
  if ((value & ISO_NFC_CE_MODE) == 0) {
    setting.role = Role::READER;
    setting.mode = "undefined RFID mode";
    for (const RfidModeRow& row : RFID_MODES) {
      if (row.code == (value & ISO_RFID_CODE)) {
        setting.protocol = row.protocol;
        setting.mode = row.mode;
        setting.defined = true;
      }
    }
    return setting;
  }
  // With bit 5 set the low bits no longer name an RFID protocol: bit 2 picks card emulation
  // over peer-to-peer, bits 1..0 the type or the bit rate.
  const std::uint8_t code = value & ISO_NFC_RATE;
  if ((value & ISO_CARD_EMULATION) != 0) {
    setting.role = Role::CARD_EMULATION;
    setting.protocol = CARD_EMULATION_MODES[code].protocol;
    setting.mode = CARD_EMULATION_MODES[code].mode;
  } else {
    // Bit 4 as initiator follows the Linux driver's naming; the data sheet was not seen to
    // confirm it. A target is the tag side of the conversation.
    setting.role = (value & ISO_NFC_INITIATOR) != 0 ? Role::NFC_INITIATOR : Role::NFC_TARGET;
    setting.protocol = NFC_MODES[code].protocol;
    setting.mode = NFC_MODES[code].mode;
  }
  setting.defined = setting.protocol != Protocol::UNKNOWN;
  return setting;
}

bool ChipState::RfOn() const {
  return IsKnown(CHIP_STATUS_CONTROL) && (Register(CHIP_STATUS_CONTROL) & STATUS_RF_ON) != 0;
}

bool ChipState::HalfPower() const {
  return IsKnown(CHIP_STATUS_CONTROL) && (Register(CHIP_STATUS_CONTROL) & STATUS_HALF_POWER) != 0;
}

bool ChipState::FourBitReceive() const {
  return IsKnown(SPECIAL_FUNCTION_1) && (Register(SPECIAL_FUNCTION_1) & SPECIAL_4_BIT_RX) != 0;
}

// 0x1D holds bits 11..4 of the complete-byte count, 0x1E bits 3..0 in its upper nibble.
std::uint32_t ChipState::TxCompleteBytes() const {
  return (static_cast<std::uint32_t>(tx_length_[0]) << 4) | (tx_length_[1] >> 4);
}

std::uint32_t ChipState::TxBrokenBits() const {
  if ((tx_length_[1] & TX_BROKEN_BYTE) == 0) return 0;
  return (tx_length_[1] >> TX_BROKEN_BITS_SHIFT) & TX_BROKEN_BITS_MASK;
}

void ChipState::Apply(const SpiOperation& operation, std::vector<ChipStep>& steps) {
  if (operation.kind == OperationKind::DIRECT_COMMAND) {
    Command(operation, steps);
    return;
  }
  // Continuous access moves on one register a byte, except that the FIFO (0x1F) and the
  // NFCID1 register (0x17) keep their address so that a run of bytes goes into them. For 0x17
  // no document says so outright; firmware writes the whole 10-byte NFCID1 from 0x17 in one
  // continuous write, which only works if the address holds, so the model holds it.
  std::uint8_t address = operation.code & CODE_MASK;
  const bool reading = operation.kind == OperationKind::REGISTER_READ;
  for (std::size_t i = 0; i < operation.data.size(); ++i) {
    const std::uint8_t value = operation.data[i];
    const std::size_t before = steps.size();
    if (reading) {
      Read(address, value, steps);
    } else {
      Write(address, value, steps);
    }
    // FIFO bytes of one operation make one step.
    if (steps.size() > before) {
      ChipStep& step = steps.back();
      if (step.action == ChipAction::FIFO_WRITTEN || step.action == ChipAction::FIFO_READ) {
        step.first = i;
        step.count = 1;
        if (before > 0 && steps[before - 1].action == step.action &&
            steps[before - 1].first + steps[before - 1].count == i) {
          ++steps[before - 1].count;
          steps.pop_back();
        }
      }
    }
    if (operation.continuous && address != FIFO && address != NFCID1) {
      ++address;
    }
  }
}

void ChipState::Command(const SpiOperation& operation, std::vector<ChipStep>& steps) {
  const std::uint8_t code = operation.code & CODE_MASK;
  switch (code) {
    case CMD_SOFTWARE_INIT:
      // Same as a power-on reset: every register returns to a default we do not assume.
      Forget();
      steps.push_back({ChipAction::SOFTWARE_INIT, code, 0, 0});
      return;
    case CMD_RESET_FIFO:
      // Clears the FIFO, its status and the collision position.
      fifo_written_ = 0;
      fifo_read_ = 0;
      registers_[FIFO_STATUS] = 0;
      known_[FIFO_STATUS] = true;
      registers_[COLLISION_POSITION] = 0;
      known_[COLLISION_POSITION] = true;
      transmission_open_ = false;
      steps.push_back({ChipAction::FIFO_RESET, code, 0, 0});
      return;
    case CMD_TRANSMIT_NO_CRC:
    case CMD_TRANSMIT_CRC:
    case CMD_DELAYED_TRANSMIT_NO_CRC:
    case CMD_DELAYED_TRANSMIT_CRC:
      fifo_written_ = 0;
      fifo_read_ = 0;
      // A length written before the command is this frame's; once sent it is used up.
      tx_length_before_command_ = tx_length_pending_[0] && tx_length_pending_[1];
      tx_length_pending_.fill(false);
      transmission_open_ = true;
      steps.push_back({ChipAction::TRANSMIT, code, 0, 0});
      return;
    case CMD_EOF:
      steps.push_back({ChipAction::SEND_EOF, code, 0, 0});
      return;
    case CMD_BLOCK_RECEIVER:
      steps.push_back({ChipAction::BLOCK_RECEIVER, code, 0, 0});
      return;
    case CMD_ENABLE_RECEIVER:
      steps.push_back({ChipAction::ENABLE_RECEIVER, code, 0, 0});
      return;
    default:
      steps.push_back({ChipAction::OTHER_COMMAND, code, 0, 0});
      return;
  }
}

void ChipState::Write(std::uint8_t address, std::uint8_t value, std::vector<ChipStep>& steps) {
  const bool was_known = known_[address];
  const std::uint8_t previous = registers_[address];
  if (address != FIFO) {
    registers_[address] = value;
    known_[address] = true;
  }
  switch (address) {
    case CHIP_STATUS_CONTROL: {
      // The field, and its power while it is on; an unknown field that comes on is a change.
      const auto field = [](std::uint8_t status) {
        return (status & STATUS_RF_ON) != 0 ? status & (STATUS_RF_ON | STATUS_HALF_POWER) : 0;
      };
      if (was_known ? field(previous) != field(value) : field(value) != 0) {
        steps.push_back({ChipAction::RF_CHANGED, value, 0, 0});
      }
      return;
    }
    case ISO_CONTROL: {
      const bool changed = !setting_.known || ((setting_.iso_control ^ value) & ISO_MODE_BITS);
      setting_ = DecodeIsoControl(value);
      if (changed) steps.push_back({ChipAction::PROTOCOL_CHANGED, value, 0, 0});
      return;
    }
    case TX_LENGTH_1:
    case TX_LENGTH_2:
      tx_length_[address - TX_LENGTH_1] = value;
      tx_length_known_[address - TX_LENGTH_1] = true;
      tx_length_pending_[address - TX_LENGTH_1] = !transmission_open_;
      steps.push_back({ChipAction::TX_LENGTH_WRITTEN, value, 0, 0});
      return;
    case FIFO:
      ++fifo_written_;
      steps.push_back({ChipAction::FIFO_WRITTEN, value, 0, 0});
      return;
    default:
      return;
  }
}

void ChipState::Read(std::uint8_t address, std::uint8_t value, std::vector<ChipStep>& steps) {
  if (address != FIFO) {
    // What the chip answered. For 0x0C that is the status before the read cleared it (firmware
    // uses a plain read to reset the IRQ status).
    registers_[address] = value;
    known_[address] = true;
  }
  switch (address) {
    case IRQ_STATUS:
      last_irq_ = value;
      irq_known_ = true;
      steps.push_back({ChipAction::IRQ_STATUS_READ, value, 0, 0});
      return;
    case COLLISION_POSITION:
      steps.push_back({ChipAction::COLLISION_POSITION_READ, value, 0, 0});
      return;
    case NFC_TARGET_PROTOCOL:
      steps.push_back({ChipAction::TARGET_PROTOCOL_READ, value, 0, 0});
      return;
    case FIFO_STATUS:
      steps.push_back({ChipAction::FIFO_STATUS_READ, value, 0, 0});
      return;
    case FIFO:
      ++fifo_read_;
      steps.push_back({ChipAction::FIFO_READ, value, 0, 0});
      return;
    default:
      return;
  }
}

void ChipState::Forget() {
  known_.fill(false);
  registers_.fill(0);
  tx_length_known_.fill(false);
  tx_length_.fill(0);
  tx_length_pending_.fill(false);
  tx_length_before_command_ = false;
  transmission_open_ = false;
  setting_ = ProtocolSetting{};
  fifo_written_ = 0;
  fifo_read_ = 0;
  irq_known_ = false;
  last_irq_ = 0;
}

}  // namespace KorvelRadio
