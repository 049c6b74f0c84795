// The configuration of one analyzer instance: which channel carries each SPI line and how words
// are framed, with the controls it declares to the host and its settings string.
#pragma once

#include <array>
#include <memory>

#include "sdk/setting_interfaces.h"
#include "sdk/settings.h"
#include "sdk/types.h"

inline constexpr const char* SETTINGS_ARCHIVE_TAG = "KorvelAnalyzer";

// The word lengths that the settings offer and accept.
inline constexpr U32 MIN_BITS_PER_TRANSFER = 1;
inline constexpr U32 MAX_BITS_PER_TRANSFER = 64;

class KorvelAnalyzerSettings : public AnalyzerSettings {
 public:
  KorvelAnalyzerSettings();
  ~KorvelAnalyzerSettings() override;

  bool SetSettingsFromInterfaces() override;
  void LoadSettings(const char* settings) override;
  const char* SaveSettings() override;

  // Copies the current values into the controls.
  void RefreshInterfaces();

  Channel mosi_line;
  Channel miso_line;
  Channel clock_line;
  Channel enable_line;
  S32 bit_order;            // AnalyzerEnums::ShiftOrder
  U32 bits_per_transfer;    // 1 to 64
  S32 clock_polarity;       // BitState of the idle clock
  S32 clock_phase;          // 0: sample on the leading edge, 1: on the trailing edge
  S32 enable_active_level;  // BitState of the enable line during a transaction

 private:
  // Clears the host's channel list and adds the four lines; with `mark_usage` false all are
  // marked unused, otherwise each is used exactly when it is assigned.
  void RegisterChannels(bool mark_usage);
  // The four pickers in the order MOSI, MISO, clock, enable; all nine controls in the order
  // they are shown.
  std::array<AnalyzerSettingInterfaceChannel*, 4> Pickers() const;
  std::array<AnalyzerSettingInterface*, 9> Controls() const;

  // Declared in table order so that destruction deletes them in reverse.
  std::unique_ptr<AnalyzerSettingInterfaceChannel> mosi_interface;
  std::unique_ptr<AnalyzerSettingInterfaceChannel> miso_interface;
  std::unique_ptr<AnalyzerSettingInterfaceChannel> clock_interface;
  std::unique_ptr<AnalyzerSettingInterfaceChannel> enable_interface;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> bit_order_interface;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> bits_per_transfer_interface;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> clock_polarity_interface;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> clock_phase_interface;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> enable_active_level_interface;
};
