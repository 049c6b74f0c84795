// The listing's decoding walk: transaction by transaction, operation by operation, the same
// decoding for the listing and for every export, list and state made from it.
#include "results/listing_walk.h"

#include <string>

#include "sdk/frame.h"
#include "trf7970a/register_map.h"

namespace {

// The label of every operation after the first one listed of its transaction: "the same
// transaction as the line above".
const std::string BLANK_LABEL = "[    ] ";

// "[%04X] ", written digit by digit: it is made once per transaction.
std::string TransactionLabel(U32 counter) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  constexpr int MIN_DIGITS = 4;
  constexpr int MAX_DIGITS = 8;
  int digits = MIN_DIGITS;
  while (digits < MAX_DIGITS && (counter >> (4 * digits)) != 0) {
    ++digits;
  }
  std::string label = "[";
  for (int digit = digits; digit-- > 0;) {
    label += DIGITS[(counter >> (4 * digit)) & 0xF];
  }
  label += "] ";
  return label;
}

}  // namespace

ListingWalk::ListingWalk(AnalyzerResults& results, const ListingTimebase& timebase,
                         ValueTexts value_texts)
    : results(results), timebase(timebase), value_texts(value_texts) {}

bool ListingWalk::Run(ListingListener& listener) {
  TransactionDecoder decoder;  // never the bubble cache: a walk leaves the bubbles alone
  U32 transaction_counter = 0;
  std::string transaction_label = TransactionLabel(transaction_counter);
  // A transaction's label stands on the first of its operations that the listener keeps.
  bool transaction_listed = false;
  U64 previous_row_sample = timebase.trigger_sample;
  WalkedOperation operation;

  decoder.StartTransaction(&results, 0);
  TransactionDecoder::DecodeResult result = decoder.DecodeNextFrame(&results);
  for (;;) {
    // The decoder's result that ended an operation's data frames early (its transaction's end,
    // the next operation, the capture's end): the next step starts from it.
    TransactionDecoder::DecodeResult next_result = TransactionDecoder::DECODE_NONE;
    switch (result) {
      case TransactionDecoder::DECODE_TRANSACTION_START:
        transaction_label = TransactionLabel(transaction_counter);
        transaction_listed = false;
        break;
      case TransactionDecoder::DECODE_TRANSACTION_END:
        ++transaction_counter;
        break;
      case TransactionDecoder::DECODE_COMMAND:
      case TransactionDecoder::DECODE_READ_ADDRESS:
      case TransactionDecoder::DECODE_WRITE_ADDRESS: {
        const std::string& row_label = transaction_listed ? BLANK_LABEL : transaction_label;
        const Frame first_frame = results.GetFrame(decoder.GetStatus().operation_first_frame);
        listener.OperationBegun(
            ListingOperationStart{row_label, transaction_counter, first_frame.first_sample,
                                  previous_row_sample},
            decoder);
        next_result = WalkOperation(decoder, first_frame, row_label, listener, operation);
        if (listener.OperationEnded(operation)) {
          transaction_listed = true;
          previous_row_sample = first_frame.first_sample;
        }
        break;
      }
      default:
        break;
    }

    if (!listener.StepDone(decoder.GetStatus().next_frame)) return false;
    if (result == TransactionDecoder::DECODE_END_OF_CAPTURE) return true;
    result = next_result != TransactionDecoder::DECODE_NONE ? next_result
                                                            : decoder.DecodeNextFrame(&results);
  }
}

TransactionDecoder::DecodeResult ListingWalk::WalkOperation(TransactionDecoder& decoder,
                                                            const Frame& first_frame,
                                                            const std::string& label,
                                                            ListingListener& listener,
                                                            WalkedOperation& operation) {
  const TransactionDecoder::Status& status = decoder.GetStatus();
  const U64 operation_end = status.operation_first_frame + status.operation_frame_count;

  OperationFacts& facts = operation.facts;
  facts.kind = status.is_command ? OperationFacts::COMMAND
                                 : (status.is_read ? OperationFacts::READ : OperationFacts::WRITE);
  facts.code = status.is_command ? static_cast<U32>(status.mosi_value & CODE_MASK)
                                 : static_cast<U32>(status.register_address);
  facts.continuous = status.is_continuous;
  facts.fifo = false;
  facts.first_frame = status.operation_first_frame;
  facts.last_frame = status.operation_first_frame;
  facts.first_sample = first_frame.first_sample;
  facts.last_sample = first_frame.last_sample;
  facts.registers.clear();
  facts.data.clear();
  operation.values.clear();
  operation.label = label;
  operation.text = decoder.GetOperationText();
  operation.bytes = decoder.GetDataText();

  // The operation's data frames. An operation cut short by its transaction's end reaches the
  // next transaction before its last frame: that result goes back to the walk, so that the
  // boundary is counted and the next operation gets its own line.
  TransactionDecoder::DecodeResult next_result = TransactionDecoder::DECODE_NONE;
  while (status.next_frame < operation_end) {
    const TransactionDecoder::DecodeResult result = decoder.DecodeNextFrame(&results);
    if (result != TransactionDecoder::DECODE_READ_DATA &&
        result != TransactionDecoder::DECODE_WRITE_DATA) {
      next_result = result;
      break;
    }
    listener.DataByte(result, decoder);
    const bool read = result == TransactionDecoder::DECODE_READ_DATA;
    const U32 value = read ? status.miso_value : status.mosi_value;
    facts.registers.push_back(status.data_register);
    facts.data.push_back(value);
    facts.fifo = facts.fifo || status.data_register == FIFO_REGISTER;
    facts.last_frame = status.current_frame;
    if (value_texts == ValueTexts::INCLUDED) {
      std::string fields;
      AnnotateRegisterValue(status.data_register, value, fields);
      fields.erase(0, fields.find_first_not_of(" =>"));
      fields.erase(fields.find_last_not_of(' ') + 1);
      operation.values.push_back(
          ValueText{read ? decoder.GetMisoText() : decoder.GetMosiText(), fields});
    }
  }
  facts.last_sample = results.GetFrame(facts.last_frame).last_sample;
  operation.ended_early = next_result != TransactionDecoder::DECODE_NONE;
  facts.cut_short = facts.kind != OperationFacts::COMMAND && operation.ended_early;
  return next_result;
}
