// The listing's decoding walk: transaction by transaction, operation by operation, the same
// decoding for the listing and for every export, list and state made from it.
#include "results/listing_walk.h"

#include <cstddef>
#include <cstdint>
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

std::string RadioLabel(const std::string& listing_label) {
  const std::size_t open_bracket = listing_label.find('[');
  const std::size_t close_bracket = listing_label.find(']');
  if (open_bracket == std::string::npos || close_bracket == std::string::npos) return {};
  std::string label = listing_label.substr(open_bracket + 1, close_bracket - open_bracket - 1);
  if (label.find_first_not_of(' ') == std::string::npos) return {};
  return label;
}

ListingWalk::ListingWalk(AnalyzerResults& results, const ListingTimebase& timebase,
                         ValueTexts value_texts)
    : results(results), timebase(timebase), value_texts(value_texts) {}

bool ListingWalk::Run(ListingListener& listener) {
  TransactionDecoder decoder;  // never the bubble cache: a walk leaves the bubbles alone
  U32 transaction_counter = 0;
  std::string transaction_label = TransactionLabel(transaction_counter);
  std::string transaction_radio_label = RadioLabel(transaction_label);
  const std::string no_radio_label;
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
        transaction_radio_label = RadioLabel(transaction_label);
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
        const std::string& radio_label =
            transaction_listed ? no_radio_label : transaction_radio_label;
        next_result =
            WalkOperation(decoder, first_frame, row_label, radio_label, listener, operation);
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

TransactionDecoder::DecodeResult ListingWalk::WalkOperation(
    TransactionDecoder& decoder, const Frame& first_frame, const std::string& label,
    const std::string& radio_label, ListingListener& listener, WalkedOperation& operation) {
  const TransactionDecoder::Status& status = decoder.GetStatus();
  const U64 operation_end = status.operation_first_frame + status.operation_frame_count;

  using KorvelRadio::OperationKind;
  KorvelRadio::SpiOperation& facts = operation.facts;
  facts.kind = status.is_command ? OperationKind::DIRECT_COMMAND
                                 : (status.is_read ? OperationKind::REGISTER_READ
                                                   : OperationKind::REGISTER_WRITE);
  facts.code = static_cast<std::uint8_t>(status.is_command ? status.mosi_value & CODE_MASK
                                                           : status.register_address & CODE_MASK);
  // A direct command ignores the address byte's continuous bit.
  facts.continuous = !status.is_command && status.is_continuous;
  facts.fifo = false;
  facts.first_frame = status.operation_first_frame;
  facts.last_frame = status.operation_first_frame;
  facts.start_sample = first_frame.first_sample;
  facts.end_sample = first_frame.last_sample;
  facts.registers.clear();
  facts.data.clear();
  facts.words.clear();
  facts.label = radio_label;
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
    facts.registers.push_back(static_cast<std::uint8_t>(status.data_register));
    // The whole word: one wider than 32 bits is decoded by its low 32 bits, but kept whole.
    facts.words.push_back(read ? status.miso_word : status.mosi_word);
    facts.data.push_back(static_cast<std::uint8_t>(value));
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
  facts.end_sample = results.GetFrame(facts.last_frame).last_sample;
  operation.ended_early = next_result != TransactionDecoder::DECODE_NONE;
  facts.cut_short = !status.is_command && operation.ended_early;
  return next_result;
}
