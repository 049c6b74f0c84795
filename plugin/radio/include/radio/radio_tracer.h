// Turns decoded SPI operations, in capture order, into the frames on air and the events around
// them: the chip model says what each operation did, a small state machine says which frame it
// belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "radio/chip_state.h"
#include "radio/explain.h"
#include "radio/radio_frame.h"
#include "radio/spi_operation.h"

namespace KorvelRadio {

class RadioTracer {
 public:
  void Feed(const SpiOperation& operation);
  // The capture has ended: a frame still open is kept as far as the capture holds it.
  void Finish();

  const std::vector<TraceEntry>& Entries() const { return entries_; }
  std::vector<TraceEntry> TakeEntries() { return std::move(entries_); }
  const ChipState& Chip() const { return chip_; }

 private:
  // Where the exchange stands, from the chip's side.
  enum class State : std::uint8_t {
    IDLE,             // no frame open, no answer expected
    TRANSMITTING,     // a frame is going into the FIFO (and out on air)
    AWAITING_ANSWER,  // the reader's frame has gone; the tag's answer (or none) comes next
    RECEIVING,        // a frame is coming out of the FIFO
  };

  struct OpenFrame {
    RadioFrame frame;
    std::uint32_t expected_bits = 0;  // from the TX length; 0 if unknown
    bool length_known = false;
    bool chip_crc = false;        // transmission command with CRC
    bool end_seen = false;        // RX: the chip signalled the frame's end
    bool refill_pending = false;  // TX: IRQ asked for more FIFO bytes
    bool four_bit = false;        // RX: 0x10 asked for a 4-bit reply
    bool irq_seen = false;        // RX: an IRQ status reported this reception
  };

  void Handle(const ChipStep& step, const SpiOperation& operation);
  void OnFifoReset(const SpiOperation& operation);
  void OnTransmit(const ChipStep& step, const SpiOperation& operation);
  void OnEof(const SpiOperation& operation);
  void OnFifoWritten(const ChipStep& step, const SpiOperation& operation);
  void OnFifoRead(const ChipStep& step, const SpiOperation& operation);
  void OnIrqStatus(std::uint8_t irq, const SpiOperation& operation);
  void OnFifoStatus(std::uint8_t status, const SpiOperation& operation);
  void OnTargetProtocol(std::uint8_t value, const SpiOperation& operation);

  void OpenTransmission(const SpiOperation& operation, bool chip_crc);
  void OpenReception(const SpiOperation& operation, Partial partial);
  void MarkFieldOff(RadioFrame& frame) const;
  void ApplyReceptionIrq(std::uint8_t irq);
  void CloseTransmission(Partial partial);
  void CloseReception(Partial partial);
  // Whatever is open ends here; `error` marks it if it was not complete.
  void CloseOpen(const SpiOperation& operation, FrameError error);
  void NoResponse(const SpiOperation& operation);
  void AddFrame(RadioFrame frame, bool crc_may_be_in_data);
  void AddEvent(EventKind kind, const SpiOperation& operation, std::string text);

  std::uint32_t SplitAnswerOffset(const RadioFrame& frame) const;
  State AfterTransmission() const;
  bool AutoSdd() const;
  // The chip's own anticollision in words, with the UID it answered with.
  std::string ChipAnticollisionText() const;
  // Chip Status Control bit 5 set, in words: a field, or a tag's front end.
  std::string RfOnText() const;
  bool AutoSddLeavesCrc(const RadioFrame& frame) const;
  // The protocol frames are read in: the one the chip detected while listening, else 0x01's.
  Protocol CurrentProtocol() const;
  bool ChipIsTag() const;
  bool ReaderModeIrq() const;

  ChipState chip_;
  std::vector<ChipStep> steps_;
  std::vector<TraceEntry> entries_;
  ExplainContext explain_context_;
  State state_ = State::IDLE;
  OpenFrame open_;
  std::string label_;                               // listing label of the transaction being fed
  std::vector<std::uint8_t> nfcid1_;                // the last write to 0x17, for auto-SDD
  std::string nfcid1_label_;                        // the transaction that wrote it
  Protocol detected_protocol_ = Protocol::UNKNOWN;  // from 0x19, until 0x01 changes
  bool fifo_count_known_ = false;                   // FIFO status read after the frame's end
  std::uint32_t fifo_count_ = 0;  // bytes it said the FIFO held, less those drained since
  bool seen_traffic_ = false;     // a transmission or an IRQ status has been seen
  std::size_t last_frame_ = NO_ENTRY;
  std::size_t last_reader_frame_ = NO_ENTRY;
  std::size_t last_tag_frame_ = NO_ENTRY;
  static constexpr std::size_t NO_ENTRY = static_cast<std::size_t>(-1);
};

// The whole trace of a capture's operations.
std::vector<TraceEntry> TraceOperations(std::span<const SpiOperation> operations);

}  // namespace KorvelRadio
