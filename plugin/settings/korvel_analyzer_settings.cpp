// The settings record: its defaults, the controls and export options it declares to the host,
// the copy of its values into those controls, and the registration of its four channels.
#include "settings/korvel_analyzer_settings.h"

#include <cstddef>
#include <sstream>
#include <string>

#include "settings/export_options.h"
#include "settings/settings_tables.h"

namespace {

using KorvelSettingsTables::Line;
using KorvelSettingsTables::ListEntry;

// Builds nine controls from the settings tables and keeps them in step with the plain fields that
// hold the configuration. The constructor sets the fields first, creates each control from its
// field, and then hands the host raw pointers while the unique_ptr members keep ownership. Later
// changes to the fields reach the controls through RefreshInterfaces and the host's channel list
// through RegisterChannels; loading a settings string calls both. The lines table ties each picker
// to its field by position, so its order is shared by creation, refresh and registration.
std::unique_ptr<AnalyzerSettingInterfaceChannel> CreatePicker(const Line& line,
                                                              const Channel& channel) {
  std::unique_ptr<AnalyzerSettingInterfaceChannel> picker(new AnalyzerSettingInterfaceChannel());
  picker->SetTitleAndTooltip(line.picker_title, line.picker_tooltip);
  picker->SetRole(line.role);
  picker->SetChannel(channel);
  if (line.none_allowed) picker->SetSelectionOfNoneIsAllowed(true);
  return picker;
}

// Number lists carry no title or tooltip of their own: their entries say what they are.
std::unique_ptr<AnalyzerSettingInterfaceNumberList> CreateList(const char* role) {
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> list(
      new AnalyzerSettingInterfaceNumberList());
  list->SetTitleAndTooltip("", "");
  list->SetRole(role);
  return list;
}

// `selected` is the value of an entry, not its position in the list; values go to the control as
// doubles.
template <std::size_t COUNT>
std::unique_ptr<AnalyzerSettingInterfaceNumberList> CreateList(
    const std::array<ListEntry, COUNT>& entries, S32 selected, const char* role) {
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> list = CreateList(role);
  for (const ListEntry& entry : entries) {
    list->AddNumber(static_cast<double>(entry.value), entry.label, entry.tooltip);
  }
  list->SetNumber(static_cast<double>(selected));
  return list;
}

// Offers every length from 1 to 64, the standard one with its own suffix. The selection is again a
// value: 8 bits stands at index 7 but is passed as 8.
std::unique_ptr<AnalyzerSettingInterfaceNumberList> CreateWordLengthList(U32 selected) {
  using namespace KorvelSettingsTables;
  std::unique_ptr<AnalyzerSettingInterfaceNumberList> list = CreateList(BITS_PER_TRANSFER_ROLE);
  for (U32 bits = MIN_BITS_PER_TRANSFER; bits <= MAX_BITS_PER_TRANSFER; ++bits) {
    std::ostringstream label;
    label << bits
          << (bits == STANDARD_BITS_PER_TRANSFER ? STANDARD_WORD_LENGTH_SUFFIX
                                                 : WORD_LENGTH_SUFFIX);
    list->AddNumber(static_cast<double>(bits), label.str().c_str(), "");
  }
  list->SetNumber(static_cast<double>(selected));
  return list;
}

// The pickers are created, refreshed and read in the order of the lines table.
static_assert(KorvelSettingsTables::LINES[0].field == &KorvelAnalyzerSettings::mosi_line);
static_assert(KorvelSettingsTables::LINES[1].field == &KorvelAnalyzerSettings::miso_line);
static_assert(KorvelSettingsTables::LINES[2].field == &KorvelAnalyzerSettings::clock_line);
static_assert(KorvelSettingsTables::LINES[3].field == &KorvelAnalyzerSettings::enable_line);

}  // namespace

