// The host's helpers for analyzers: number and time texts, export files, channel checks,
// assertion reports and simulation timing; and the host's side of the file errors, assertion
// reports and host diagnostics.
#include "sdk/helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sdk_internal/host_report.h"
#include "sdk_internal/portability.h"

namespace {

constexpr U32 MAX_BITS = 64;
constexpr U64 FIRST_GRAPHIC_CHARACTER = 0x21;  // '!': the space would be invisible on its own
constexpr U64 LAST_GRAPHIC_CHARACTER = 0x7E;   // '~'
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr std::size_t EXPORT_FILE_BUFFER_SIZE = 1 << 16;

// Copies as much of `text` as fits, always ending with a NUL; a buffer of length 0 gets nothing.
void CopyTruncated(const std::string& text, char* result_string, U32 result_string_max_length) {
  if (result_string == nullptr || result_string_max_length == 0) return;
  const std::size_t length = std::min<std::size_t>(text.size(), result_string_max_length - 1);
  std::memcpy(result_string, text.data(), length);
  result_string[length] = '\0';
}

// Digits in the given power-of-two base, at least `min_digits` of them; bits above the word's
// length are shown rather than dropped, so a value never reads smaller than it is.
std::string PowerOfTwoDigits(U64 number, U32 bits_per_digit, U32 min_digits) {
  std::string digits;
  const U64 digit_mask = (U64{1} << bits_per_digit) - 1;
  do {
    digits.push_back(HEX_DIGITS[number & digit_mask]);
    number >>= bits_per_digit;
  } while (number != 0);
  if (digits.size() < min_digits) digits.append(min_digits - digits.size(), '0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string HexText(U64 number, U32 num_bits) {
  return "0x" + PowerOfTwoDigits(number, 4, (num_bits + 3) / 4);
}

std::string BinaryText(U64 number, U32 num_bits) {
  return "0b" + PowerOfTwoDigits(number, 1, num_bits);
}

bool IsGraphicCharacter(U64 number) {
  return number >= FIRST_GRAPHIC_CHARACTER && number <= LAST_GRAPHIC_CHARACTER;
}

std::string OsErrorText(int error_number) {
  if (error_number == 0) return "unknown error";
  return std::error_code(error_number, std::generic_category()).message();
}

// The first export-file error of this thread, until HostControl::TakeFileError takes it.
thread_local std::string first_file_error;

void RecordFileError(std::string message) {
  if (first_file_error.empty()) first_file_error = std::move(message);
}

struct ExportFile {
  std::FILE* stream;
  std::string path;
  bool failed;  // after the first failed write, later bytes would leave a gap: skip them
};

struct AssertState {
  std::mutex mutex;
  std::function<void(const std::string&)> handler;
  std::vector<std::string> reports;
};

AssertState& GetAssertState() {
  static AssertState state;
  return state;
}

void WriteAssertToStandardError(const std::string& message) {
  std::fprintf(stderr, "Analyzer assertion: %s\n", message.c_str());
}

struct DiagnosticState {
  std::mutex mutex;
  std::function<void(const std::string&)> handler;
};

DiagnosticState& GetDiagnosticState() {
  static DiagnosticState state;
  return state;
}

// a * b + c, or all ones when that does not fit in 64 bits.
U64 SaturatingMultiplyAdd(U64 a, U64 b, U64 c) {
  U64 sum = 0;
  if (MultiplyAddOverflows(a, b, c, &sum)) {
    return ~U64{0};
  }
  return sum;
}

}  // namespace

void AnalyzerHelpers::GetNumberString(U64 number, DisplayBase display_base, U32 num_data_bits,
                                      char* result_string, U32 result_string_max_length) {
  const U32 num_bits = std::min(num_data_bits, MAX_BITS);
  std::string text;
  switch (display_base) {
    case DISPLAY_BINARY:
      text = BinaryText(number, num_bits);
      break;
    case DISPLAY_DECIMAL:
      text = std::to_string(number);
      break;
    case DISPLAY_ASCII:
      text = IsGraphicCharacter(number) ? std::string(1, static_cast<char>(number))
                                        : HexText(number, num_bits);
      break;
    case DISPLAY_ASCII_HEX:
      text = IsGraphicCharacter(number) ? std::string(1, static_cast<char>(number)) + " (" +
                                              HexText(number, num_bits) + ")"
                                        : HexText(number, num_bits);
      break;
    case DISPLAY_HEXADECIMAL:
    default:
      text = HexText(number, num_bits);
      break;
  }
  CopyTruncated(text, result_string, result_string_max_length);
}

void AnalyzerHelpers::GetTimeString(U64 sample, U64 trigger_sample, U32 sample_rate_hz,
                                    char* result_string, U32 result_string_max_length) {
  const bool is_negative = sample < trigger_sample;
  const U64 distance = is_negative ? trigger_sample - sample : sample - trigger_sample;
  std::string text = is_negative ? "-" : "";
  if (sample_rate_hz == 0) {
    // No rate, no seconds: the distance in samples is the honest answer.
    text += std::to_string(distance) + " samples";
    CopyTruncated(text, result_string, result_string_max_length);
    return;
  }
  // Whole seconds and the remainder in integers, so that no sample number is ever rounded.
  text += std::to_string(distance / sample_rate_hz);
  // As many decimals as it takes for 10^decimals >= rate: neighbouring samples then always
  // print differently. The digits come from long division of the remainder (truncated).
  U64 remainder = distance % sample_rate_hz;
  U64 resolution = 1;
  if (resolution < sample_rate_hz) text += '.';
  while (resolution < sample_rate_hz) {
    resolution *= 10;
    remainder *= 10;
    text += static_cast<char>('0' + remainder / sample_rate_hz);
    remainder %= sample_rate_hz;
  }
  CopyTruncated(text, result_string, result_string_max_length);
}

void* AnalyzerHelpers::StartFile(const char* file, bool append) {
  if (file == nullptr || *file == '\0') {
    RecordFileError("Could not open the export file: no file name was given");
    return nullptr;
  }
  errno = 0;
  std::FILE* stream = std::fopen(file, append ? "ab" : "wb");
  if (stream == nullptr) {
    RecordFileError(std::string("Could not open export file \"") + file +
                    "\" for writing: " + OsErrorText(errno));
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IOFBF, EXPORT_FILE_BUFFER_SIZE);
  return new ExportFile{stream, file, false};
}

void AnalyzerHelpers::AppendToFile(const U8* data, U32 data_length, void* file) {
  // A null handle is a file that could not be opened; that error is already recorded.
  auto* export_file = static_cast<ExportFile*>(file);
  if (export_file == nullptr || export_file->failed || data_length == 0) return;
  if (data == nullptr) {
    export_file->failed = true;
    RecordFileError("Could not write to export file \"" + export_file->path +
                    "\": no data was given");
    return;
  }
  errno = 0;
  if (std::fwrite(data, 1, data_length, export_file->stream) != data_length) {
    export_file->failed = true;
    RecordFileError("Could not write to export file \"" + export_file->path +
                    "\": " + OsErrorText(errno));
  }
}

void AnalyzerHelpers::EndFile(void* file) {
  auto* export_file = static_cast<ExportFile*>(file);
  if (export_file == nullptr) return;
  // Buffered bytes reach the disk only here, so a full disk often shows up only now.
  errno = 0;
  if (std::fflush(export_file->stream) != 0 && !export_file->failed) {
    export_file->failed = true;
    RecordFileError("Could not finish writing export file \"" + export_file->path +
                    "\": " + OsErrorText(errno));
  }
  errno = 0;
  if (std::fclose(export_file->stream) != 0 && !export_file->failed) {
    RecordFileError("Could not close export file \"" + export_file->path +
                    "\": " + OsErrorText(errno));
  }
  delete export_file;
}

bool AnalyzerHelpers::DoChannelsOverlap(const Channel* channel_array, U32 num_channels) {
  if (channel_array == nullptr) return false;
  for (U32 first = 0; first < num_channels; ++first) {
    if (channel_array[first] == NO_CHANNEL) continue;
    for (U32 second = first + 1; second < num_channels; ++second) {
      if (channel_array[first] == channel_array[second]) return true;
    }
  }
  return false;
}

void AnalyzerHelpers::Assert(const char* message) {
  const std::string text = message != nullptr ? message : "(no message)";
  AssertState& state = GetAssertState();
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.reports.push_back(text);
    handler = state.handler;
  }
  // Called outside the lock, so that a handler may itself take the reports.
  if (handler) {
    handler(text);
  } else {
    WriteAssertToStandardError(text);
  }
}

