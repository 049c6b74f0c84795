// The listing's decoding walk: the one decoding of the whole capture behind the listing and every
// export, list and state made from it. Each of them listens to the walk; none decodes on its own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "radio/spi_operation.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "sdk/types.h"
#include "trf7970a/transaction_decoder.h"

// Where the listing's times count from.
struct ListingTimebase {
  U64 trigger_sample = 0;
  U32 sample_rate = 0;  // 0: every time is 0
};

// Where an operation of the listing begins.
struct ListingOperationStart {
  const std::string& label;  // its transaction's label as the listing prints it, or blank
  U32 transaction;           // the transaction counter, from 0
  U64 first_sample;          // the first sample of its address/command frame
  U64 previous_row_sample;   // where the listing's previous row began (the trigger at first)
};

// A data byte in words: the listing's whole line for it, and its field-by-field explanation
// alone (empty where the register has no fields).
struct ValueText {
  std::string text;
  std::string fields;
};

// One operation as the walk decoded it, whole: its label as the listing shows it ("[0010] " or
// blank), its text, its bytes, the operation itself in the chip's terms, and (when the walk was
// asked for them) a text per data byte.
struct WalkedOperation {
  std::string label;
  std::string text;
  std::string bytes;
  KorvelRadio::SpiOperation facts;
  std::vector<ValueText> values;
  // Its transaction or the capture ended before the data bytes that its first byte announced
  // (a direct command's too; for a register access, facts.cut_short says the same).
  bool ended_early = false;
};

// "0010" from the listing's "[0010] ", empty from its blank label: the label as
// KorvelRadio::SpiOperation::label and the operations' JSON Lines carry it.
std::string RadioLabel(const std::string& listing_label);

// What hears the walk. The walk calls it on the walking thread, in capture order: for each
// operation OperationBegun, then DataByte once per data byte, then OperationEnded; and StepDone
// after every step of the decoder.
class ListingListener {
 public:
  virtual ~ListingListener() = default;
  // An operation begins; `decoder` stands on its address/command frame.
  virtual void OperationBegun(const ListingOperationStart& /*start*/,
                              const TransactionDecoder& /*decoder*/) {}
  // One of its data bytes (DECODE_READ_DATA or DECODE_WRITE_DATA); `decoder` stands on it.
  virtual void DataByte(TransactionDecoder::DecodeResult /*result*/,
                        const TransactionDecoder& /*decoder*/) {}
  // The operation is whole. Returns whether it stays in what the listener writes: one left out
  // takes no transaction label, and the next operation's elapsed time counts from the last
  // operation kept.
  virtual bool OperationEnded(const WalkedOperation& operation) = 0;
  // A step of the walk is done and `next_frame` is the frame it decodes next. Returns false to
  // stop the walk.
  virtual bool StepDone(U64 /*next_frame*/) { return true; }
};

// A listener of whole operations alone: `on_operation` for each (whether it is kept), and
// `on_step` after every step (false stops the walk; without one the walk goes to the end).
class OperationListener final : public ListingListener {
 public:
  using OnOperation = std::function<bool(const WalkedOperation& operation)>;
  using OnStep = std::function<bool(U64 next_frame)>;
  explicit OperationListener(OnOperation on_operation, OnStep on_step = {})
      : on_operation(std::move(on_operation)), on_step(std::move(on_step)) {}

  bool OperationEnded(const WalkedOperation& operation) override { return on_operation(operation); }
  bool StepDone(U64 next_frame) override { return !on_step || on_step(next_frame); }

 private:
  OnOperation on_operation;
  OnStep on_step;
};

// Walks the committed frames of `results` from the first, with a decoder of its own (never the
// bubbles' cache, so that it may run on another thread than the bubbles): one walk per Run. What
// a walk reads, GetNumFrames and GetFrame, any thread may read while the analysis runs.
class ListingWalk {
 public:
  // Whether the walked operations carry a text per data byte (WalkedOperation::values).
  enum class ValueTexts { LEFT_OUT, INCLUDED };

  ListingWalk(AnalyzerResults& results, const ListingTimebase& timebase,
              ValueTexts value_texts = ValueTexts::LEFT_OUT);

  // Decodes the whole capture, telling `listener` as it goes. False when the listener stopped it.
  bool Run(ListingListener& listener);

 private:
  // Decodes the data frames of the operation that `decoder` has just begun (at `first_frame`)
  // into `operation`.
  // Returns the decoder's result that ended them early (a transaction boundary, the next
  // operation or the end of the capture), or DECODE_NONE when the operation reached its last
  // frame.
  TransactionDecoder::DecodeResult WalkOperation(TransactionDecoder& decoder,
                                                 const Frame& first_frame, const std::string& label,
                                                 const std::string& radio_label,
                                                 ListingListener& listener,
                                                 WalkedOperation& operation);

  AnalyzerResults& results;
  ListingTimebase timebase;
  ValueTexts value_texts;
};
