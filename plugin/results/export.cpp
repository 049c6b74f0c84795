// The export file: a fixed-width listing of TRF7970A operations when both data lines are
// assigned, otherwise a comma-separated list of the frames. Both are written as they go.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "listing_time/listing_time.h"
#include "results/export_file.h"
#include "results/korvel_analyzer_results.h"
#include "sdk/frame.h"
#include "sdk/helpers.h"
#include "settings/export_options.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/register_map.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;

// A number spelled as a character (ASCII display bases) may be a comma or a quote: such a field
// is quoted, its quotes doubled, so that every line keeps its four fields.
void AppendCsvField(const char* text, std::string& output) {
  if (std::strpbrk(text, ",\"\n\r") == nullptr) {
    output += text;
    return;
  }
  output += '"';
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"') output += '"';
    output += *c;
  }
  output += '"';
}

// Listing columns, counted from 1: the elapsed time ends at ELAPSED_END_COLUMN, the data starts
// right after it, and the explanation (or an annotation's asterisk) follows the blanks that fill
// the line up to EXPLANATION_FILL_COLUMN, one blank further on.
constexpr std::size_t ELAPSED_END_COLUMN = 36;
constexpr std::size_t EXPLANATION_FILL_COLUMN = 65;
constexpr const char* ANNOTATION_MARK = " * ";
// The blanks between the elapsed time and the data.
constexpr std::string_view ELAPSED_GAP = "  ";

constexpr const char* BLANK_LABEL = "[    ] ";
constexpr const char* FRAME_LIST_HEADER = "Time [s],Packet ID,MOSI,MISO";

// Room for the host's number and time texts, and for our own fixed-width fields.
constexpr U32 HOST_TEXT_SIZE = 128;
constexpr std::size_t FIELD_TEXT_SIZE = 64;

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

void PadTo(std::string& line, std::size_t line_start, std::size_t length) {
  const std::size_t current = line.size() - line_start;
  if (current < length) {
    line.append(length - current, ' ');
  }
}

}  // namespace

void KorvelAnalyzerResults::GenerateExportFile(const char* file, DisplayBase display_base,
                                               U32 export_type_user_id) {
  switch (export_type_user_id) {
    case KorvelExports::RADIO_TRACE:
      ExportRadioTrace(file, false);
      return;
    case KorvelExports::RADIO_TRACE_JSON_LINES:
      ExportRadioTrace(file, true);
      return;
    case KorvelExports::OPERATIONS_JSON_LINES:
      ExportOperationsJsonLines(file);
      return;
    case KorvelExports::RADIO_TRACE_PCAPNG:
      ExportRadioTracePcapng(file);
      return;
    default:
      // The listing, and whatever a host asks under an id that was never declared.
      break;
  }
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) {
    ExportFrameList(file, display_base);
    return;
  }
  ExportTransactionListing(file);
}