// Every line starts unassigned. The initializers run before the body, so the controls below
// already start with the default values and need no refresh.
KorvelAnalyzerSettings::KorvelAnalyzerSettings()
    : mosi_line(NO_CHANNEL),
      miso_line(NO_CHANNEL),
      clock_line(NO_CHANNEL),
      enable_line(NO_CHANNEL),
      bit_order(AnalyzerEnums::MSB_FIRST),
      bits_per_transfer(KorvelSettingsTables::STANDARD_BITS_PER_TRANSFER),
      clock_polarity(BIT_LOW),
      clock_phase(1),  // data valid on the trailing edge
      enable_active_level(BIT_LOW) {
  using namespace KorvelSettingsTables;
  mosi_interface = CreatePicker(LINES[0], mosi_line);
  miso_interface = CreatePicker(LINES[1], miso_line);
  clock_interface = CreatePicker(LINES[2], clock_line);
  enable_interface = CreatePicker(LINES[3], enable_line);
  bit_order_interface = CreateList(BIT_ORDER_ENTRIES, bit_order, BIT_ORDER_ROLE);
  bits_per_transfer_interface = CreateWordLengthList(bits_per_transfer);
  clock_polarity_interface =
      CreateList(CLOCK_POLARITY_ENTRIES, clock_polarity, CLOCK_POLARITY_ROLE);
  clock_phase_interface = CreateList(CLOCK_PHASE_ENTRIES, clock_phase, CLOCK_PHASE_ROLE);
  enable_active_level_interface =
      CreateList(ENABLE_LEVEL_ENTRIES, enable_active_level, ENABLE_LEVEL_ROLE);

  // Must come after all nine controls exist, since Controls() would otherwise hand null pointers
  // to the host.
  for (AnalyzerSettingInterface* control : Controls()) AddInterface(control);

  for (const KorvelExports::ExportOptionRow& row : KorvelExports::EXPORT_OPTIONS) {
    AddExportOption(row.id, row.text);
    SetExportRole(row.id, row.role);
  }
  // An export may have several rows, one per file type: LISTING is added twice, as txt and as csv.
  for (const KorvelExports::ExportExtensionRow& row : KorvelExports::EXPORT_EXTENSIONS) {
    AddExportExtension(row.id, row.description, row.extension);
  }

  // No line is assigned yet, so all four are registered as unused; LoadSettings registers them
  // again with usage marked.
  RegisterChannels(false);
}

// The controls go first, enable level list first and MOSI picker last (members are destroyed
// in reverse order), each through the host's own release operator.
KorvelAnalyzerSettings::~KorvelAnalyzerSettings() = default;

// Copies one way only, from fields to controls. Code that sets the fields directly has to call it
// afterwards, or the controls keep showing the old values.
void KorvelAnalyzerSettings::RefreshInterfaces() {
  const std::array<AnalyzerSettingInterfaceChannel*, 4> pickers = Pickers();
  for (std::size_t index = 0; index < pickers.size(); ++index) {
    // Picker and field are paired by index alone; the static_asserts above pin the table's side of
    // that pairing, and Pickers() must list the same order.
    pickers[index]->SetChannel(this->*KorvelSettingsTables::LINES[index].field);
  }
  bit_order_interface->SetNumber(static_cast<double>(bit_order));
  bits_per_transfer_interface->SetNumber(static_cast<double>(bits_per_transfer));
  clock_polarity_interface->SetNumber(static_cast<double>(clock_polarity));
  clock_phase_interface->SetNumber(static_cast<double>(clock_phase));
  enable_active_level_interface->SetNumber(static_cast<double>(enable_active_level));
}

void KorvelAnalyzerSettings::RegisterChannels(bool mark_usage) {
  // Without the clearing, a load after construction would leave eight channels in place of four.
  ClearChannels();
  for (const Line& line : KorvelSettingsTables::LINES) {
    Channel& channel = this->*line.field;
    // With usage marked and only the enable line unassigned, MOSI, MISO and clock are added as
    // used and enable as unused.
    AddChannel(channel, line.channel_label, mark_usage && channel != NO_CHANNEL);
  }
}

// The pointers are borrowed from the unique_ptr members and last no longer than this object.
std::array<AnalyzerSettingInterfaceChannel*, 4> KorvelAnalyzerSettings::Pickers() const {
  return {mosi_interface.get(), miso_interface.get(), clock_interface.get(),
          enable_interface.get()};
}

// A new control needs both an entry here and a larger array size in the declaration; raising the
// size alone would leave a null pointer at the end, which the constructor would pass to
// AddInterface.
std::array<AnalyzerSettingInterface*, 9> KorvelAnalyzerSettings::Controls() const {
  return {mosi_interface.get(),
          miso_interface.get(),
          clock_interface.get(),
          enable_interface.get(),
          bit_order_interface.get(),
          bits_per_transfer_interface.get(),
          clock_polarity_interface.get(),
          clock_phase_interface.get(),
          enable_active_level_interface.get()};
}