U64 AnalyzerHelpers::AdjustSimulationTargetSample(U64 target_sample, U32 sample_rate,
                                                  U32 simulation_sample_rate) {
  // Without a capture rate there is nothing to convert from: the same sample is the best
  // guess and keeps the simulation going.
  if (sample_rate == 0) return target_sample;
  // target * simulation / rate, rounded up, split so that no product exceeds 64 bits:
  // the remainder is below 2^32 and so is the simulation rate.
  const U64 whole_periods = target_sample / sample_rate;
  const U64 scaled_remainder = (target_sample % sample_rate) * U64{simulation_sample_rate};
  const U64 remainder_samples =
      scaled_remainder / sample_rate + (scaled_remainder % sample_rate != 0 ? 1 : 0);
  return SaturatingMultiplyAdd(whole_periods, simulation_sample_rate, remainder_samples);
}

void ReportHostDiagnostic(const std::string& message) {
  DiagnosticState& state = GetDiagnosticState();
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    handler = state.handler;
  }
  if (handler) {
    handler(message);
  } else {
    std::fprintf(stderr, "korvel host: %s\n", message.c_str());
    std::fflush(stderr);
  }
}

void ReportMisuse(const std::string& message) {
  ReportHostDiagnostic(message);
#ifdef KORVEL_CHECKED
  std::abort();
#endif
}

namespace SdkHost {

void SetDiagnosticHandler(std::function<void(const std::string& message)> handler) {
  DiagnosticState& state = GetDiagnosticState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.handler = std::move(handler);
}

std::string TakeFileError() { return std::exchange(first_file_error, std::string()); }

void SetAssertHandler(std::function<void(const std::string& message)> handler) {
  AssertState& state = GetAssertState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // An empty handler brings back the default (standard error).
  state.handler = std::move(handler);
}

std::vector<std::string> TakeAssertReports() {
  AssertState& state = GetAssertState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::exchange(state.reports, {});
}

}  // namespace SdkHost
