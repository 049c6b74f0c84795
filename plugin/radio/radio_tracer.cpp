// The frame state machine over the chip model's steps. Transmission: a TX command, the length
// and the FIFO fills (refills after an IRQ with the FIFO bit) until the TX-end IRQ. Reception:
// the IRQ with SRX, the drains, until the chip has signalled the end and the FIFO reads empty.
#include "radio/radio_tracer.h"

#include <algorithm>
#include <utility>

#include "chip_tables.h"
#include "radio/crc.h"
#include "radio/explain.h"
#include "target_protocol_tables.h"

namespace KorvelRadio {

using namespace Chip;

namespace {

constexpr std::uint32_t BITS_PER_BYTE = 8;
constexpr std::uint32_t FOUR_BIT_REPLY_SHIFT = 4;  // the reply sits in the FIFO byte's top nibble
constexpr std::uint32_t SHORT_FRAME_BITS = 7;
constexpr std::uint8_t REQA = 0x26;
constexpr std::uint8_t WUPA = 0x52;
// An ISO14443A anticollision frame holds SEL and NVB whole before any UID bits.
constexpr std::uint32_t ANTICOLLISION_HEADER_BITS = 16;

void AddError(RadioFrame& frame, FrameError error) {
  if (std::find(frame.errors.begin(), frame.errors.end(), error) == frame.errors.end()) {
    frame.errors.push_back(error);
  }
}

bool HasError(const RadioFrame& frame, FrameError error) {
  return std::find(frame.errors.begin(), frame.errors.end(), error) != frame.errors.end();
}

}  // namespace

void RadioTracer::Feed(const SpiOperation& operation) {
  if (!operation.label.empty()) label_ = operation.label;
  // The NFCID1 register holds its address: a run of bytes written from 0x17 is the whole UID.
  if (operation.kind == OperationKind::REGISTER_WRITE && operation.code == TargetProtocol::NFCID1 &&
      !operation.data.empty()) {
    nfcid1_ = operation.data;
    nfcid1_label_ = label_;
  }
  steps_.clear();
  chip_.Apply(operation, steps_);
  for (const ChipStep& step : steps_) {
    Handle(step, operation);
  }
}

void RadioTracer::Finish() {
  switch (state_) {
    case State::TRANSMITTING: {
      const bool complete = open_.length_known &&
                            open_.frame.data.size() * BITS_PER_BYTE >= open_.expected_bits &&
                            !open_.refill_pending;
      CloseTransmission(complete ? Partial::NONE : Partial::ENDS_AFTER_CAPTURE);
      break;
    }
    case State::RECEIVING:
      CloseReception(open_.end_seen ? Partial::NONE : Partial::ENDS_AFTER_CAPTURE);
      break;
    case State::IDLE:
    case State::AWAITING_ANSWER:
      break;  // an answer that the capture does not hold is not invented
  }
  state_ = State::IDLE;
}

void RadioTracer::Handle(const ChipStep& step, const SpiOperation& operation) {
  // The FIFO count is good until the FIFO is reset, used for a transmission or may fill again.
  if (step.action == ChipAction::SOFTWARE_INIT || step.action == ChipAction::FIFO_RESET ||
      step.action == ChipAction::TRANSMIT || step.action == ChipAction::IRQ_STATUS_READ) {
    fifo_count_known_ = false;
  }
  switch (step.action) {
    case ChipAction::SOFTWARE_INIT:
      CloseOpen(operation, FrameError::ABORTED);
      detected_protocol_ = Protocol::UNKNOWN;
      AddEvent(EventKind::SOFTWARE_INITIALIZATION, operation, "");
      return;
    case ChipAction::RF_CHANGED:
      if (!chip_.RfOn()) {
        CloseOpen(operation, FrameError::ABORTED);
        const bool passive_tag =
            ChipIsTag() && (chip_.Setting().iso_control & TargetProtocol::ISO_CONTROL_ACTIVE) == 0;
        AddEvent(EventKind::RF_FIELD_OFF, operation,
                 passive_tag ? "as the tag, the chip's RF front end off" : "");
      } else {
        AddEvent(EventKind::RF_FIELD_ON, operation, RfOnText());
      }
      return;
    case ChipAction::PROTOCOL_CHANGED:
      // Target-mode drivers switch framing between frames; the frame in flight keeps its own.
      detected_protocol_ = Protocol::UNKNOWN;
      AddEvent(EventKind::PROTOCOL_CHANGED, operation, chip_.Setting().mode);
      return;
    case ChipAction::FIFO_RESET:
      OnFifoReset(operation);
      return;
    case ChipAction::TRANSMIT:
      OnTransmit(step, operation);
      return;
    case ChipAction::SEND_EOF:
      OnEof(operation);
      return;
    case ChipAction::TX_LENGTH_WRITTEN:
      if (state_ == State::TRANSMITTING && chip_.TxLengthKnown()) {
        open_.length_known = true;
        open_.expected_bits = chip_.TxCompleteBytes() * BITS_PER_BYTE + chip_.TxBrokenBits();
      }
      return;
    case ChipAction::FIFO_WRITTEN:
      OnFifoWritten(step, operation);
      return;
    case ChipAction::FIFO_READ:
      OnFifoRead(step, operation);
      return;
    case ChipAction::IRQ_STATUS_READ:
      OnIrqStatus(step.value, operation);
      return;
    case ChipAction::FIFO_STATUS_READ:
      OnFifoStatus(step.value, operation);
      return;
    case ChipAction::COLLISION_POSITION_READ:
      if (state_ == State::RECEIVING) {
        open_.frame.collision_position = step.value;
        open_.frame.collision_position_known = true;
      }
      return;
    case ChipAction::TARGET_PROTOCOL_READ:
      OnTargetProtocol(step.value, operation);
      return;
    case ChipAction::BLOCK_RECEIVER:
    case ChipAction::ENABLE_RECEIVER:
    case ChipAction::OTHER_COMMAND:
      return;
  }
}

void RadioTracer::OnFifoReset(const SpiOperation& operation) {
  switch (state_) {
    case State::TRANSMITTING: {
      // Drivers reset the FIFO after the TX-end IRQ; one that skips reading the IRQ resets it
      // before its next frame. Only a frame not wholly loaded was cut.
      const bool loaded = open_.length_known && !open_.refill_pending &&
                          open_.frame.data.size() * BITS_PER_BYTE >= open_.expected_bits;
      if (!loaded && open_.frame.partial == Partial::NONE) {
        CloseOpen(operation, FrameError::FIFO_RESET);
      } else {
        CloseTransmission(open_.frame.partial);
        state_ = AfterTransmission();
      }
      return;
    }
    case State::RECEIVING:
      if (open_.end_seen) {
        CloseReception(open_.frame.partial);
        state_ = State::IDLE;
      } else {
        CloseOpen(operation, FrameError::FIFO_RESET);
      }
      return;
    case State::IDLE:
    case State::AWAITING_ANSWER:
      return;  // the usual reset before a frame or before its answer
  }
}

void RadioTracer::OnTransmit(const ChipStep& step, const SpiOperation& operation) {
  switch (state_) {
    case State::TRANSMITTING:
      CloseTransmission(open_.frame.partial);
      break;
    case State::RECEIVING:
      CloseReception(open_.frame.partial);
      break;
    case State::AWAITING_ANSWER:
      NoResponse(operation);
      break;
    case State::IDLE:
      break;
  }
  OpenTransmission(operation,
                   step.value == CMD_TRANSMIT_CRC || step.value == CMD_DELAYED_TRANSMIT_CRC);
  // Drivers write the length after the command; one written before it (`3D 00 0F`, then
  // `90`) is in the registers all the same, and the chip sends that many bits.
  if (chip_.TxLengthWrittenBeforeCommand()) {
    open_.length_known = true;
    open_.expected_bits = chip_.TxCompleteBytes() * BITS_PER_BYTE + chip_.TxBrokenBits();
  }
}

void RadioTracer::OnEof(const SpiOperation& operation) {
  if (state_ == State::TRANSMITTING) {
    CloseTransmission(open_.frame.partial);
  } else if (state_ == State::RECEIVING) {
    CloseReception(open_.frame.partial);
  }
  AddEvent(EventKind::EOF_SENT, operation, "");
  if (last_frame_ != NO_ENTRY) {
    entries_.back().event.frame_entry = last_frame_;
    ++entries_[last_frame_].frame.eof_count;
  }
  // After the EOF the tag answers: the write it was asked to confirm, or the next slot.
  state_ = ChipIsTag() ? State::IDLE : State::AWAITING_ANSWER;
}

void RadioTracer::OnFifoWritten(const ChipStep& step, const SpiOperation& operation) {
  if (state_ != State::TRANSMITTING) {
    if (state_ == State::RECEIVING) CloseReception(open_.frame.partial);
    // A refill that the capture holds without the frame's start, or bytes a firmware put into
    // the FIFO without a transmission command.
    const bool mid_frame = !seen_traffic_;
    OpenTransmission(operation, false);
    if (mid_frame) {
      open_.frame.partial = Partial::STARTS_BEFORE_CAPTURE;
    } else {
      AddError(open_.frame, FrameError::NO_TX_COMMAND);
    }
  }
  if (open_.frame.data.empty()) open_.frame.start_sample = operation.start_sample;
  const auto begin = operation.data.begin() + static_cast<std::ptrdiff_t>(step.first);
  open_.frame.data.insert(open_.frame.data.end(), begin,
                          begin + static_cast<std::ptrdiff_t>(step.count));
  open_.frame.end_sample = operation.end_sample;
  open_.frame.operation = label_;
  open_.refill_pending = false;
}

void RadioTracer::OnFifoRead(const ChipStep& step, const SpiOperation& operation) {
  if (state_ == State::TRANSMITTING) {
    CloseTransmission(open_.frame.partial);
    state_ = State::IDLE;
  }
  if (state_ != State::RECEIVING) {
    // A drain with no reception before it in the capture may hold the tail of a frame.
    OpenReception(operation, seen_traffic_ ? Partial::NONE : Partial::STARTS_BEFORE_CAPTURE);
  }
  const auto begin = operation.data.begin() + static_cast<std::ptrdiff_t>(step.first);
  std::size_t received = step.count;
  if (fifo_count_known_) {
    // Past the count the FIFO held, the bytes clocked out were never received.
    received = std::min<std::size_t>(received, fifo_count_);
    fifo_count_ -= static_cast<std::uint32_t>(received);
    if (received < step.count) {
      open_.frame.stray_fifo_bytes.insert(open_.frame.stray_fifo_bytes.end(),
                                          begin + static_cast<std::ptrdiff_t>(received),
                                          begin + static_cast<std::ptrdiff_t>(step.count));
      AddError(open_.frame, FrameError::OVER_READ);
    }
  }
  open_.frame.data.insert(open_.frame.data.end(), begin,
                          begin + static_cast<std::ptrdiff_t>(received));
  open_.frame.end_sample = operation.end_sample;
  open_.frame.operation = label_;
}

void RadioTracer::OnIrqStatus(std::uint8_t irq, const SpiOperation& operation) {
  const bool reader_bits = ReaderModeIrq();
  const bool reception_error =
      reader_bits ? (irq & (IRQ_CRC | IRQ_PARITY | IRQ_COLLISION)) != 0 : (irq & IRQ_CRC) != 0;
  seen_traffic_ = true;
  // TX end with the field bit is how the chip ends a frame it sent as a tag (the Linux driver
  // reads 84 as TX end); the bit alone, in an NFC or card-emulation mode the chip defines, is
  // the other device's field coming or going.
  if (!reader_bits && chip_.Setting().defined && (irq & TargetProtocol::IRQ_RF_FIELD) != 0 &&
      (irq & IRQ_TX) == 0) {
    AddEvent(EventKind::EXTERNAL_FIELD_CHANGED, operation,
             ChipIsTag() ? "the reader's field appeared or went" : "a field appeared or went");
  }
  if (!reader_bits && AutoSdd() && (irq & TargetProtocol::IRQ_SDD_DONE) != 0) {
    AddEvent(EventKind::CHIP_ANTICOLLISION, operation, ChipAnticollisionText());
  }
  switch (state_) {
    case State::TRANSMITTING:
      if ((irq & IRQ_TX) != 0 && (irq & IRQ_FIFO) != 0) {
        open_.refill_pending = true;  // TX running, FIFO at its low watermark
        return;
      }
      if ((irq & (IRQ_TX | IRQ_SRX)) == 0) return;
      // The chip ended a frame the FIFO never held whole: the firmware loaded too few bytes.
      if ((irq & IRQ_TX) != 0 && open_.length_known && open_.frame.partial == Partial::NONE &&
          open_.frame.data.size() * BITS_PER_BYTE < open_.expected_bits) {
        AddError(open_.frame, FrameError::SHORT_OF_TX_LENGTH);
      }
      CloseTransmission(open_.frame.partial);
      state_ = AfterTransmission();
      // TX end and RX start in one status: the FIFO was not reset in time for the answer.
      if ((irq & IRQ_SRX) == 0) return;
      OpenReception(operation, Partial::NONE);
      ApplyReceptionIrq(irq);
      return;
    case State::RECEIVING:
      if (open_.end_seen && (irq & IRQ_SRX) != 0 && !open_.frame.data.empty()) {
        // A new frame while the last one was never confirmed empty.
        CloseReception(open_.frame.partial);
        OpenReception(operation, Partial::NONE);
      }
      ApplyReceptionIrq(irq);
      return;
    case State::AWAITING_ANSWER:
    case State::IDLE:
      if ((irq & IRQ_SRX) != 0 || (state_ == State::AWAITING_ANSWER && reception_error)) {
        OpenReception(operation, Partial::NONE);
        ApplyReceptionIrq(irq);
        return;
      }
      // The slot counter's "no response" (ISO15693); framing noise while idle makes no frame.
      if (state_ == State::AWAITING_ANSWER && reader_bits && (irq & IRQ_NO_RESPONSE) != 0) {
        NoResponse(operation);
        state_ = State::IDLE;
      }
      return;
  }
}

void RadioTracer::OnFifoStatus(std::uint8_t status, const SpiOperation& /*operation*/) {
  if (state_ != State::RECEIVING) return;
  if ((status & FIFO_OVERFLOW) != 0) AddError(open_.frame, FrameError::FIFO_OVERFLOW);
  // Once the chip has signalled the frame's end no byte arrives after the count: it bounds what
  // the next drains can have received.
  fifo_count_known_ = open_.end_seen && (status & FIFO_OVERFLOW) == 0;
  fifo_count_ = status & FIFO_COUNT;
  // Complete once the chip has signalled the end and the FIFO reads empty. A reception that no
  // IRQ status reported (the driver polls, or the capture began after it) ends when a drain has
  // emptied the FIFO.
  const bool drained = !open_.irq_seen && !open_.frame.data.empty();
  if ((status & FIFO_COUNT) == 0 && (open_.end_seen || drained)) {
    CloseReception(open_.frame.partial);
    state_ = State::IDLE;
  }
}

// Listening with mode detection, the chip says in 0x19 which technology and rate the reader's
// first command used; that, not what 0x01 was set to, decides how the frame is read, until the
// driver sets 0x01 again.
void RadioTracer::OnTargetProtocol(std::uint8_t value, const SpiOperation& operation) {
  if (!ChipIsTag()) return;
  const TargetProtocol::Detected detected = TargetProtocol::Decode(value);
  if (detected.protocol == Protocol::UNKNOWN || detected.protocol == CurrentProtocol()) return;
  detected_protocol_ = detected.protocol;
  if (state_ == State::RECEIVING) open_.frame.protocol = detected.protocol;
  AddEvent(EventKind::PROTOCOL_CHANGED, operation,
           std::string(detected.technology) + " " + detected.rate +
               ", detected by the chip (register 0x19 " + HexBytes(std::span(&value, 1)) + ")");
}

void RadioTracer::OpenTransmission(const SpiOperation& operation, bool chip_crc) {
  open_ = OpenFrame{};
  state_ = State::TRANSMITTING;
  seen_traffic_ = true;
  open_.chip_crc = chip_crc;
  RadioFrame& frame = open_.frame;
  frame.start_sample = operation.start_sample;
  frame.end_sample = operation.end_sample;
  frame.operation = label_;
  frame.direction = ChipIsTag() ? Direction::TAG_TO_READER : Direction::READER_TO_TAG;
  frame.protocol = CurrentProtocol();
  frame.iso_control = chip_.Setting().iso_control;
  frame.iso_control_known = chip_.Setting().known;
  MarkFieldOff(frame);
}

void RadioTracer::OpenReception(const SpiOperation& operation, Partial partial) {
  open_ = OpenFrame{};
  state_ = State::RECEIVING;
  open_.four_bit = chip_.FourBitReceive();
  RadioFrame& frame = open_.frame;
  frame.start_sample = operation.start_sample;
  frame.end_sample = operation.end_sample;
  frame.operation = label_;
  frame.partial = partial;
  frame.direction = ChipIsTag() ? Direction::READER_TO_TAG : Direction::TAG_TO_READER;
  frame.protocol = CurrentProtocol();
  frame.iso_control = chip_.Setting().iso_control;
  frame.iso_control_known = chip_.Setting().known;
  MarkFieldOff(frame);
}

// As reader or initiator the chip's own field carries every frame: with Chip Status Control bit
// 5 known clear, a frame sent never reached a tag, and none could have answered.
void RadioTracer::MarkFieldOff(RadioFrame& frame) const {
  if (!ChipIsTag() && chip_.RfKnown() && !chip_.RfOn()) AddError(frame, FrameError::FIELD_OFF);
}

void RadioTracer::ApplyReceptionIrq(std::uint8_t irq) {
  RadioFrame& frame = open_.frame;
  open_.irq_seen = true;
  // SRX without the FIFO bit: the frame has ended (with the FIFO bit it is still arriving).
  if ((irq & IRQ_SRX) != 0 && (irq & IRQ_FIFO) == 0) open_.end_seen = true;
  if (ReaderModeIrq()) {
    if ((irq & IRQ_CRC) != 0) AddError(frame, FrameError::CRC);
    if ((irq & IRQ_PARITY) != 0) AddError(frame, FrameError::PARITY);
    if ((irq & IRQ_FRAMING) != 0) AddError(frame, FrameError::FRAMING);
    if ((irq & IRQ_COLLISION) != 0) AddError(frame, FrameError::COLLISION);
    // An error ends the reception even without SRX.
    if ((irq & (IRQ_CRC | IRQ_PARITY | IRQ_FRAMING | IRQ_COLLISION)) != 0) open_.end_seen = true;
  } else if ((irq & IRQ_CRC) != 0) {
    // In NFC and card-emulation modes bits 3..0 report field and anticollision events.
    AddError(frame, FrameError::PROTOCOL);
    open_.end_seen = true;
  }
}

void RadioTracer::CloseTransmission(Partial partial) {
  RadioFrame frame = std::move(open_.frame);
  frame.partial = partial;
  const std::uint32_t loaded_bits = static_cast<std::uint32_t>(frame.data.size()) * BITS_PER_BYTE;
  // A broken final byte goes out with only its valid bits.
  frame.bits =
      open_.length_known && loaded_bits >= open_.expected_bits ? open_.expected_bits : loaded_bits;
  // A transmission command sends the TX length's bits and no more: bytes loaded beyond them stay
  // in the FIFO until it is reset.
  const std::size_t sent_bytes = (frame.bits + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
  if (open_.length_known && open_.expected_bits != 0 && frame.data.size() > sent_bytes &&
      !HasError(frame, FrameError::NO_TX_COMMAND)) {
    const auto unsent = frame.data.begin() + static_cast<std::ptrdiff_t>(sent_bytes);
    frame.stray_fifo_bytes.assign(unsent, frame.data.end());
    frame.data.erase(unsent, frame.data.end());
    AddError(frame, FrameError::BEYOND_TX_LENGTH);
  }
  bool crc_may_be_in_data = false;
  if (open_.chip_crc) {
    frame.crc = CrcStatus::CHIP_ADDED;
  } else {
    crc_may_be_in_data = true;
  }
  state_ = State::IDLE;
  AddFrame(std::move(frame), crc_may_be_in_data);
}

void RadioTracer::CloseReception(Partial partial) {
  RadioFrame frame = std::move(open_.frame);
  frame.partial = partial;
  frame.bits = static_cast<std::uint32_t>(frame.data.size()) * BITS_PER_BYTE;
  const std::uint32_t split = SplitAnswerOffset(frame);
  if (split != 0 && !frame.data.empty()) frame.bits -= split;
  const bool rx_crc_checked =
      frame.iso_control_known && (frame.iso_control & ISO_RX_CRC_NOT_PRESENT) == 0;
  bool crc_may_be_in_data = false;
  if (open_.four_bit && frame.data.size() == 1) {
    // Type 2 ACK/NACK: four bits, no CRC.
    frame.data[0] = static_cast<std::uint8_t>(frame.data[0] >> FOUR_BIT_REPLY_SHIFT);
    frame.bits = 4;
  } else if (frame.protocol == Protocol::ISO14443A && frame.direction == Direction::READER_TO_TAG &&
             frame.data.size() == 1 && (frame.data[0] == REQA || frame.data[0] == WUPA)) {
    // REQA and WUPA are the only 7-bit short frames, and carry no CRC: a card hears them with
    // its CRC check off; with the check on the chip raised no error, and the explanation says
    // that it had no CRC to check.
    frame.bits = SHORT_FRAME_BITS;
    if (rx_crc_checked && frame.errors.empty()) frame.crc = CrcStatus::CHIP_OK;
  } else if (HasError(frame, FrameError::CRC)) {
    frame.crc = rx_crc_checked ? CrcStatus::CHIP_ERROR : CrcStatus::NONE;
  } else if (HasError(frame, FrameError::PROTOCOL)) {
    // In NFC and card-emulation modes IRQ bit 4 is a protocol error, not a CRC verdict.
    frame.crc = CrcStatus::NONE;
  } else if (rx_crc_checked && AutoSddLeavesCrc(frame)) {
    // With auto-SDD the chip leaves the reader's CRC in the FIFO (the RATS arrives as four
    // bytes): it is in the data, and checked here.
    crc_may_be_in_data = true;
  } else if (rx_crc_checked) {
    // Checked and stripped by the chip; a frame with other errors was not confirmed. Bytes
    // read past the FIFO count are the firmware's, not the frame's.
    const bool flawed = std::any_of(frame.errors.begin(), frame.errors.end(), [](FrameError error) {
      return error != FrameError::OVER_READ;
    });
    frame.crc = !flawed && frame.partial == Partial::NONE ? CrcStatus::CHIP_OK : CrcStatus::NONE;
  } else {
    crc_may_be_in_data = true;
  }
  if (HasError(frame, FrameError::COLLISION) && !frame.collision_position_known &&
      chip_.CollisionPositionKnown() && chip_.CollisionPosition() != 0) {
    frame.collision_position = chip_.CollisionPosition();
    frame.collision_position_known = true;
  }
  state_ = State::IDLE;
  AddFrame(std::move(frame), crc_may_be_in_data);
}

void RadioTracer::CloseOpen(const SpiOperation& operation, FrameError error) {
  switch (state_) {
    case State::TRANSMITTING:
    case State::RECEIVING: {
      const bool transmitting = state_ == State::TRANSMITTING;
      const bool cut = transmitting || !open_.end_seen;
      if (cut) AddError(open_.frame, error);
      if (transmitting) {
        CloseTransmission(open_.frame.partial);
      } else {
        CloseReception(open_.frame.partial);
      }
      if (cut && error == FrameError::FIFO_RESET) {
        AddEvent(EventKind::FIFO_RESET_MID_FRAME, operation, "");
      }
      break;
    }
    case State::AWAITING_ANSWER:
      // The field went off or the chip was reset while the reader waited.
      NoResponse(operation);
      break;
    case State::IDLE:
      break;
  }
  state_ = State::IDLE;
}

void RadioTracer::NoResponse(const SpiOperation& operation) {
  RadioFrame frame;
  frame.start_sample = operation.start_sample;
  frame.end_sample = operation.end_sample;
  frame.operation = label_;
  frame.direction = Direction::TAG_TO_READER;
  frame.protocol = CurrentProtocol();
  frame.iso_control = chip_.Setting().iso_control;
  frame.iso_control_known = chip_.Setting().known;
  if (last_reader_frame_ != NO_ENTRY) {
    // Missing is the answer to the last request, in that request's protocol.
    const RadioFrame& request = entries_[last_reader_frame_].frame;
    frame.protocol = request.protocol;
    frame.iso_control = request.iso_control;
    frame.iso_control_known = request.iso_control_known;
  }
  frame.errors.push_back(FrameError::NO_RESPONSE);
  AddFrame(std::move(frame), false);
}

void RadioTracer::AddFrame(RadioFrame frame, bool crc_may_be_in_data) {
  const std::size_t counterpart =
      frame.direction == Direction::READER_TO_TAG ? last_tag_frame_ : last_reader_frame_;
  ExplainFrame(frame, counterpart == NO_ENTRY ? nullptr : &entries_[counterpart].frame,
               crc_may_be_in_data, explain_context_);
  if (frame.crc == CrcStatus::BAD || frame.crc == CrcStatus::CHIP_ERROR) {
    AddError(frame, FrameError::CRC);
  }
  last_frame_ = entries_.size();
  if (frame.direction == Direction::READER_TO_TAG) {
    last_reader_frame_ = last_frame_;
  } else {
    last_tag_frame_ = last_frame_;
  }
  TraceEntry& entry = entries_.emplace_back();
  entry.kind = TraceEntry::Kind::FRAME;
  entry.frame = std::move(frame);
}

void RadioTracer::AddEvent(EventKind kind, const SpiOperation& operation, std::string text) {
  TraceEntry& entry = entries_.emplace_back();
  entry.kind = TraceEntry::Kind::EVENT;
  entry.event.sample = operation.start_sample;
  entry.event.kind = kind;
  entry.event.protocol = CurrentProtocol();
  entry.event.text = std::move(text);
  entry.event.operation = label_;
}

// A bit-oriented anticollision frame (ISO14443A, SEL and NVB then UID bits ending in a broken
// byte) is completed by the tag's answer: the tag sends only the bits the reader did not know,
// and the chip puts the first of them where the reader's last one left off, so the first FIFO
// byte holds 8 - (reader's bits mod 8) received bits in its upper part. Returns that offset for
// an answer to such a frame, else 0.
std::uint32_t RadioTracer::SplitAnswerOffset(const RadioFrame& frame) const {
  if (frame.protocol != Protocol::ISO14443A || frame.direction != Direction::TAG_TO_READER ||
      last_reader_frame_ == NO_ENTRY || last_frame_ != last_reader_frame_) {
    return 0;
  }
  const RadioFrame& request = entries_[last_reader_frame_].frame;
  if (request.protocol != Protocol::ISO14443A || request.bits <= ANTICOLLISION_HEADER_BITS) {
    return 0;
  }
  return request.bits % BITS_PER_BYTE;
}

// Register 0x18 bit 5: the chip answers ISO14443A anticollision itself (and says so with IRQ
// bit 3 in card-emulation mode).
// After the chip's frame the tag answers, unless the chip is the tag or the command is one no
// tag answers (HLTA, ISO15693 Stay quiet).
RadioTracer::State RadioTracer::AfterTransmission() const {
  if (ChipIsTag()) return State::IDLE;
  if (last_frame_ != NO_ENTRY && entries_[last_frame_].kind == TraceEntry::Kind::FRAME &&
      !ExpectsAnswer(entries_[last_frame_].frame)) {
    return State::IDLE;
  }
  return State::AWAITING_ANSWER;
}

bool RadioTracer::AutoSdd() const {
  return chip_.IsKnown(TargetProtocol::TARGET_DETECTION_LEVEL) &&
         (chip_.Register(TargetProtocol::TARGET_DETECTION_LEVEL) & TargetProtocol::SDD_ENABLE) != 0;
}

std::string RadioTracer::ChipAnticollisionText() const {
  std::string text = "the chip answered REQA, anticollision and select itself";
  const std::uint8_t level = chip_.Register(TargetProtocol::TARGET_DETECTION_LEVEL);
  const std::size_t size = TargetProtocol::NFCID1_SIZES[level >> TargetProtocol::NFCID1_SIZE_SHIFT];
  if (size == 0) return text + "; 0x18 bits 7..6 = 11 name no NFCID1 size";
  const std::string bytes = std::to_string(size) + "-byte";
  if (nfcid1_.empty()) return text + ", with a " + bytes + " UID the capture never shows written";
  if (nfcid1_.size() < size) {
    return text + ", with a " + bytes + " UID of which 0x17 was written only " +
           UidInOrder(nfcid1_) + " (at " + nfcid1_label_ + ")";
  }
  return text + ", with the " + bytes + " UID " + UidInOrder(std::span(nfcid1_).first(size)) +
         " (0x17 written at " + nfcid1_label_ + ", size from 0x18)";
}

// In reader mode bit 5 turns the transmitter's field on. A passive tag (card emulation or
// passive NFC target) emits no field: the bit turns on the front end it answers through, by
// load modulation of the reader's field.
std::string RadioTracer::RfOnText() const {
  const std::string power = chip_.HalfPower() ? "half power" : "full power";
  const ProtocolSetting& setting = chip_.Setting();
  if (!ChipIsTag() || (setting.iso_control & TargetProtocol::ISO_CONTROL_ACTIVE) != 0) {
    return power;
  }
  return "as the tag, the chip's RF front end for load modulation (" + power +
         "); it emits no field of its own";
}

bool RadioTracer::AutoSddLeavesCrc(const RadioFrame& frame) const {
  return AutoSdd() && ChipIsTag() && frame.direction == Direction::READER_TO_TAG &&
         EndsInValidCrc(ProtocolCrc(frame.protocol), frame.data);
}

Protocol RadioTracer::CurrentProtocol() const {
  return detected_protocol_ != Protocol::UNKNOWN ? detected_protocol_ : chip_.Setting().protocol;
}

// The chip is the tag in card emulation and as an NFC target. With register 0x01 unknown it is
// taken as a reader, the chip's usual role.
bool RadioTracer::ChipIsTag() const {
  const Role role = chip_.Setting().role;
  return role == Role::CARD_EMULATION || role == Role::NFC_TARGET;
}

// IRQ bits 4..0 report reception errors in RFID reader mode only.
bool RadioTracer::ReaderModeIrq() const {
  return !chip_.Setting().known || (chip_.Setting().iso_control & ISO_NFC_CE_MODE) == 0;
}

std::vector<TraceEntry> TraceOperations(std::span<const SpiOperation> operations) {
  RadioTracer tracer;
  for (const SpiOperation& operation : operations) {
    tracer.Feed(operation);
  }
  tracer.Finish();
  return tracer.TakeEntries();
}

}  // namespace KorvelRadio
