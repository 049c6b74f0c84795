// The controls an analyzer declares to the host's settings dialog. The host only borrows them;
// the analyzer allocates and frees them through the operators of AnalyzerSettingInterface so
// that the memory belongs to the host's allocator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/types.h"

class KORVEL_SDK_API AnalyzerSettingInterface {
 public:
  enum InterfaceType : S32 { INTERFACE_CHANNEL = 0, INTERFACE_NUMBER_LIST = 1 };

  AnalyzerSettingInterface();
  virtual ~AnalyzerSettingInterface();
  AnalyzerSettingInterface(const AnalyzerSettingInterface&) = delete;
  AnalyzerSettingInterface& operator=(const AnalyzerSettingInterface&) = delete;

  static void* operator new(std::size_t size);
  static void operator delete(void* pointer);

  virtual InterfaceType GetType() const = 0;

  // The texts are copied during the call.
  void SetTitleAndTooltip(const char* title, const char* tooltip);
  const char* GetTitle() const;
  const char* GetTooltip() const;
  // What the control sets, as a short word of the analyzer's own ("clock", "bits"), for hosts
  // that set controls from elsewhere than a dialog (a command line, a script) and must not go by
  // the wording of titles and labels. Copied during the call; empty when none was declared.
  void SetRole(const char* role);
  const char* GetRole() const;

 private:
  std::string title;
  std::string tooltip;
  std::string role;
};

// A picker of one capture channel; NO_CHANNEL stands for "no channel".
class KORVEL_SDK_API AnalyzerSettingInterfaceChannel : public AnalyzerSettingInterface {
 public:
  AnalyzerSettingInterfaceChannel();
  ~AnalyzerSettingInterfaceChannel() override;
  InterfaceType GetType() const override;

  void SetChannel(const Channel& channel);
  Channel GetChannel() const;
  void SetSelectionOfNoneIsAllowed(bool is_allowed);
  bool GetSelectionOfNoneIsAllowed() const;

 private:
  Channel channel = NO_CHANNEL;
  bool selection_of_none_is_allowed = false;
};

// A drop-down list of numbered entries.
class KORVEL_SDK_API AnalyzerSettingInterfaceNumberList : public AnalyzerSettingInterface {
 public:
  struct Entry {
    double value;
    std::string label;
    std::string tooltip;
  };

  AnalyzerSettingInterfaceNumberList();
  ~AnalyzerSettingInterfaceNumberList() override;
  InterfaceType GetType() const override;

  // The texts are copied during the call.
  void AddNumber(double number, const char* label, const char* tooltip);
  void ClearNumbers();
  // Selects the entry with this value; a value that no entry has leaves the selection as it was.
  void SetNumber(double number);
  // The value of the selected entry (the first entry until one is selected; 0 with no entries).
  double GetNumber() const;

  const std::vector<Entry>& GetEntries() const;
  // Index of the selected entry, NO_SELECTION while the list is empty.
  std::size_t GetSelectedIndex() const;
  static constexpr std::size_t NO_SELECTION = static_cast<std::size_t>(-1);

 private:
  std::vector<Entry> entries;
  std::size_t selected_index = NO_SELECTION;
};
