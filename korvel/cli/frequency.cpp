// Reads a frequency: a decimal number, an optional exponent, an optional k/M/G multiplier and
// an optional "Hz", in integers so that 24.576M is exactly 24576000.
#include "cli/frequency.h"

#include <cctype>
#include <cstdint>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<U32> ParseFrequency(const std::string& text) {
  std::size_t at = 0;
  // The digits before and after the point, as one integer and the count of those after it.
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 52;  // far past any rate, short of overflow
  std::uint64_t digits = 0;
  int decimals = 0;
  bool any_digit = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    any_digit = true;
    if (digits >= LIMIT) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) ++decimals;
  }
  if (!any_digit) return std::nullopt;
  int exponent = 0;
  if (at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E') &&
      (IsDigit(text[at + 1]) ||
       (text[at + 1] == '-' && at + 2 < text.size() && IsDigit(text[at + 2])))) {
    ++at;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    int value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (value > 100) return std::nullopt;
      value = value * 10 + (text[at] - '0');
    }
    exponent = negative ? -value : value;
  }
  if (at < text.size() && text[at] == ' ') ++at;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        exponent += 3;
        ++at;
        break;
      case 'm':
      case 'M':
        exponent += 6;
        ++at;
        break;
      case 'g':
      case 'G':
        exponent += 9;
        ++at;
        break;
      default:
        break;
    }
  }
  const std::string rest = text.substr(at);
  if (!rest.empty() &&
      !(rest.size() == 2 && std::tolower(static_cast<unsigned char>(rest[0])) == 'h' &&
        std::tolower(static_cast<unsigned char>(rest[1])) == 'z')) {
    return std::nullopt;
  }
  exponent -= decimals;
  for (; exponent > 0; --exponent) {
    if (digits > UINT32_MAX) return std::nullopt;
    digits *= 10;
  }
  for (; exponent < 0; ++exponent) {
    if (digits % 10 != 0) return std::nullopt;  // a fraction of a hertz
    digits /= 10;
  }
  if (digits == 0 || digits > UINT32_MAX) return std::nullopt;
  return static_cast<U32>(digits);
}
