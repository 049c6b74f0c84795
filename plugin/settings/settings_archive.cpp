// The settings string: the tag, the four lines and the five numbers through the host's archive.
// A string is applied only as a whole; one that is foreign, cut short or out of range is
// reported once and leaves the settings, the channel registration and the controls untouched.
#include <array>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

#include "sdk/archive.h"
#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"
#include "settings/settings_tables.h"

namespace {

constexpr const char* FOREIGN_STRING_MESSAGE =
    "KorvelAnalyzer: Provided with a settings string that doesn't belong to us;";
constexpr const char* MESSAGE_PREFIX = "KorvelAnalyzer: ";
constexpr const char* LEFT_UNCHANGED = "; the settings were left as they were.";

// The five numbers in the order they are stored, with the values that a load accepts.
struct NumberField {
  const char* name;
  U32 minimum;
  U32 maximum;
};

namespace Tables = KorvelSettingsTables;

template <std::size_t COUNT>
constexpr U32 LastValue(const std::array<KorvelSettingsTables::ListEntry, COUNT>& entries) {
  return static_cast<U32>(entries[COUNT - 1].value);
}

// clang-format off
constexpr std::array<NumberField, 5> NUMBER_FIELDS = {{
  // name             minimum                maximum
  {"bit order",       0,                     LastValue(Tables::BIT_ORDER_ENTRIES)},
  {"word length",     MIN_BITS_PER_TRANSFER, MAX_BITS_PER_TRANSFER},
  {"clock polarity",  0,                     LastValue(Tables::CLOCK_POLARITY_ENTRIES)},
  {"clock phase",     0,                     LastValue(Tables::CLOCK_PHASE_ENTRIES)},
  {"enable level",    0,                     LastValue(Tables::ENABLE_LEVEL_ENTRIES)},
}};
// clang-format on

enum NumberIndex : std::size_t {
  BIT_ORDER,
  BITS_PER_TRANSFER,
  CLOCK_POLARITY,
  CLOCK_PHASE,
  ENABLE_ACTIVE_LEVEL
};

void ReportUnreadable(const char* name) {
  std::ostringstream message;
  message << MESSAGE_PREFIX << "The settings string has no readable " << name << LEFT_UNCHANGED;
  AnalyzerHelpers::Assert(message.str().c_str());
}

using StoredLines = std::array<Channel, KorvelSettingsTables::LINES.size()>;

// The tag and the ten values, in the order they are stored.
void WriteValues(SimpleArchive& archive, StoredLines lines, S32 bit_order, U32 bits_per_transfer,
                 S32 clock_polarity, S32 clock_phase, S32 enable_active_level) {
  archive << SETTINGS_ARCHIVE_TAG;
  for (Channel& line : lines) archive << line;
  archive << bit_order;
  archive << bits_per_transfer;
  archive << clock_polarity;
  archive << clock_phase;
  archive << enable_active_level;
}

void ReportTrailingValues() {
  std::ostringstream message;
  message << MESSAGE_PREFIX << "The settings string holds more than its ten values"
          << LEFT_UNCHANGED;
  AnalyzerHelpers::Assert(message.str().c_str());
}

// Anything after the ten values: another value of any kind, or text after the string that the
// ten values make when written again (two strings run together, a hand-edited tail).
bool HasTrailingValues(SimpleArchive& archive, const std::string& text,
                       const std::string& ten_values) {
  const char* extra_text = nullptr;
  U32 extra_number = 0;
  Channel extra_channel;
  if ((archive >> extra_text) || (archive >> extra_number) || (archive >> extra_channel)) {
    return true;
  }
  if (text.compare(0, ten_values.size(), ten_values) != 0) return false;
  return text.find_first_not_of(" \t\r\n", ten_values.size()) != std::string::npos;
}

void ReportOutOfRange(const NumberField& field, U32 value) {
  std::ostringstream message;
  message << MESSAGE_PREFIX << "The settings string holds the " << field.name << ' ' << value
          << ", outside " << field.minimum << " to " << field.maximum << LEFT_UNCHANGED;
  AnalyzerHelpers::Assert(message.str().c_str());
}

}  // namespace

const char* KorvelAnalyzerSettings::SaveSettings() {
  StoredLines lines;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    lines[index] = this->*KorvelSettingsTables::LINES[index].field;
  }
  SimpleArchive archive;
  WriteValues(archive, lines, bit_order, bits_per_transfer, clock_polarity, clock_phase,
              enable_active_level);
  return SetReturnString(archive.GetString());
}

// A string with more than the ten values is refused like any other malformed one: it was not
// written by these settings, and what the extra values meant is unknown.
void KorvelAnalyzerSettings::LoadSettings(const char* settings) {
  const std::string text = settings != nullptr ? settings : "";
  SimpleArchive archive;
  archive.SetString(text.c_str());

  // An empty string has no first text at all; it is as foreign as a wrong one.
  const char* tag = nullptr;
  if (!(archive >> tag) || std::strcmp(tag, SETTINGS_ARCHIVE_TAG) != 0) {
    AnalyzerHelpers::Assert(FOREIGN_STRING_MESSAGE);
    return;
  }

  StoredLines lines;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (!(archive >> lines[index])) {
      ReportUnreadable(KorvelSettingsTables::LINES[index].name);
      return;
    }
  }

  std::array<U32, NUMBER_FIELDS.size()> numbers{};
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    const NumberField& field = NUMBER_FIELDS[index];
    if (!(archive >> numbers[index])) {
      ReportUnreadable(field.name);
      return;
    }
    if (numbers[index] < field.minimum || numbers[index] > field.maximum) {
      ReportOutOfRange(field, numbers[index]);
      return;
    }
  }

  {
    SimpleArchive written;
    WriteValues(written, lines, static_cast<S32>(numbers[BIT_ORDER]), numbers[BITS_PER_TRANSFER],
                static_cast<S32>(numbers[CLOCK_POLARITY]), static_cast<S32>(numbers[CLOCK_PHASE]),
                static_cast<S32>(numbers[ENABLE_ACTIVE_LEVEL]));
    if (HasTrailingValues(archive, text, written.GetString())) {
      ReportTrailingValues();
      return;
    }
  }

  // Channel rules are the dialog's: a string saved before any channel was chosen loads back.
  for (std::size_t index = 0; index < lines.size(); ++index) {
    this->*KorvelSettingsTables::LINES[index].field = lines[index];
  }
  bit_order = static_cast<S32>(numbers[BIT_ORDER]);
  bits_per_transfer = numbers[BITS_PER_TRANSFER];
  clock_polarity = static_cast<S32>(numbers[CLOCK_POLARITY]);
  clock_phase = static_cast<S32>(numbers[CLOCK_PHASE]);
  enable_active_level = static_cast<S32>(numbers[ENABLE_ACTIVE_LEVEL]);

  RegisterChannels(true);
  RefreshInterfaces();
}