void KorvelAnalyzerResults::ExportTransactionListing(const char* file) {
  const ExportFile export_file(file);
  if (!export_file.IsOpen()) {
    return;  // the host holds the error; the export is not reported as complete
  }
  const U64 frame_count = GetNumFrames();
  const bool walked = WalkListing(
      nullptr,
      [this](const WalkedOperation& operation) { return ShouldExportOperation(operation.facts); },
      [&](std::string& output, U64 next_frame) {
        if (UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
        AppendOutput(output, export_file.Get());
        return true;
      },
      false);
  if (walked) UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}

AnalyzerResults::Operation KorvelAnalyzerResults::ListedOperation(const WalkedOperation& walked) {
  std::string bytes = walked.bytes;
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  // The label without the space that separates it from the time in the listing.
  return Operation{walked.facts.first_frame,
                   walked.label.substr(0, walked.label.find_last_not_of(' ') + 1),
                   walked.text,
                   bytes,
                   walked.facts,
                   walked.values};
}

std::vector<AnalyzerResults::Operation> KorvelAnalyzerResults::GetOperations() {
  std::vector<Operation> operations;
  // The operations are those of the transaction listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return operations;
  WalkListing(
      nullptr,
      [&](const WalkedOperation& walked) {
        operations.push_back(ListedOperation(walked));
        return true;
      },
      [](std::string& output, U64) {
        output.clear();
        return true;
      },
      true);
  return operations;
}

void KorvelAnalyzerResults::VisitOperations(const std::function<bool(const Operation&)>& visit,
                                            ValueTexts values) {
  // The operations are those of the transaction listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  // One at a time: a count over a long capture keeps nothing.
  bool stopped = false;
  WalkListing(
      nullptr,
      [&](const WalkedOperation& walked) {
        if (!stopped) stopped = !visit(ListedOperation(walked));
        return true;
      },
      [&stopped](std::string& output, U64) {
        output.clear();
        return !stopped;
      },
      values == ValueTexts::INCLUDED);
}

bool KorvelAnalyzerResults::WalkListing(ListingObserver* observer, const ListingWriter& write) {
  return WalkListing(
      observer, [](const WalkedOperation&) { return true; }, write, false);
}

bool KorvelAnalyzerResults::WalkListing(ListingObserver* observer,
                                        const OperationListener& on_operation,
                                        const ListingWriter& write, bool value_texts) {
  TransactionDecoder decoder;  // never the bubble cache: a listing leaves the bubbles alone
  const U64 trigger_sample = analyzer->GetTriggerSample();
  const U32 sample_rate = analyzer->GetSampleRate();
  U32 transaction_counter = 0;
  std::string transaction_label = TransactionLabel(transaction_counter);
  // A transaction's label stands on the first of its operations that the listing keeps; the
  // blank label says "the same transaction as the line above".
  bool transaction_listed = false;
  U64 previous_row_sample = trigger_sample;
  std::string output;
  WalkedOperation operation;

  decoder.StartTransaction(this, 0);
  TransactionDecoder::DecodeResult result = decoder.DecodeNextFrame(this);
  for (;;) {
    // A result that ended an operation's annotations early belongs to the next step.
    TransactionDecoder::DecodeResult handed_on = TransactionDecoder::DECODE_NONE;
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
        const std::size_t line_start = output.size();
        const U64 row_sample = previous_row_sample;
        const std::string& row_label = transaction_listed ? BLANK_LABEL : transaction_label;
        if (observer != nullptr) {
          observer->OperationBegun(
              ListingOperationStart{
                  row_label, transaction_counter,
                  GetFrame(decoder.GetStatus().operation_first_frame).first_sample, row_sample},
              decoder);
        }
        handed_on = AppendOperation(decoder, row_label, trigger_sample, sample_rate,
                                    previous_row_sample, observer, output, value_texts, operation);
        if (on_operation(operation)) {
          transaction_listed = true;
        } else {
          // Left out: its lines go, and the next line's elapsed time counts from the last kept.
          output.resize(line_start);
          previous_row_sample = row_sample;
        }
        break;
      }
      default:
        break;
    }

    if (!write(output, decoder.GetStatus().next_frame)) return false;
    if (result == TransactionDecoder::DECODE_END_OF_CAPTURE) return true;
    result =
        handed_on != TransactionDecoder::DECODE_NONE ? handed_on : decoder.DecodeNextFrame(this);
  }
}

