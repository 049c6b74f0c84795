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

constexpr const char* BLANK_LABEL = "[    ] ";
constexpr const char* FRAME_LIST_HEADER = "Time [s],Packet ID,MOSI,MISO";

constexpr U64 NANOSECONDS_PER_MICROSECOND = 1000;
constexpr U64 NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr U64 NANOSECONDS_PER_SECOND = 1000000000;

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

// `value` as printf's "%.<decimals>f" writes it in the C locale, the same digits and rounding,
// followed by `suffix`; returns the length. std::to_chars costs a fraction of snprintf per line.
int WriteFixed(double value, int decimals, std::string_view suffix, char* text, std::size_t size) {
  const std::to_chars_result written =
      std::to_chars(text, text + size, value, std::chars_format::fixed, decimals);
  const auto length = static_cast<std::size_t>(written.ptr - text);
  if (written.ec != std::errc{} || length + suffix.size() >= size) {
    return std::snprintf(text, size, "%.*f%.*s", decimals, value, static_cast<int>(suffix.size()),
                         suffix.data());
  }
  suffix.copy(text + length, suffix.size());
  text[length + suffix.size()] = '\0';
  return static_cast<int>(length + suffix.size());
}

// `whole` and the `decimals`-digit `fraction` written as "[-]whole.fraction" followed by
// `suffix`; returns the length, or -1 when it does not fit.
int WriteDecimal(bool negative, U64 whole, U64 fraction, int decimals, std::string_view suffix,
                 char* text, std::size_t size) {
  char* at = text;
  char* const end = text + size;
  if (negative) *at++ = '-';
  const std::to_chars_result integer = std::to_chars(at, end, whole);
  if (integer.ec != std::errc{}) return -1;
  at = integer.ptr;
  if (static_cast<std::size_t>(end - at) <=
      1 + static_cast<std::size_t>(decimals) + suffix.size()) {
    return -1;
  }
  *at++ = '.';
  for (int digit = decimals; digit-- > 0; fraction /= 10)
    at[digit] = static_cast<char>('0' + fraction % 10);
  at += decimals;
  at = std::copy(suffix.begin(), suffix.end(), at);
  *at = '\0';
  return static_cast<int>(at - text);
}

// floor(samples * 1e9 / sample_rate), exact for every distance: the whole seconds and the
// remainder are scaled apart, so no intermediate product overflows. Saturates where the result
// itself would not fit (centuries of capture).
U64 SamplesToNanoseconds(U64 samples, U32 sample_rate) {
  if (sample_rate == 0) {
    return 0;
  }
  const U64 seconds = samples / sample_rate;
  const U64 remainder = samples % sample_rate;  // below 2^32, so remainder * 1e9 < 2^62
  constexpr U64 MAX_U64 = std::numeric_limits<U64>::max();
  if (seconds > (MAX_U64 - NANOSECONDS_PER_SECOND) / NANOSECONDS_PER_SECOND) {
    return MAX_U64;
  }
  return seconds * NANOSECONDS_PER_SECOND + remainder * NANOSECONDS_PER_SECOND / sample_rate;
}

// "+41.000ns  ", "+1.000us  ", ...; a row before the previous one gets a minus sign.
int FormatElapsedTime(U64 from_sample, U64 to_sample, U32 sample_rate, char* text,
                      std::size_t size) {
  const bool backwards = to_sample < from_sample;
  const char sign = backwards ? '-' : '+';
  const U64 nanoseconds = SamplesToNanoseconds(
      backwards ? from_sample - to_sample : to_sample - from_sample, sample_rate);
  if (size < 2) {
    return std::snprintf(text, size, "%c", sign);
  }
  text[0] = sign;
  double value = static_cast<double>(nanoseconds);
  std::string_view unit = "ns  ";
  if (nanoseconds >= NANOSECONDS_PER_SECOND) {
    value /= NANOSECONDS_PER_SECOND;
    unit = "s  ";
  } else if (nanoseconds >= NANOSECONDS_PER_MILLISECOND) {
    value /= NANOSECONDS_PER_MILLISECOND;
    unit = "ms  ";
  } else if (nanoseconds >= NANOSECONDS_PER_MICROSECOND) {
    value /= NANOSECONDS_PER_MICROSECOND;
    unit = "us  ";
  }
  // Below a millisecond the three decimals end the value: written from integers, the digits
  // the division in doubles gives.
  if (nanoseconds < NANOSECONDS_PER_MILLISECOND) {
    const bool nano = nanoseconds < NANOSECONDS_PER_MICROSECOND;
    const int length = WriteDecimal(
        false, nano ? nanoseconds : nanoseconds / NANOSECONDS_PER_MICROSECOND,
        nano ? 0 : nanoseconds % NANOSECONDS_PER_MICROSECOND, 3, unit, text + 1, size - 1);
    if (length >= 0) return 1 + length;
  }
  // "%3.3f": three decimals always make at least five characters, so the width never pads.
  return 1 + WriteFixed(value, 3, unit, text + 1, size - 1);
}

// Seconds from the trigger, negative before it.
int FormatTime(U64 sample, U64 trigger_sample, U32 sample_rate, char* text, std::size_t size) {
  // A time whose ten decimals end it (every sample at 25 MHz, say) is written from integers: the
  // same digits as the division in doubles, whose error stays far below the last decimal at
  // such magnitudes, for a fraction of its cost.
  constexpr U64 HALF_DECIMALS = 100'000;  // 10^10 is its square
  constexpr U64 MAX_EXACT_SECONDS = 100'000;
  if (sample_rate != 0) {
    const bool negative = sample < trigger_sample;
    const U64 distance = negative ? trigger_sample - sample : sample - trigger_sample;
    const U64 whole = distance / sample_rate;
    // The remainder times 10^10 in two steps of 10^5, each below 2^49.
    const U64 first = distance % sample_rate * HALF_DECIMALS;
    const U64 second = first % sample_rate * HALF_DECIMALS;
    if (whole < MAX_EXACT_SECONDS && second % sample_rate == 0) {
      const U64 fraction = first / sample_rate * HALF_DECIMALS + second / sample_rate;
      const int length = WriteDecimal(negative, whole, fraction, 10, "", text, size);
      if (length >= 0) return length;
    }
  }
  double seconds = 0.0;
  if (sample_rate != 0) {
    seconds = sample >= trigger_sample ? static_cast<double>(sample - trigger_sample)
                                       : -static_cast<double>(trigger_sample - sample);
    seconds /= sample_rate;
  }
  return WriteFixed(seconds, 10, "", text, size);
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
      [this](const WalkedOperation& operation) { return ShouldExportOperation(operation); },
      [&](std::string& output, U64 next_frame) {
        if (UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
        AppendOutput(output, export_file.Get());
        return true;
      },
      false);
  if (walked) UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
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

  char time_text[FIELD_TEXT_SIZE];
  char elapsed_text[FIELD_TEXT_SIZE];
  FormatTime(first_sample, trigger_sample, sample_rate, time_text, sizeof time_text);
  const int elapsed_length = FormatElapsedTime(previous_row_sample, first_sample, sample_rate,
                                               elapsed_text, sizeof elapsed_text);
  previous_row_sample = first_sample;

  const std::size_t line_start = output.size();
  output += label;
  output += ' ';
  output += time_text;
  output += ' ';
  const std::size_t elapsed_size = static_cast<std::size_t>(elapsed_length);
  if (elapsed_size < ELAPSED_END_COLUMN) {
    PadTo(output, line_start, ELAPSED_END_COLUMN - elapsed_size);
  }
  output += elapsed_text;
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
