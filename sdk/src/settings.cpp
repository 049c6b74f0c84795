// The host's record of what an analyzer's settings declared: controls, channels, export
// options, the refusal text and the string handed back by SaveSettings.
#include "sdk/settings.h"

#include "sdk_internal/host_report.h"

namespace {

// Building a std::string from a null pointer is undefined, so each text argument stored by the
// methods below passes through here first.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

AnalyzerSettings::AnalyzerSettings() = default;
AnalyzerSettings::~AnalyzerSettings() = default;

// Only the pointer is kept and the destructor deletes nothing, so the control must outlive its use
// through GetInterfaces.
void AnalyzerSettings::AddInterface(AnalyzerSettingInterface* analyzer_setting_interface) {
  if (analyzer_setting_interface == nullptr) return;
  interfaces.push_back(analyzer_setting_interface);
}

void AnalyzerSettings::ClearChannels() { channels.clear(); }

// The entry holds the address of the caller's channel, not a copy: later changes to that channel
// show through GetChannels, and it must live as long as the entry. Repeated channels are not
// merged.
void AnalyzerSettings::AddChannel(Channel& channel, const char* channel_label, bool is_used) {
  channels.push_back(ChannelEntry{&channel, TextOrEmpty(channel_label), is_used});
}

// Has to come before AddExportExtension and SetExportRole for the same id, which look the option
// up. Ids are not checked for duplicates; if two options share one, both lookups stop at the
// first.
void AnalyzerSettings::AddExportOption(U32 user_id, const char* menu_text) {
  export_options.push_back(ExportOption{user_id, TextOrEmpty(menu_text), {}, {}});
}

void AnalyzerSettings::AddExportExtension(U32 user_id, const char* extension_description,
                                          const char* extension) {
  for (ExportOption& option : export_options) {
    if (option.id == user_id) {
      // Extensions accumulate in the order of the calls, whereas a second SetExportRole replaces
      // the role.
      option.extensions.push_back(
          ExportExtension{TextOrEmpty(extension_description), TextOrEmpty(extension)});
      return;
    }
  }
  // An extension for an option that was never declared has nowhere to go: the analyzer got
  // its declarations out of order.
  ReportMisuse("AddExportExtension: no export option with id " + std::to_string(user_id) +
               " was added before");
}

void AnalyzerSettings::SetExportRole(U32 user_id, const char* role) {
  for (ExportOption& option : export_options) {
    if (option.id == user_id) {
      option.role = TextOrEmpty(role);
      return;
    }
  }
  ReportMisuse("SetExportRole: no export option with id " + std::to_string(user_id) +
               " was added before");
}

void AnalyzerSettings::SetErrorText(const char* new_error_text) {
  error_text = TextOrEmpty(new_error_text);
}

// Hands back a pointer into the member, so the text outlives the caller's buffer but lasts only
// until the next call. TextOrEmpty copies before the assignment, so even the pointer from the
// previous call may be passed in.
const char* AnalyzerSettings::SetReturnString(const char* new_return_string) {
  return_string = TextOrEmpty(new_return_string);
  return return_string.c_str();
}

const std::vector<AnalyzerSettingInterface*>& AnalyzerSettings::GetInterfaces() const {
  return interfaces;
}

const std::vector<AnalyzerSettings::ChannelEntry>& AnalyzerSettings::GetChannels() const {
  return channels;
}

const std::vector<AnalyzerSettings::ExportOption>& AnalyzerSettings::GetExportOptions() const {
  return export_options;
}

const char* AnalyzerSettings::GetErrorText() const { return error_text.c_str(); }
