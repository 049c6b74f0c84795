// The adapter from the listing's decoding walk to the radio library's operations.
#include "results/radio_operations.h"

#include <string>
#include <utility>

#include "trf7970a/register_map.h"

RadioOperationAdapter::RadioOperationAdapter(AnalyzerResults& results, Sink sink)
    : results(results), sink(std::move(sink)) {}

void RadioOperationAdapter::OperationBegun(const ListingOperationStart& start,
                                           const TransactionDecoder& decoder) {
  const TransactionDecoder::Status& status = decoder.GetStatus();
  operation = KorvelRadio::SpiOperation{};
  operation.kind = status.is_command ? KorvelRadio::OperationKind::DIRECT_COMMAND
                   : status.is_read  ? KorvelRadio::OperationKind::REGISTER_READ
                                     : KorvelRadio::OperationKind::REGISTER_WRITE;
  operation.continuous = !status.is_command && status.is_continuous;
  operation.code = static_cast<std::uint8_t>(status.mosi_value & CODE_MASK);
  operation.first_frame = status.current_frame;
  operation.last_frame = status.current_frame;
  operation.start_sample = start.first_sample;
  operation.label = RadioLabel(start.label);
  open = true;
}

void RadioOperationAdapter::DataByte(TransactionDecoder::DecodeResult result,
                                     const TransactionDecoder& decoder) {
  const TransactionDecoder::Status& status = decoder.GetStatus();
  // The chip's words are bytes; with a longer word length set, its low byte is the one that a
  // TRF7970A would have shifted last.
  const U32 value =
      result == TransactionDecoder::DECODE_READ_DATA ? status.miso_value : status.mosi_value;
  operation.data.push_back(static_cast<std::uint8_t>(value & 0xFF));
  operation.last_frame = status.current_frame;
}

void RadioOperationAdapter::OperationEnded(bool cut_short) {
  if (!open) return;
  open = false;
  operation.cut_short = cut_short;
  operation.end_sample = results.GetFrame(operation.last_frame).last_sample;
  sink(operation);
}

std::string RadioLabel(const std::string& listing_label) {
  const std::size_t open_bracket = listing_label.find('[');
  const std::size_t close_bracket = listing_label.find(']');
  if (open_bracket == std::string::npos || close_bracket == std::string::npos) return {};
  std::string label = listing_label.substr(open_bracket + 1, close_bracket - open_bracket - 1);
  if (label.find_first_not_of(' ') == std::string::npos) return {};
  return label;
}
