// One parser for every spelling of a sample rate, in integers so that 24.576M is exactly
// 24576000; the spellings differ only in the rules of one table.
#include "readers/sample_rate.h"

#include <cctype>
#include <cstddef>

#include "ticks.h"

namespace {

using CaptureReaders::MAX_SAMPLE_RATE_HZ;
using CaptureReaders::U128;

struct SpellingRules {
  bool blanks_before_number;  // spaces and tabs
  bool exponent;              // "e6", "E-3" right after the digits
  bool blanks_before_unit;    // spaces and tabs; else at most one space
  bool multiplier_alone;      // "24m", without "Hz"
  bool hz_in_any_case;        // "hZ" too; else "Hz", "hz" or "HZ"
  int max_digits;             // 0: no limit on the count
  // A number that has reached this before its next digit is refused (0: no limit): far past any
  // rate, well short of overflow.
  U128 max_value_before_digit;
};

constexpr SpellingRules COMMAND_LINE_RULES{false, true, false, true, true, 0, U128{1} << 52};
constexpr SpellingRules SIGROK_RULES{true, false, true, false, false, 30, 0};

// An exponent that has passed this before its next digit is refused: far past any rate.
constexpr int MAX_EXPONENT_BEFORE_DIGIT = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHz(std::string_view rest, bool any_case) {
  if (any_case) {
    return rest.size() == 2 && std::tolower(static_cast<unsigned char>(rest[0])) == 'h' &&
           std::tolower(static_cast<unsigned char>(rest[1])) == 'z';
  }
  return rest == "Hz" || rest == "hz" || rest == "HZ";
}

// The power of ten that a multiplier letter stands for; 0 for any other character.
int MultiplierExponent(char c) {
  switch (c) {
    case 'k':
    case 'K':
      return 3;
    case 'm':
    case 'M':
      return 6;
    case 'g':
    case 'G':
      return 9;
    default:
      return 0;
  }
}

}  // namespace

std::optional<U32> ParseSampleRate(std::string_view text, RateSpelling spelling) {
  const SpellingRules& rules =
      spelling == RateSpelling::COMMAND_LINE ? COMMAND_LINE_RULES : SIGROK_RULES;
  std::size_t at = 0;
  if (rules.blanks_before_number) {
    while (at < text.size() && IsBlank(text[at])) ++at;
  }
  // The digits before and after the point, as one integer and the count of those after it.
  U128 digits = 0;
  int digit_count = 0;
  int decimals = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (rules.max_digits != 0 && digit_count == rules.max_digits) return std::nullopt;
    if (rules.max_value_before_digit != 0 && digits >= rules.max_value_before_digit) {
      return std::nullopt;
    }
    ++digit_count;
    digits = digits * 10 + static_cast<unsigned>(c - '0');
    if (point) ++decimals;
  }
  if (digit_count == 0) return std::nullopt;
  int exponent = 0;
  if (rules.exponent && at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E') &&
      (IsDigit(text[at + 1]) ||
       (text[at + 1] == '-' && at + 2 < text.size() && IsDigit(text[at + 2])))) {
    ++at;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    int value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (value > MAX_EXPONENT_BEFORE_DIGIT) return std::nullopt;
      value = value * 10 + (text[at] - '0');
    }
    exponent = negative ? -value : value;
  }
  if (rules.blanks_before_unit) {
    while (at < text.size() && IsBlank(text[at])) ++at;
  } else if (at < text.size() && text[at] == ' ') {
    ++at;
  }
  if (at < text.size()) {
    const int multiplier = MultiplierExponent(text[at]);
    if (multiplier != 0) ++at;
    exponent += multiplier;
    const std::string_view rest = text.substr(at);
    if (!rest.empty() && !IsHz(rest, rules.hz_in_any_case)) return std::nullopt;
    if (rest.empty() && multiplier != 0 && !rules.multiplier_alone) return std::nullopt;
  }
  exponent -= decimals;
  for (; exponent > 0; --exponent) {
    if (digits > MAX_SAMPLE_RATE_HZ) return std::nullopt;
    digits *= 10;
  }
  for (; exponent < 0; ++exponent) {
    if (digits % 10 != 0) return std::nullopt;  // a fraction of a hertz
    digits /= 10;
  }
  if (digits == 0 || digits > MAX_SAMPLE_RATE_HZ) return std::nullopt;
  return static_cast<U32>(digits);
}
