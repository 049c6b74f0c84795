// The controls of the settings dialog: titles, channel pickers and number lists. Their memory
// comes from the host library's allocator, whoever creates them.
#include "sdk/setting_interfaces.h"

#include <new>

#include "sdk_internal/portability.h"

// Stores what a settings dialog shows and what the user picked in it. The base control copies its
// texts into its own strings, and each derived control reports its kind through GetType. A number
// list is filled with AddNumber before SetNumber can select by value, and GetNumber reads the
// entry at the selected index. That index is either NO_SELECTION or a valid position in the
// entries.
KORVEL_EMIT_CONSTANT(NO_SELECTION_EMITTED, AnalyzerSettingInterfaceNumberList::NO_SELECTION);

AnalyzerSettingInterface::AnalyzerSettingInterface() = default;
AnalyzerSettingInterface::~AnalyzerSettingInterface() = default;

void* AnalyzerSettingInterface::operator new(std::size_t size) { return ::operator new(size); }

void AnalyzerSettingInterface::operator delete(void* pointer) { ::operator delete(pointer); }

void AnalyzerSettingInterface::SetTitleAndTooltip(const char* new_title, const char* new_tooltip) {
  // A null text is stored as empty, since a string must not be built from a null pointer.
  title = new_title != nullptr ? new_title : "";
  tooltip = new_tooltip != nullptr ? new_tooltip : "";
}

// The pointer refers to the control's own string, so a later SetTitleAndTooltip can invalidate it.
const char* AnalyzerSettingInterface::GetTitle() const { return title.c_str(); }
const char* AnalyzerSettingInterface::GetTooltip() const { return tooltip.c_str(); }

void AnalyzerSettingInterface::SetRole(const char* new_role) {
  role = new_role != nullptr ? new_role : "";
}

const char* AnalyzerSettingInterface::GetRole() const { return role.c_str(); }

AnalyzerSettingInterfaceChannel::AnalyzerSettingInterfaceChannel() = default;
AnalyzerSettingInterfaceChannel::~AnalyzerSettingInterfaceChannel() = default;

AnalyzerSettingInterface::InterfaceType AnalyzerSettingInterfaceChannel::GetType() const {
  return INTERFACE_CHANNEL;
}

void AnalyzerSettingInterfaceChannel::SetChannel(const Channel& new_channel) {
  channel = new_channel;
}

Channel AnalyzerSettingInterfaceChannel::GetChannel() const { return channel; }

void AnalyzerSettingInterfaceChannel::SetSelectionOfNoneIsAllowed(bool is_allowed) {
  selection_of_none_is_allowed = is_allowed;
}

bool AnalyzerSettingInterfaceChannel::GetSelectionOfNoneIsAllowed() const {
  return selection_of_none_is_allowed;
}

AnalyzerSettingInterfaceNumberList::AnalyzerSettingInterfaceNumberList() = default;
AnalyzerSettingInterfaceNumberList::~AnalyzerSettingInterfaceNumberList() = default;

AnalyzerSettingInterface::InterfaceType AnalyzerSettingInterfaceNumberList::GetType() const {
  return INTERFACE_NUMBER_LIST;
}

void AnalyzerSettingInterfaceNumberList::AddNumber(double number, const char* label,
                                                   const char* tooltip) {
  entries.push_back(
      Entry{number, label != nullptr ? label : "", tooltip != nullptr ? tooltip : ""});
  // The first number added to a list without a selection becomes the selected one; later additions
  // leave the choice alone.
  if (selected_index == NO_SELECTION) selected_index = 0;
}

void AnalyzerSettingInterfaceNumberList::ClearNumbers() {
  entries.clear();
  // The index must go with the entries, or GetNumber would read past the end of the emptied list.
  selected_index = NO_SELECTION;
}

// A number that matches no entry leaves the selection as it was: with entries 8 and 16, 16 selects
// index 1, and a following 12 keeps it there.
void AnalyzerSettingInterfaceNumberList::SetNumber(double number) {
  // Entry values are whole numbers the analyzer chose, so equality is the right test; the
  // first of several equal entries wins.
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].value == number) {
      selected_index = index;
      return;
    }
  }
}

double AnalyzerSettingInterfaceNumberList::GetNumber() const {
  // An entry may itself hold 0.0, so only GetSelectedIndex tells that value from no selection.
  if (selected_index == NO_SELECTION) return 0.0;
  return entries[selected_index].value;
}

const std::vector<AnalyzerSettingInterfaceNumberList::Entry>&
AnalyzerSettingInterfaceNumberList::GetEntries() const {
  // This is the live list, so AddNumber and ClearNumbers invalidate references to its elements.
  return entries;
}

std::size_t AnalyzerSettingInterfaceNumberList::GetSelectedIndex() const { return selected_index; }
