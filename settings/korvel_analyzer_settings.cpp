// placeholder until the settings land: defaults only.
#include "settings/korvel_analyzer_settings.h"

// Starts an SPI bus description with no lines assigned and 8-bit words, MSB first, clock idle low,
// sampled on the trailing edge, enable active low; no method here changes these fields later.
KorvelAnalyzerSettings::KorvelAnalyzerSettings()
    : mosi_line(UNASSIGNED_CHANNEL),
      miso_line(UNASSIGNED_CHANNEL),
      clock_line(UNASSIGNED_CHANNEL),
      enable_line(UNASSIGNED_CHANNEL),
      bit_order(0),
      bits_per_transfer(8),
      clock_polarity(0),
      clock_phase(1),
      enable_active_level(0) {}

KorvelAnalyzerSettings::~KorvelAnalyzerSettings() = default;
bool KorvelAnalyzerSettings::SetSettingsFromInterfaces() { return false; }
// Fields keep their current values, which need not be the defaults.
void KorvelAnalyzerSettings::LoadSettings(const char*) {}
// A literal has static storage, so the pointer outlives this object.
const char* KorvelAnalyzerSettings::SaveSettings() { return ""; }
void KorvelAnalyzerSettings::RefreshInterfaces() {}
void KorvelAnalyzerSettings::RegisterChannels(bool) {}
