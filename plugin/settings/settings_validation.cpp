// Applying the user's choices from the settings dialog: refused with a message when the channel
// selections cannot work, otherwise copied into the record and the channels re-registered.
#include <array>
#include <cstddef>

#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"

namespace {

constexpr const char* CHANNELS_OVERLAP_MESSAGE = "Please select different channels for each input.";
constexpr const char* NO_DATA_LINE_MESSAGE =
    "Please select at least one input for either MISO or MOSI.";

}  // namespace

bool KorvelAnalyzerSettings::SetSettingsFromInterfaces() {
  const Channel mosi = mosi_interface->GetChannel();
  const Channel miso = miso_interface->GetChannel();
  const Channel clock = clock_interface->GetChannel();
  const Channel enable = enable_interface->GetChannel();

  // Unassigned lines go in with the others: the host never counts them as colliding.
  const std::array<Channel, 4> selected = {mosi, miso, clock, enable};
  if (AnalyzerHelpers::DoChannelsOverlap(selected.data(), static_cast<U32>(selected.size()))) {
    SetErrorText(CHANNELS_OVERLAP_MESSAGE);
    return false;
  }
  if (mosi == NO_CHANNEL && miso == NO_CHANNEL) {
    SetErrorText(NO_DATA_LINE_MESSAGE);
    return false;
  }

  mosi_line = mosi;
  miso_line = miso;
  clock_line = clock;
  enable_line = enable;

  // The lists offer whole numbers only; the casts truncate toward zero.
  bit_order = static_cast<S32>(bit_order_interface->GetNumber());
  bits_per_transfer = static_cast<U32>(bits_per_transfer_interface->GetNumber());
  clock_polarity = static_cast<S32>(clock_polarity_interface->GetNumber());
  clock_phase = static_cast<S32>(clock_phase_interface->GetNumber());
  enable_active_level = static_cast<S32>(enable_active_level_interface->GetNumber());

  RegisterChannels(true);
  return true;
}
