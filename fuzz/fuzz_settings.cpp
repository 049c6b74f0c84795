// Fuzzes LoadSettings with settings strings: raw texts, and archives of fuzzed typed values that
// get past the tag. A string is applied whole or not at all, and what was applied saves and loads
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/control.h"
#include "sdk/archive.h"
#include "settings/korvel_analyzer_settings.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;

namespace {

struct Fields {
  Channel mosi_line, miso_line, clock_line, enable_line;
  S32 bit_order;
  U32 bits_per_transfer;
  S32 clock_polarity, clock_phase, enable_active_level;

  explicit Fields(const KorvelAnalyzerSettings& s)
      : mosi_line(s.mosi_line),
        miso_line(s.miso_line),
        clock_line(s.clock_line),
        enable_line(s.enable_line),
        bit_order(s.bit_order),
        bits_per_transfer(s.bits_per_transfer),
        clock_polarity(s.clock_polarity),
        clock_phase(s.clock_phase),
        enable_active_level(s.enable_active_level) {}

  bool operator==(const Fields&) const = default;
};

bool IsBinary(S32 value) { return value == 0 || value == 1; }

bool InRange(const Fields& f) {
  return IsBinary(f.bit_order) && f.bits_per_transfer >= MIN_BITS_PER_TRANSFER &&
         f.bits_per_transfer <= MAX_BITS_PER_TRANSFER && IsBinary(f.clock_polarity) &&
         IsBinary(f.clock_phase) && IsBinary(f.enable_active_level);
}

Channel FuzzedChannel(FuzzInput& input) {
  switch (input.Choice(4)) {
    case 0:
      return NO_CHANNEL;
    case 1:
      return Channel(input.Word64(), input.Word32(), static_cast<ChannelDataType>(input.Choice(2)));
    default:
      return Channel(1, input.Choice(16));
  }
}

U32 FuzzedNumber(FuzzInput& input) {
  // Mostly the values a load accepts, sometimes anything.
  return input.Choice(4) == 0 ? input.Word32() : input.Choice(66);
}

// A settings string of typed values: the tag (or another text), then values of fuzzed types.
std::string TypedString(FuzzInput& input) {
  SimpleArchive archive;
  // The last is the tag of earlier builds, a vendor word before ours, its bytes spelled out.
  static constexpr const char* OTHER_TAGS[] = {"", "Korvel", "KorvelAnalyzer2", "korvelanalyzer",
                                               "\x53\x61\x6c\x65\x61\x65KorvelAnalyzer"};
  if (input.Choice(8) != 0) {
    archive << SETTINGS_ARCHIVE_TAG;
  } else {
    archive << OTHER_TAGS[input.Choice(5)];
  }
  const U32 values = input.Choice(8) == 0 ? input.Choice(16) : 9;
  for (U32 i = 0; i < values; ++i) {
    const bool as_channel = i < 4 ? input.Choice(8) != 0 : input.Choice(8) == 0;
    if (as_channel) {
      Channel channel = FuzzedChannel(input);
      archive << channel;
    } else if (input.Choice(2) == 0) {
      archive << static_cast<S32>(FuzzedNumber(input));
    } else {
      archive << FuzzedNumber(input);
    }
  }
  return archive.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused strings are reported through the host's assertion helper; kept, not printed.
  HostControl::SetAssertHandler([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::string text;
  if (input.Choice(2) == 0) {
    // The rest of the input is the string itself, up to its first NUL.
    while (!input.Empty()) text.push_back(static_cast<char>(input.Byte()));
    text = text.c_str();
  } else {
    text = TypedString(input);
  }

  KorvelAnalyzerSettings settings;
  HostControl::TakeAssertReports();
  const Fields before(settings);
  settings.LoadSettings(text.c_str());
  const bool refused = !HostControl::TakeAssertReports().empty();
  const Fields after(settings);

  if (refused) {
    Require(after == before, "a refused settings string changed the settings");
    return 0;
  }
  Require(InRange(after), "a settings string was applied with a value out of range");

  // What was applied saves and loads back, field for field and text for text.
  const std::string saved = settings.SaveSettings();
  Require(saved == settings.SaveSettings(), "two saves without a change differ");
  KorvelAnalyzerSettings reloaded;
  reloaded.LoadSettings(saved.c_str());
  Require(HostControl::TakeAssertReports().empty(), "a saved settings string was refused");
  Require(Fields(reloaded) == after, "a saved settings string loaded back differently");
  Require(std::strcmp(reloaded.SaveSettings(), saved.c_str()) == 0,
          "a reloaded settings string saves differently");

  // The dialog, refreshed from the loaded values, applies them unchanged when it accepts them.
  settings.RefreshInterfaces();
  if (settings.SetSettingsFromInterfaces()) {
    Require(Fields(settings) == after, "the dialog changed the loaded settings");
  }
  return 0;
}
