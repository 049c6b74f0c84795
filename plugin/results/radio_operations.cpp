// The adapter from the listing's decoding walk to the radio library's operations.
#include "results/radio_operations.h"

#include <string>

#include "trf7970a/register_map.h"

KorvelRadio::SpiOperation RadioOperation(const OperationFacts& facts,
                                         const std::string& listing_label) {
  KorvelRadio::SpiOperation operation;
  switch (facts.kind) {
    case OperationFacts::COMMAND:
      operation.kind = KorvelRadio::OperationKind::DIRECT_COMMAND;
      break;
    case OperationFacts::READ:
      operation.kind = KorvelRadio::OperationKind::REGISTER_READ;
      break;
    case OperationFacts::WRITE:
      operation.kind = KorvelRadio::OperationKind::REGISTER_WRITE;
      break;
  }
  operation.continuous = facts.kind != OperationFacts::COMMAND && facts.continuous;
  operation.code = static_cast<std::uint8_t>(facts.code & CODE_MASK);
  // The chip's words are bytes; with a longer word length set, its low byte is the one that a
  // TRF7970A would have shifted last.
  for (const U64 value : facts.data) operation.data.push_back(static_cast<std::uint8_t>(value));
  operation.first_frame = facts.first_frame;
  operation.last_frame = facts.last_frame;
  operation.start_sample = facts.first_sample;
  operation.end_sample = facts.last_sample;
  operation.label = RadioLabel(listing_label);
  operation.cut_short = facts.cut_short;
  return operation;
}

std::string RadioLabel(const std::string& listing_label) {
  const std::size_t open_bracket = listing_label.find('[');
  const std::size_t close_bracket = listing_label.find(']');
  if (open_bracket == std::string::npos || close_bracket == std::string::npos) return {};
  std::string label = listing_label.substr(open_bracket + 1, close_bracket - open_bracket - 1);
  if (label.find_first_not_of(' ') == std::string::npos) return {};
  return label;
}