TransactionDecoder::DecodeResult KorvelAnalyzerResults::AppendOperation(
    TransactionDecoder& decoder, const std::string& label, U64 trigger_sample, U32 sample_rate,
    U64& previous_row_sample, ListingObserver* observer, std::string& output, bool value_texts,
    WalkedOperation& operation) {
  const TransactionDecoder::Status& status = decoder.GetStatus();
  const Frame first_frame = GetFrame(status.operation_first_frame);
  const U64 first_sample = first_frame.first_sample;
  const U64 operation_end = status.operation_first_frame + status.operation_frame_count;

  OperationFacts& facts = operation.facts;
  facts.kind =
      status.is_command ? OPERATION_COMMAND : (status.is_read ? OPERATION_READ : OPERATION_WRITE);
  facts.code = status.is_command ? static_cast<U32>(status.mosi_value & CODE_MASK)
                                 : static_cast<U32>(status.register_address);
  facts.continuous = status.is_continuous;
  facts.fifo = false;
  facts.first_frame = status.operation_first_frame;
  facts.last_frame = status.operation_first_frame;
  facts.first_sample = first_sample;
  facts.last_sample = first_frame.last_sample;
  facts.registers.clear();
  facts.data.clear();
  operation.values.clear();
  operation.label = label;
  operation.text = decoder.GetOperationText();
  operation.bytes = decoder.GetDataText();

  char time_text[KorvelListingTime::TIME_TEXT_SIZE];
  char elapsed_text[KorvelListingTime::TIME_TEXT_SIZE];
  KorvelListingTime::WriteTime(first_sample, trigger_sample, sample_rate, time_text,
                               sizeof time_text);
  const int elapsed_length = KorvelListingTime::WriteElapsed(
      previous_row_sample, first_sample, sample_rate, elapsed_text, sizeof elapsed_text);
  previous_row_sample = first_sample;

  const std::size_t line_start = output.size();
  output += label;
  output += ' ';
  output += time_text;
  output += ' ';
  const std::size_t elapsed_size = static_cast<std::size_t>(elapsed_length) + ELAPSED_GAP.size();
  if (elapsed_size < ELAPSED_END_COLUMN) {
    PadTo(output, line_start, ELAPSED_END_COLUMN - elapsed_size);
  }
  output += elapsed_text;
  output += ELAPSED_GAP;
  output += decoder.GetDataText();
  PadTo(output, line_start, EXPLANATION_FILL_COLUMN);
  output += ' ';
  output += decoder.GetOperationText();
  output += '\n';

  // The operation's data frames. An operation cut short by its transaction's end reaches the
  // next transaction before its last frame: that result is handed back so that the boundary is
  // counted and the next operation gets its own line.
  TransactionDecoder::DecodeResult handed_on = TransactionDecoder::DECODE_NONE;
  while (status.next_frame < operation_end) {
    const TransactionDecoder::DecodeResult result = decoder.DecodeNextFrame(this);
    if (result != TransactionDecoder::DECODE_READ_DATA &&
        result != TransactionDecoder::DECODE_WRITE_DATA) {
      handed_on = result;
      break;
    }
    if (observer != nullptr) observer->DataByte(result, decoder);
    const bool read = result == TransactionDecoder::DECODE_READ_DATA;
    const std::string& text = read ? decoder.GetMisoText() : decoder.GetMosiText();
    output.append(EXPLANATION_FILL_COLUMN, ' ');
    output += ANNOTATION_MARK;
    output += text;
    output += '\n';

    const U32 value = read ? status.miso_value : status.mosi_value;
    facts.registers.push_back(status.data_register);
    facts.data.push_back(value);
    facts.fifo = facts.fifo || status.data_register == FIFO_REGISTER;
    facts.last_frame = status.current_frame;
    if (value_texts) {
      std::string fields;
      AnnotateRegisterValue(status.data_register, value, fields);
      fields.erase(0, fields.find_first_not_of(" =>"));
      fields.erase(fields.find_last_not_of(' ') + 1);
      operation.values.push_back(ValueText{text, fields});
    }
  }
  facts.last_sample = GetFrame(facts.last_frame).last_sample;
  facts.cut_short = facts.kind != OPERATION_COMMAND && handed_on != TransactionDecoder::DECODE_NONE;
  if (observer != nullptr) observer->OperationEnded(handed_on != TransactionDecoder::DECODE_NONE);
  return handed_on;
}

void KorvelAnalyzerResults::ExportFrameList(const char* file, DisplayBase display_base) {
  const ExportFile export_file(file);
  if (!export_file.IsOpen()) {
    return;  // the host holds the error; the export is not reported as complete
  }
  const U64 trigger_sample = analyzer->GetTriggerSample();
  const U32 sample_rate = analyzer->GetSampleRate();
  // The header waits in the buffer, so that a list without frame lines stays empty.
  std::string output = FRAME_LIST_HEADER;
  output += '\n';

  const bool has_mosi = settings->mosi_line != NO_CHANNEL;
  const bool has_miso = settings->miso_line != NO_CHANNEL;
  const U64 frame_count = GetNumFrames();
  char mosi_number[HOST_TEXT_SIZE];
  char miso_number[HOST_TEXT_SIZE];
  char time_text[HOST_TEXT_SIZE];

  for (U64 frame_index = 0; frame_index < frame_count; ++frame_index) {
    const Frame frame = GetFrame(frame_index);
    if ((frame.flags & SETTINGS_MISMATCH_FLAG) != 0) {
      continue;
    }
    AnalyzerHelpers::GetTimeString(frame.first_sample, trigger_sample, sample_rate, time_text,
                                   HOST_TEXT_SIZE);
    mosi_number[0] = '\0';
    miso_number[0] = '\0';
    if (has_mosi) {
      AnalyzerHelpers::GetNumberString(frame.first_data, display_base, settings->bits_per_transfer,
                                       mosi_number, HOST_TEXT_SIZE);
    }
    if (has_miso) {
      AnalyzerHelpers::GetNumberString(frame.second_data, display_base, settings->bits_per_transfer,
                                       miso_number, HOST_TEXT_SIZE);
    }
    const U64 packet = GetPacketContainingFrameSequential(frame_index);

    output += time_text;
    output += ',';
    if (packet != NO_INDEX) {
      char packet_text[FIELD_TEXT_SIZE];
      const auto converted = std::to_chars(packet_text, packet_text + sizeof packet_text, packet);
      output.append(packet_text, converted.ptr);
    }
    output += ',';
    AppendCsvField(mosi_number, output);
    output += ',';
    AppendCsvField(miso_number, output);
    output += '\n';
    AppendOutput(output, export_file.Get());

    if (UpdateExportProgressAndCheckForCancel(frame_index, frame_count)) return;
  }

  UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}
