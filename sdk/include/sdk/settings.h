// The base of an analyzer's settings: what it declares to the host (controls, channels, export
// options) and the host's side of validation and persistence.
#pragma once

#include <string>
#include <vector>

#include "sdk/types.h"

class AnalyzerSettingInterface;

class KORVEL_SDK_API AnalyzerSettings {
 public:
  struct ChannelEntry {
    const Channel* channel;  // the settings' own field, read when the host needs it
    std::string label;
    bool is_used;
  };
  struct ExportExtension {
    std::string description;
    std::string extension;
  };
  struct ExportOption {
    U32 id;
    std::string text;
    std::vector<ExportExtension> extensions;
    std::string role;  // empty when none was declared
  };

  AnalyzerSettings();
  virtual ~AnalyzerSettings();
  AnalyzerSettings(const AnalyzerSettings&) = delete;
  AnalyzerSettings& operator=(const AnalyzerSettings&) = delete;

  // The user's edits in the dialog; on false the host shows the error text and keeps the old
  // settings.
  virtual bool SetSettingsFromInterfaces() = 0;
  virtual void LoadSettings(const char* settings) = 0;
  // Returns a string that the host owns (see SetReturnString).
  virtual const char* SaveSettings() = 0;

  // Shows a control, in order of addition; the host only borrows it.
  void AddInterface(AnalyzerSettingInterface* analyzer_setting_interface);
  void ClearChannels();
  // The host keeps a reference to `channel`, not a copy.
  void AddChannel(Channel& channel, const char* channel_label, bool is_used);
  void AddExportOption(U32 user_id, const char* menu_text);
  void AddExportExtension(U32 user_id, const char* extension_description, const char* extension);
  // What an export option writes, as a short word of the analyzer's own ("listing", "trace"),
  // for hosts that choose an export from elsewhere than a menu (a command line, a script) and
  // must not go by the wording of its menu text. Copied during the call.
  void SetExportRole(U32 user_id, const char* role);
  void SetErrorText(const char* error_text);
  // Returns the host's own copy of `return_string`, valid until the next call.
  const char* SetReturnString(const char* return_string);

  // The host's view of what was declared.
  const std::vector<AnalyzerSettingInterface*>& GetInterfaces() const;
  const std::vector<ChannelEntry>& GetChannels() const;
  const std::vector<ExportOption>& GetExportOptions() const;
  const char* GetErrorText() const;

 private:
  std::vector<AnalyzerSettingInterface*> interfaces;
  std::vector<ChannelEntry> channels;
  std::vector<ExportOption> export_options;
  std::string error_text;
  std::string return_string;
};
