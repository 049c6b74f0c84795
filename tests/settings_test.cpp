// The settings as the host sees them: the controls and export option they declare, the dialog's
// validation, the settings string and its refusal of strings that are not whole and ours.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/archive.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "sdk/setting_interfaces.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"

namespace {

const Channel NONE = NO_CHANNEL;
// Puts the channel on the one device of CaptureData, so two calls give different channels exactly
// when their indices differ. A line on another device has to be built with Channel directly, as
// two of the case tables do.
Channel Ch(U32 index) { return Channel(CaptureData::DEVICE_ID, index); }

// The nine values of the record, as fields or as the controls show them.
struct Values {
  // The order of the members is a contract: the tables below fill the record by position. {Ch(0),
  // NONE, Ch(2), NONE, 0, 12, 0, 1, 0} means MOSI on 0, clock on 2, order 0, 12 bits, polarity 0,
  // phase 1 and enable level 0. Moving a member silently changes the meaning of every such row.
  Channel mosi, miso, clock, enable;
  S32 bit_order;
  U32 bits_per_transfer;
  S32 clock_polarity, clock_phase, enable_active_level;

  // Compares member by member, so a single EXPECT_EQ covers the whole record. A new member joins
  // the comparison by itself, but FieldsOf, SetFields, ControlsOf, SelectInControls and
  // SettingsString have to be extended by hand.
  bool operator==(const Values&) const = default;
};

void PrintChannel(std::ostream& out, const Channel& channel) {
  if (channel == NONE) {
    out << "none";
  } else {
    out << channel.device_id << ':' << channel.channel_index << ':' << channel.data_type;
  }
}

// GoogleTest picks this operator up by argument-dependent lookup when a comparison fails. Without
// it the message would show the raw bytes of the record instead of named values.
std::ostream& operator<<(std::ostream& out, const Values& values) {
  out << "{mosi ";
  PrintChannel(out, values.mosi);
  out << ", miso ";
  PrintChannel(out, values.miso);
  out << ", clock ";
  PrintChannel(out, values.clock);
  out << ", enable ";
  PrintChannel(out, values.enable);
  return out << ", order " << values.bit_order << ", bits " << values.bits_per_transfer << ", cpol "
             << values.clock_polarity << ", cpha " << values.clock_phase << ", enable level "
             << values.enable_active_level << "}";
}

// Valid as the state of a new object but not as a dialog selection: with neither MOSI nor MISO
// assigned, the dialog would refuse it.
const Values DEFAULTS = {NONE, NONE, NONE, NONE, 0, 8, 0, 1, 0};
// A state unlike the defaults in every value, applied before the refusal cases.
const Values BASELINE = {Ch(0), Ch(1), Ch(2), Ch(3), 1, 16, 1, 0, 1};
// What the user shows in the dialog without applying it.
const Values UNAPPLIED_EDITS = {Ch(5), Ch(6), Ch(7), NONE, 0, 33, 0, 1, 0};

Values FieldsOf(const KorvelAnalyzerSettings& settings) {
  // Reads the applied fields, not the controls; ControlsOf is its counterpart for what the dialog
  // shows. The two agree only after the selections were applied or the controls refreshed.
  return {settings.mosi_line,      settings.miso_line,   settings.clock_line,
          settings.enable_line,    settings.bit_order,   settings.bits_per_transfer,
          settings.clock_polarity, settings.clock_phase, settings.enable_active_level};
}

void SetFields(KorvelAnalyzerSettings& settings, const Values& values) {
  // Plain assignments that bypass the dialog: overlapping or missing lines are taken as they come,
  // and the controls keep what they showed until the settings refresh them.
  settings.mosi_line = values.mosi;
  settings.miso_line = values.miso;
  settings.clock_line = values.clock;
  settings.enable_line = values.enable;
  settings.bit_order = values.bit_order;
  settings.bits_per_transfer = values.bits_per_transfer;
  settings.clock_polarity = values.clock_polarity;
  settings.clock_phase = values.clock_phase;
  settings.enable_active_level = values.enable_active_level;
}

// The controls in the order the host shows them: four pickers, then five lists.
AnalyzerSettingInterfaceChannel& Picker(const AnalyzerSettings& settings, std::size_t index) {
  // A wrong index or a control of another type throws here, from at() or from the reference cast,
  // so the test fails instead of using the wrong object. The result can be modified although the
  // settings are const, because the list holds pointers to the controls.
  return dynamic_cast<AnalyzerSettingInterfaceChannel&>(*settings.GetInterfaces().at(index));
}
AnalyzerSettingInterfaceNumberList& List(const AnalyzerSettings& settings, std::size_t index) {
  // Fails by exception in the same way as Picker, so an index of one of the four pickers cannot be
  // used as a list by mistake.
  return dynamic_cast<AnalyzerSettingInterfaceNumberList&>(*settings.GetInterfaces().at(index));
}
// These are positions in GetInterfaces(), so the order must match the one in which the settings
// add their controls. CONTROL_COUNT comes last and therefore equals the number of controls, nine.
enum ControlIndex : std::size_t {
  MOSI_PICKER,
  MISO_PICKER,
  CLOCK_PICKER,
  ENABLE_PICKER,
  BIT_ORDER_LIST,
  WORD_LENGTH_LIST,
  CLOCK_POLARITY_LIST,
  CLOCK_PHASE_LIST,
  ENABLE_LEVEL_LIST,
  CONTROL_COUNT
};

Values ControlsOf(const AnalyzerSettings& settings) {
  // Shows the current selections whether or not they were applied. The lists hold their numbers as
  // floating-point values; the casts bring them back to the types of Values, without loss for the
  // small whole numbers used here.
  return {Picker(settings, MOSI_PICKER).GetChannel(),
          Picker(settings, MISO_PICKER).GetChannel(),
          Picker(settings, CLOCK_PICKER).GetChannel(),
          Picker(settings, ENABLE_PICKER).GetChannel(),
          static_cast<S32>(List(settings, BIT_ORDER_LIST).GetNumber()),
          static_cast<U32>(List(settings, WORD_LENGTH_LIST).GetNumber()),
          static_cast<S32>(List(settings, CLOCK_POLARITY_LIST).GetNumber()),
          static_cast<S32>(List(settings, CLOCK_PHASE_LIST).GetNumber()),
          static_cast<S32>(List(settings, ENABLE_LEVEL_LIST).GetNumber())};
}

// What a user does in the dialog. Every value must be one that its control offers.
void SelectInControls(AnalyzerSettings& settings, const Values& values) {
  // Only the controls change here. The fields follow when the caller runs
  // SetSettingsFromInterfaces and the selection is accepted.
  Picker(settings, MOSI_PICKER).SetChannel(values.mosi);
  Picker(settings, MISO_PICKER).SetChannel(values.miso);
  Picker(settings, CLOCK_PICKER).SetChannel(values.clock);
  Picker(settings, ENABLE_PICKER).SetChannel(values.enable);
  List(settings, BIT_ORDER_LIST).SetNumber(values.bit_order);
  List(settings, WORD_LENGTH_LIST).SetNumber(values.bits_per_transfer);
  List(settings, CLOCK_POLARITY_LIST).SetNumber(values.clock_polarity);
  List(settings, CLOCK_PHASE_LIST).SetNumber(values.clock_phase);
  List(settings, ENABLE_LEVEL_LIST).SetNumber(values.enable_active_level);
}

// One channel registration as the host holds it (it keeps a reference to the field).
struct Registration {
  std::string label;
  Channel channel;
  bool is_used;

  // The channel is compared by value, so this cannot tell which field the host's entry refers to;
  // the first test checks the addresses separately.
  bool operator==(const Registration&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Registration& registration) {
  out << registration.label << ' ';
  PrintChannel(out, registration.channel);
  return out << (registration.is_used ? " used" : " unused");
}

std::vector<Registration> RegistrationOf(const AnalyzerSettings& settings) {
  std::vector<Registration> registrations;
  for (const AnalyzerSettings::ChannelEntry& entry : settings.GetChannels()) {
    // Dereferencing the entry copies what the field holds at this moment. A later change to the
    // settings does not reach the returned list, so it serves as a snapshot.
    registrations.push_back({entry.label, *entry.channel, entry.is_used});
  }
  return registrations;
}

std::vector<Registration> UsageRegistration(const Values& values) {
  // States the rule that a line counts as used exactly when it has a channel. With MOSI on 0,
  // clock on 2 and the rest NONE, MOSI and CLOCK are used, MISO and ENABLE unused. The labels and
  // their order must match the registration, since the lists are compared element by element.
  return {{"MOSI", values.mosi, values.mosi != NONE},
          {"MISO", values.miso, values.miso != NONE},
          {"CLOCK", values.clock, values.clock != NONE},
          {"ENABLE", values.enable, values.enable != NONE}};
}

// The ten values of a settings string, written with the archive as the settings write them.
std::string SettingsString(const char* tag, Values values) {
  // Nothing is checked here, which lets the tests write a foreign tag or a word length of 65 in an
  // otherwise regular string. The order and the type of the values are what LoadSettings expects,
  // so both have to change together with it.
  SimpleArchive archive;
  archive << tag;
  archive << values.mosi;
  archive << values.miso;
  archive << values.clock;
  archive << values.enable;
  archive << values.bit_order;
  archive << values.bits_per_transfer;
  archive << values.clock_polarity;
  archive << values.clock_phase;
  archive << values.enable_active_level;
  // The result is a std::string of its own, so the text outlives the local archive.
  return archive.GetString();
}

// Every report goes to the kept list only, and each test starts with none.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is shared by the whole process and does nothing with the message here. The tests
    // read the reports through TakeAssertReports, which also empties the list.
    HostControl::SetAssertHandler([](const std::string&) {});
    HostControl::TakeAssertReports();
  }
  void TearDown() override {
    // Drops what a test left unread, and then takes the handler off again so that it does not stay
    // in force for tests outside this fixture.
    HostControl::TakeAssertReports();
    HostControl::SetAssertHandler(nullptr);
  }

  // A settings object that the dialog gave `values`.
  static std::unique_ptr<KorvelAnalyzerSettings> Applied(const Values& values) {
    // The object lives on the heap and only its pointer is handed on, so its fields stay at the
    // addresses that its channel registrations refer to.
    auto settings = std::make_unique<KorvelAnalyzerSettings>();
    SelectInControls(*settings, values);
    // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and cannot
    // be used in a function that returns one. A refused selection is reported here with its
    // message, and the test goes on.
    EXPECT_TRUE(settings->SetSettingsFromInterfaces()) << settings->GetErrorText();
    return settings;
  }
};

// ---------------------------------------------------------------------------------------------
// Construction and controls

TEST_F(SettingsTest, NewSettingsHoldTheDefaultsAndRegisterEveryChannelUnused) {
  KorvelAnalyzerSettings settings;
  // Fields and controls are separate state, so the defaults are checked in both.
  EXPECT_EQ(FieldsOf(settings), DEFAULTS);
  EXPECT_EQ(ControlsOf(settings), DEFAULTS);
  const std::vector<Registration> unused = {{"MOSI", NONE, false},
                                            {"MISO", NONE, false},
                                            {"CLOCK", NONE, false},
                                            {"ENABLE", NONE, false}};
  EXPECT_EQ(RegistrationOf(settings), unused);
  // The host reads the lines through its references, so they must be the fields themselves.
  ASSERT_EQ(settings.GetChannels().size(), 4u);
  // Compares addresses, not values. All four lines are NONE in a new object, so comparing values
  // could not reveal two entries that were swapped or that referred to copies.
  EXPECT_EQ(settings.GetChannels()[0].channel, &settings.mosi_line);
  EXPECT_EQ(settings.GetChannels()[1].channel, &settings.miso_line);
  EXPECT_EQ(settings.GetChannels()[2].channel, &settings.clock_line);
  EXPECT_EQ(settings.GetChannels()[3].channel, &settings.enable_line);
}

struct PickerCase {
  const char* name;
  ControlIndex index;
  const char* title;
  const char* tooltip;
  // Whether the picker offers leaving the line unassigned. The clock is the one line that must be
  // given.
  bool none_allowed;
};

const PickerCase PICKER_CASES[] = {
    {"MOSI", MOSI_PICKER, "MOSI", "Master Out, Slave In", true},
    {"MISO", MISO_PICKER, "MISO", "Master In, Slave Out", true},
    {"clock", CLOCK_PICKER, "Clock", "Clock (CLK)", false},
    {"enable", ENABLE_PICKER, "Enable", "Enable (SS, Slave Select)", true},
};

TEST_F(SettingsTest, ChannelPickersAreShownFirstWithTheirTextsAndNoChannelChoice) {
  KorvelAnalyzerSettings settings;
  // Must stop the test on failure, because the loop indexes the controls without a bounds check.
  ASSERT_EQ(settings.GetInterfaces().size(), static_cast<std::size_t>(CONTROL_COUNT));
  for (const PickerCase& c : PICKER_CASES) {
    SCOPED_TRACE(c.name);
    const AnalyzerSettingInterface& control = *settings.GetInterfaces()[c.index];
    // Checked before Picker is called, so that a control of the wrong type gives a readable
    // failure instead of an exception from the cast.
    ASSERT_EQ(control.GetType(), AnalyzerSettingInterface::INTERFACE_CHANNEL);
    EXPECT_STREQ(control.GetTitle(), c.title);
    EXPECT_STREQ(control.GetTooltip(), c.tooltip);
    EXPECT_EQ(Picker(settings, c.index).GetSelectionOfNoneIsAllowed(), c.none_allowed);
    // This holds for the clock as well: it starts without a channel even though none is not among
    // the choices it allows.
    EXPECT_EQ(Picker(settings, c.index).GetChannel(), NONE);
  }
}

using Entries = std::vector<AnalyzerSettingInterfaceNumberList::Entry>;

// Written out independently of the settings' own generation of the labels.
Entries WordLengthEntries() {
  // Only 8 gets the suffix, giving "8 Bits per Transfer (Standard)". There is no singular form, so
  // the first label is "1 Bits per Transfer".
  Entries entries;
  for (int bits = 1; bits <= 64; ++bits) {
    const std::string label = std::to_string(bits) + " Bits per Transfer";
    entries.push_back({double(bits), bits == 8 ? label + " (Standard)" : label, ""});
  }
  return entries;
}

struct ListCase {
  const char* name;
  ControlIndex index;
  Entries entries;
  // The value of the selected entry, not its position: the word length starts at 8, which is the
  // entry at position 7.
  double selected;
};

const std::vector<ListCase> LIST_CASES = {
    {"bit order",
     BIT_ORDER_LIST,
     {{0, "Most Significant Bit First (Standard)", ""}, {1, "Least Significant Bit First", ""}},
     0},
    {"word length", WORD_LENGTH_LIST, WordLengthEntries(), 8},
    {"clock polarity",
     CLOCK_POLARITY_LIST,
     {{0, "Clock is Low when inactive (CPOL = 0)", "CPOL = 0 (Clock Polarity)"},
      {1, "Clock is High when inactive (CPOL = 1)", "CPOL = 1 (Clock Polarity)"}},
     0},
    {"clock phase",
     CLOCK_PHASE_LIST,
     {{0, "Data is Valid on Clock Leading Edge (CPHA = 0)", "CPHA = 0 (Clock Phase)"},
      {1, "Data is Valid on Clock Trailing Edge (CPHA = 1)", "CPHA = 1 (Clock Phase)"}},
     1},
    {"enable level",
     ENABLE_LEVEL_LIST,
     {{0, "Enable line is Active Low (Standard)", ""}, {1, "Enable line is Active High", ""}},
     0},
};

// Gives an entry the equality and the printed form that EXPECT_EQ needs to compare whole vectors
// and to show the differing entry.
struct EntryText {
  double value;
  std::string label;
  std::string tooltip;
  bool operator==(const EntryText&) const = default;
};
std::ostream& operator<<(std::ostream& out, const EntryText& entry) {
  return out << entry.value << " \"" << entry.label << "\" \"" << entry.tooltip << "\"";
}
std::vector<EntryText> Texts(const Entries& entries) {
  std::vector<EntryText> texts;
  // Copies the three parts that the host displays or reads, so the expected and the actual entries
  // are compared in the same form.
  for (const auto& entry : entries) texts.push_back({entry.value, entry.label, entry.tooltip});
  return texts;
}

TEST_F(SettingsTest, NumberListsFollowWithTheirEntriesAndTheDefaultsSelected) {
  KorvelAnalyzerSettings settings;
  for (const ListCase& c : LIST_CASES) {
    SCOPED_TRACE(c.name);
    const AnalyzerSettingInterface& control = *settings.GetInterfaces().at(c.index);
    ASSERT_EQ(control.GetType(), AnalyzerSettingInterface::INTERFACE_NUMBER_LIST);
    // The lists have no title or tooltip of their own; what they set is told by the labels of
    // their entries.
    EXPECT_STREQ(control.GetTitle(), "");
    EXPECT_STREQ(control.GetTooltip(), "");
    EXPECT_EQ(Texts(List(settings, c.index).GetEntries()), Texts(c.entries));
    EXPECT_EQ(List(settings, c.index).GetNumber(), c.selected);
  }
}

// Hosts find the controls by their roles and read a list's choices from its values, never from
// the wording of titles and labels (korvel's options rely on it).
TEST_F(SettingsTest, EveryControlDeclaresTheRoleAHostFindsItBy) {
  KorvelAnalyzerSettings settings;
  const struct {
    const char* role;
    AnalyzerSettingInterface::InterfaceType type;
    // Left empty where the loop has nothing to compare: for the pickers, which have no entries,
    // and for the word lengths, which are checked after the loop.
    std::vector<double> values;  // a list's entry values, in order
  } cases[] = {
      {"mosi", AnalyzerSettingInterface::INTERFACE_CHANNEL, {}},
      {"miso", AnalyzerSettingInterface::INTERFACE_CHANNEL, {}},
      {"clock", AnalyzerSettingInterface::INTERFACE_CHANNEL, {}},
      {"enable", AnalyzerSettingInterface::INTERFACE_CHANNEL, {}},
      {"bit-order",
       AnalyzerSettingInterface::INTERFACE_NUMBER_LIST,
       {AnalyzerEnums::MSB_FIRST, AnalyzerEnums::LSB_FIRST}},
      {"bits", AnalyzerSettingInterface::INTERFACE_NUMBER_LIST, {}},
      {"cpol", AnalyzerSettingInterface::INTERFACE_NUMBER_LIST, {0, 1}},
      {"cpha", AnalyzerSettingInterface::INTERFACE_NUMBER_LIST, {0, 1}},
      {"enable-active", AnalyzerSettingInterface::INTERFACE_NUMBER_LIST, {BIT_LOW, BIT_HIGH}},
  };
  const std::vector<AnalyzerSettingInterface*>& controls = settings.GetInterfaces();
  // Guards both arrays, since the loop uses one index for the controls and for the cases. The rows
  // must therefore stay in the order in which the controls are shown.
  ASSERT_EQ(controls.size(), std::size(cases));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(cases[i].role);
    EXPECT_STREQ(controls[i]->GetRole(), cases[i].role);
    EXPECT_EQ(controls[i]->GetType(), cases[i].type);
    // Has to come before List, which would throw for a picker.
    if (cases[i].values.empty()) continue;
    std::vector<double> values;
    for (const auto& entry : List(settings, i).GetEntries()) values.push_back(entry.value);
    EXPECT_EQ(values, cases[i].values);
  }
  // The word-length list's values are the lengths in bits.
  const Entries& lengths = List(settings, WORD_LENGTH_LIST).GetEntries();
  // The entry at position i stands for i + 1 bits, so position 0 is 1 bit and position 63 is 64
  // bits.
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(lengths[i].value, double(i + 1));
}

TEST_F(SettingsTest, WordLengthLabelsRunFromOneToSixtyFourWithEightAsTheStandard) {
  KorvelAnalyzerSettings settings;
  const Entries& entries = List(settings, WORD_LENGTH_LIST).GetEntries();
  // The checks below read fixed positions up to 9 and the last entry, which a shorter list might
  // not have.
  ASSERT_EQ(entries.size(), 64u);
  EXPECT_EQ(entries.front().label, "1 Bits per Transfer");
  EXPECT_EQ(entries[7].label, "8 Bits per Transfer (Standard)");
  EXPECT_EQ(entries[9].label, "10 Bits per Transfer");
  EXPECT_EQ(entries.back().label, "64 Bits per Transfer");
}

// The listing's option first, as it always was; then the radio trace, its JSON Lines and the
// JSON Lines of the operations, each with the role a host chooses it by.
TEST_F(SettingsTest, ExportOptionsOfferTheListingFirstThenTheTraceAndJsonLines) {
  struct ExpectedOption {
    // The ids run from 0 in the order of the list. They are written out here, so an option
    // inserted in the middle that shifts the later ids makes the test fail.
    U32 id;
    const char* text;
    const char* role;
    // Pairs of description and file extension, in that order. The first option has two of them,
    // the others one.
    std::vector<std::pair<std::string, std::string>> extensions;
  };
  const ExpectedOption expected[] = {
      {0, "Export as text/csv file", "listing", {{"text", "txt"}, {"csv", "csv"}}},
      {1, "Export NFC radio trace", "radio-trace", {{"text", "txt"}}},
      {2, "Export NFC radio trace (JSON Lines)", "radio-trace-json", {{"JSON Lines", "jsonl"}}},
      {3, "Export TRF7970A operations (JSON Lines)", "operations-json", {{"JSON Lines", "jsonl"}}},
      {4, "Export NFC radio trace (pcapng)", "radio-trace-pcapng", {{"pcapng", "pcapng"}}},
  };
  KorvelAnalyzerSettings settings;
  const std::vector<AnalyzerSettings::ExportOption>& options = settings.GetExportOptions();
  // Stops the test on a different count, as the loop reads both arrays with the same index.
  ASSERT_EQ(options.size(), std::size(expected));
  for (std::size_t i = 0; i < options.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(options[i].id, expected[i].id);
    EXPECT_EQ(options[i].text, expected[i].text);
    EXPECT_EQ(options[i].role, expected[i].role);
    std::vector<std::pair<std::string, std::string>> extensions;
    for (const auto& extension : options[i].extensions) {
      // Turned into pairs so that the whole list can be compared at once, including its order and
      // length.
      extensions.emplace_back(extension.description, extension.extension);
    }
    EXPECT_EQ(extensions, expected[i].extensions);
  }
}

// ---------------------------------------------------------------------------------------------
// Validation of the dialog's selections

constexpr const char* OVERLAP = "Please select different channels for each input.";
// One of the two data lines is enough: the accepted cases include MOSI alone and MISO alone, each
// with a clock.
constexpr const char* NO_DATA_LINE = "Please select at least one input for either MISO or MOSI.";

struct ValidationCase {
  const char* name;
  Values selection;
  const char* refusal;  // null when accepted
};

// Lines left at NONE do not collide with each other: MOSI and MISO both unassigned gives
// NO_DATA_LINE, not OVERLAP. With the clock also on the enable's channel both rules are broken,
// and OVERLAP is the message. Channels collide only when device and index both match, so index 0
// on device 2 is accepted beside Ch(0).
const ValidationCase VALIDATION_CASES[] = {
    // Refused: the collision check comes first.
    {"MOSI and MISO unassigned, clock and enable apart",
     {NONE, NONE, Ch(2), Ch(3), 0, 8, 0, 1, 0},
     NO_DATA_LINE},
    {"MOSI and MISO on one channel", {Ch(0), Ch(0), Ch(2), Ch(3), 0, 8, 0, 1, 0}, OVERLAP},
    {"MOSI and MISO unassigned, clock on the enable's channel",
     {NONE, NONE, Ch(2), Ch(2), 0, 8, 0, 1, 0},
     OVERLAP},
    {"only the clock assigned", {NONE, NONE, Ch(2), NONE, 0, 8, 0, 1, 0}, NO_DATA_LINE},
    {"clock on MOSI's channel", {Ch(0), NONE, Ch(0), NONE, 0, 8, 0, 1, 0}, OVERLAP},
    {"enable on MISO's channel", {Ch(0), Ch(1), Ch(2), Ch(1), 0, 8, 0, 1, 0}, OVERLAP},
    {"refused channels with changed numbers",
     {Ch(0), Ch(0), Ch(2), Ch(3), 0, 12, 0, 0, 0},
     OVERLAP},
    // Accepted.
    {"only MOSI and the clock", {Ch(0), NONE, Ch(2), NONE, 0, 8, 0, 1, 0}, nullptr},
    {"only MISO and the clock", {NONE, Ch(1), Ch(2), NONE, 0, 8, 0, 1, 0}, nullptr},
    {"all four apart, standard numbers", {Ch(4), Ch(5), Ch(6), Ch(7), 0, 8, 0, 1, 0}, nullptr},
    {"same index on another device", {Ch(0), Channel(2, 0), Ch(2), NONE, 0, 8, 0, 1, 0}, nullptr},
    {"word length 12", {Ch(0), Ch(1), Ch(2), Ch(3), 0, 12, 0, 1, 0}, nullptr},
    {"clock high when inactive", {Ch(0), Ch(1), Ch(2), Ch(3), 0, 8, 1, 1, 0}, nullptr},
    {"shortest word, every option at its other value",
     {Ch(0), Ch(1), Ch(2), Ch(3), 1, 1, 1, 0, 1},
     nullptr},
    {"longest word", {Ch(0), Ch(1), Ch(2), Ch(3), 0, 64, 0, 1, 0}, nullptr},
};

TEST_F(SettingsTest, DialogSelectionsAreAppliedOrRefusedWithTheirMessage) {
  for (const ValidationCase& c : VALIDATION_CASES) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, with BASELINE already applied, so no case depends on the one
    // before and a refusal has a known state to fall back on.
    std::unique_ptr<KorvelAnalyzerSettings> settings = Applied(BASELINE);
    SelectInControls(*settings, c.selection);
    const bool accepted = c.refusal == nullptr;
    // A refusal is all or nothing. In the case with 12 bits and two lines on one channel, the word
    // length must stay at BASELINE's 16 although 12 is a valid length.
    const Values expected = accepted ? c.selection : BASELINE;

    EXPECT_EQ(settings->SetSettingsFromInterfaces(), accepted);
    // Accepted selections leave an empty message, so the text can be read after either outcome.
    EXPECT_STREQ(settings->GetErrorText(), accepted ? "" : c.refusal);
    EXPECT_EQ(FieldsOf(*settings), expected);
    EXPECT_EQ(RegistrationOf(*settings), UsageRegistration(expected));
    // A refusal leaves the user's selections in the dialog.
    EXPECT_EQ(ControlsOf(*settings), c.selection);
  }
}

TEST_F(SettingsTest, AcceptedSelectionsAfterARefusalReplaceTheFields) {
  KorvelAnalyzerSettings settings;
  // Everything is acceptable except that no data line is assigned. The fields must still hold the
  // defaults afterwards, including 8 bits instead of the selected 12.
  SelectInControls(settings, {NONE, NONE, Ch(2), NONE, 1, 12, 1, 0, 1});
  EXPECT_FALSE(settings.SetSettingsFromInterfaces());
  EXPECT_EQ(FieldsOf(settings), DEFAULTS);

  // The same selection with MISO put on channel 1, which is all it takes to be accepted. It shows
  // that the earlier refusal does not stick to the object.
  const Values accepted = {NONE, Ch(1), Ch(2), NONE, 1, 12, 1, 0, 1};
  SelectInControls(settings, accepted);
  EXPECT_TRUE(settings.SetSettingsFromInterfaces());
  EXPECT_EQ(FieldsOf(settings), accepted);
  EXPECT_EQ(RegistrationOf(settings), UsageRegistration(accepted));
}

// ---------------------------------------------------------------------------------------------
// The settings string

TEST_F(SettingsTest, NewSettingsSaveTheTagFourUnassignedLinesAndTheDefaultNumbers) {
  KorvelAnalyzerSettings settings;
  SimpleArchive expected;
  Channel none = NONE;
  // Spelled out instead of using SETTINGS_ARCHIVE_TAG, so changing that constant, and with it the
  // format of saved strings, makes this test fail.
  expected << "KorvelAnalyzer";
  for (int line = 0; line < 4; ++line) expected << none;
  // The braces fix the type of each number and so the form in which the archive writes it: the
  // word length is unsigned, the other four are signed.
  expected << S32{0};
  expected << U32{8};
  expected << S32{0};
  expected << S32{1};
  expected << S32{0};

  // Kept as a string of its own, so the second save below cannot alter the text it is compared
  // with.
  const std::string first = settings.SaveSettings();
  EXPECT_EQ(first, expected.GetString());
  EXPECT_EQ(std::string(settings.SaveSettings()), first);
  EXPECT_EQ(FieldsOf(settings), DEFAULTS);
}

struct RoundTripCase {
  const char* name;
  Values values;
  // Loading does not apply the dialog's rules about channels: all these rows must load, while the
  // rows marked false are left out of the test that goes through the dialog.
  bool dialog_accepts;  // whether the dialog would accept these channel choices
};

// The extreme indices lie one below the largest 32-bit and 64-bit values. If a device id or an
// index were narrowed on its way through the string, it would come back changed.
const RoundTripCase ROUND_TRIP_CASES[] = {
    {"a new object's settings, every line unassigned", DEFAULTS, false},
    {"MISO and enable unassigned", {Ch(0), NONE, Ch(1), NONE, 0, 8, 0, 1, 0}, true},
    {"every option at its other value", {Ch(3), Ch(2), Ch(1), Ch(0), 1, 1, 1, 0, 1}, true},
    {"longest word", {Ch(0), Ch(1), Ch(2), Ch(3), 0, 64, 1, 1, 0}, true},
    {"odd word length, MOSI unassigned", {NONE, Ch(9), Ch(8), Ch(7), 1, 37, 0, 0, 0}, true},
    {"lines on other devices at extreme indices",
     {Channel(0, 0), Channel(7, 0xFFFFFFFEu), Channel(~0ull - 1, 5), NONE, 0, 24, 0, 1, 1},
     true},
    {"overlapping lines load as saved", {Ch(0), Ch(0), Ch(0), Ch(0), 0, 8, 0, 1, 0}, false},
};

TEST_F(SettingsTest, SavedSettingsLoadIntoANewObjectWithRegistrationAndControls) {
  for (const RoundTripCase& c : ROUND_TRIP_CASES) {
    SCOPED_TRACE(c.name);
    KorvelAnalyzerSettings source;
    // Written straight to the fields, so the rows the dialog would refuse can be saved too. The
    // controls of this object still show the defaults, which proves that saving reads the fields.
    SetFields(source, c.values);
    const std::string saved = source.SaveSettings();

    KorvelAnalyzerSettings loaded;
    loaded.LoadSettings(saved.c_str());
    // An accepted string produces no report. Taking the list also empties it for the next case.
    EXPECT_EQ(HostControl::TakeAssertReports(), std::vector<std::string>{});
    EXPECT_EQ(FieldsOf(loaded), c.values);
    EXPECT_EQ(RegistrationOf(loaded), UsageRegistration(c.values));
    // The test does not refresh anything itself, so loading has to bring the controls in line with
    // the new fields.
    EXPECT_EQ(ControlsOf(loaded), c.values);
    // Saving what was loaded gives the same text again, so repeated saving and loading does not
    // drift.
    EXPECT_EQ(std::string(loaded.SaveSettings()), saved);
  }
}

TEST_F(SettingsTest, RefreshedControlsReproduceTheFieldsThroughTheDialog) {
  for (const RoundTripCase& c : ROUND_TRIP_CASES) {
    if (!c.dialog_accepts) continue;
    SCOPED_TRACE(c.name);
    KorvelAnalyzerSettings settings;
    SetFields(settings, c.values);
    // Without this step the dialog would read the controls of a new object, still at their
    // defaults, and the fields just set would not come back.
    settings.RefreshInterfaces();
    EXPECT_EQ(ControlsOf(settings), c.values);
    EXPECT_TRUE(settings.SetSettingsFromInterfaces());
    EXPECT_EQ(FieldsOf(settings), c.values);
  }
}

// Strings that are ours though the settings would not have written them this way.
struct ForeignWritingCase {
  const char* name;
  std::string text;
  Values loaded;
};

// Every value except the enable line differs from the defaults, so a value that was skipped while
// loading would show.
const Values LOADED = {Ch(0), Ch(1), Ch(2), NONE, 1, 12, 1, 0, 1};

std::vector<ForeignWritingCase> ForeignWritingCases() {
  std::vector<ForeignWritingCase> cases;
  const std::string good = SettingsString(SETTINGS_ARCHIVE_TAG, LOADED);
  // Blank characters at the end are tolerated. Anything else after the ten values is refused, as
  // the cases with trailing text further down show.
  cases.push_back({"a blank and a line feed after the ten", good + " \n", LOADED});
  {
    // Numbers written with the other signedness read back as the same numbers.
    SimpleArchive archive;
    Values values = LOADED;
    archive << SETTINGS_ARCHIVE_TAG;
    archive << values.mosi;
    archive << values.miso;
    archive << values.clock;
    archive << values.enable;
    // Each of the five numbers has the opposite signedness of the one in SettingsString. The
    // values fit both types, so loading must give the same numbers; a negative one does not, and
    // -1 for the clock polarity is refused as unreadable.
    archive << U32{1};
    archive << S32{12};
    archive << U32{1};
    archive << U32{0};
    archive << U32{1};
    cases.push_back({"signed and unsigned swapped", archive.GetString(), LOADED});
  }
  return cases;
}

TEST_F(SettingsTest, EquivalentStringsLoad) {
  for (const ForeignWritingCase& c : ForeignWritingCases()) {
    SCOPED_TRACE(c.name);
    KorvelAnalyzerSettings settings;
    settings.LoadSettings(c.text.c_str());
    EXPECT_EQ(HostControl::TakeAssertReports(), std::vector<std::string>{});
    EXPECT_EQ(FieldsOf(settings), c.loaded);
    EXPECT_EQ(RegistrationOf(settings), UsageRegistration(c.loaded));
  }
}

// ---------------------------------------------------------------------------------------------
// Strings that are refused as a whole

constexpr const char* FOREIGN =
    "KorvelAnalyzer: Provided with a settings string that doesn't belong to us;";

// The tag that earlier builds wrote: a six-letter vendor word before ours. Its bytes are spelled
// out so that the vendor's name stays out of the sources.
const std::string EARLIER_TAG = std::string("\x53\x61\x6c\x65\x61\x65") + SETTINGS_ARCHIVE_TAG;

// The argument names the first value that could not be read, in the words of the report. The texts
// are compared as a whole, so the wording here has to follow the settings exactly.
std::string Unreadable(const std::string& what) {
  return "KorvelAnalyzer: The settings string has no readable " + what +
         "; the settings were left as they were.";
}

// Here the value itself could be read, so the report names it with its number: OutOfRange("word
// length 65", "1 to 64") yields "holds the word length 65, outside 1 to 64".
std::string OutOfRange(const std::string& what, const std::string& range) {
  return "KorvelAnalyzer: The settings string holds the " + what + ", outside " + range +
         "; the settings were left as they were.";
}

struct BadStringCase {
  std::string name;
  std::string text;
  std::string report;
};

// A string that is ours in every value, written by hand so that one value can be changed.
const Values WELL_FORMED = {Ch(10), Ch(11), Ch(12), Ch(13), 0, 24, 0, 1, 0};

std::vector<BadStringCase> BadStringCases() {
  // In the order of the values after the tag, so an index is also the number of such values
  // already written when the string is cut.
  const char* const VALUE_NAMES[] = {"MOSI channel",   "MISO channel", "clock channel",
                                     "enable channel", "bit order",    "word length",
                                     "clock polarity", "clock phase",  "enable level"};
  // The order of the checks decides the report: a foreign tag hides whatever follows it, then an
  // unreadable value is named, then one outside its range. The lengths 0 and 65 lie just outside
  // the two ends of the allowed range.
  std::vector<BadStringCase> cases = {
      {"empty", "", FOREIGN},
      {"another analyzer's tag", SettingsString("SpiAnalyzer", WELL_FORMED), FOREIGN},
      {"the tag in other case", SettingsString("korvelanalyzer", WELL_FORMED), FOREIGN},
      {"the tag with a trailing blank", SettingsString("KorvelAnalyzer ", WELL_FORMED), FOREIGN},
      {"the tag of earlier builds", SettingsString(EARLIER_TAG.c_str(), WELL_FORMED), FOREIGN},
      {"garbage bytes", std::string("\x01\x7f\xfe\xff garbage \x80", 15), FOREIGN},
      {"the tag followed by garbage",
       SettingsString(SETTINGS_ARCHIVE_TAG, WELL_FORMED).substr(0, 18) + " \xff\xfe{}",
       Unreadable("MOSI channel")},
      {"a very long foreign text", SettingsString(std::string(1 << 20, 'x').c_str(), WELL_FORMED),
       FOREIGN},
      {"the tag followed by a very long text",
       [] {
         // The tag is ours here, so the string gets past the first check, and the text of 1048576
         // characters is refused where the MOSI channel should be.
         SimpleArchive archive;
         archive << SETTINGS_ARCHIVE_TAG;
         archive << std::string(1 << 20, 'y').c_str();
         return std::string(archive.GetString());
       }(),
       Unreadable("MOSI channel")},
      {"word length 0",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 0, 0, 0, 1, 0}),
       OutOfRange("word length 0", "1 to 64")},
      {"word length 65",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 0, 65, 0, 1, 0}),
       OutOfRange("word length 65", "1 to 64")},
      {"clock phase 2",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 0, 8, 0, 2, 0}),
       OutOfRange("clock phase 2", "0 to 1")},
      {"bit order 1000",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 1000, 8, 0, 1, 0}),
       OutOfRange("bit order 1000", "0 to 1")},
      {"enable level 2",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 0, 8, 0, 1, 2}),
       OutOfRange("enable level 2", "0 to 1")},
      {"negative clock polarity",
       SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(0), Ch(1), Ch(2), Ch(3), 0, 8, -1, 1, 0}),
       Unreadable("clock polarity")},
  };

  // Cut after each of the first nine values: the next one is missing.
  SimpleArchive archive;
  Values values = WELL_FORMED;
  archive << SETTINGS_ARCHIVE_TAG;
  // Captures the archive by reference and copies its text as it stands at the call. cut_here(2)
  // therefore holds the tag, MOSI and MISO and expects the clock channel to be missing. Each call
  // has to come before the value it names is written.
  const auto cut_here = [&](int next) {
    cases.push_back({std::string("cut before the ") + VALUE_NAMES[next], archive.GetString(),
                     Unreadable(VALUE_NAMES[next])});
  };
  cut_here(0);
  archive << values.mosi;
  cut_here(1);
  archive << values.miso;
  cut_here(2);
  archive << values.clock;
  cut_here(3);
  archive << values.enable;
  cut_here(4);
  archive << values.bit_order;
  cut_here(5);
  archive << values.bits_per_transfer;
  cut_here(6);
  archive << values.clock_polarity;
  cut_here(7);
  archive << values.clock_phase;
  // The last cut. The enable level is deliberately not appended, since with it the string would be
  // whole and would load.
  cut_here(8);

  {
    // More than the ten values: a value of each kind, another string run on, or text that is
    // no value at all. Strings used to load with the extra values ignored.
    const std::string ten = SettingsString(SETTINGS_ARCHIVE_TAG, WELL_FORMED);
    // A string with all ten values in order is refused too when more follows, instead of being
    // loaded with the rest ignored.
    const std::string trailing =
        "KorvelAnalyzer: The settings string holds more than its ten values; the settings were "
        "left as they were.";
    SimpleArchive text_and_number;
    text_and_number << "more";
    text_and_number << U32{7};
    Channel extra_channel = Ch(4);
    SimpleArchive channel;
    channel << extra_channel;
    cases.push_back(
        {"a text and a number after the ten", ten + " " + text_and_number.GetString(), trailing});
    cases.push_back({"a channel after the ten", ten + " " + channel.GetString(), trailing});
    // The tag of the second copy is the eleventh value, so the string is refused although both
    // halves would load on their own.
    cases.push_back({"two strings run together", ten + " " + ten, trailing});
    cases.push_back({"words after the ten", ten + " and more", trailing});
  }
  {
    // A value of the wrong type in the place of the word length.
    SimpleArchive wrong;
    wrong << SETTINGS_ARCHIVE_TAG;
    wrong << values.mosi;
    wrong << values.miso;
    wrong << values.clock;
    wrong << values.enable;
    wrong << values.bit_order;
    // This line takes the place of the word length. The string still has ten values, so it is the
    // kind of the seventh that must be noticed, not the count.
    wrong << values.mosi;
    wrong << values.clock_polarity;
    wrong << values.clock_phase;
    wrong << values.enable_active_level;
    cases.push_back({"a channel in the place of the word length", wrong.GetString(),
                     Unreadable("word length")});
  }
  return cases;
}

// Each bad string is refused once, and nothing the host or the user sees changes.
void ExpectRefusedUntouched(const std::string& text, const std::string* report) {
  // Sets up two different states before the load, BASELINE in the fields and UNAPPLIED_EDITS in
  // the controls, so a change to either one is seen. A null report means that exactly one report
  // is expected, whatever its text.
  auto settings = std::make_unique<KorvelAnalyzerSettings>();
  SelectInControls(*settings, BASELINE);
  ASSERT_TRUE(settings->SetSettingsFromInterfaces());
  // Deliberately not applied. A refused load that refreshed the controls would overwrite these
  // edits with BASELINE and be caught below.
  SelectInControls(*settings, UNAPPLIED_EDITS);
  const std::string saved_before = settings->SaveSettings();

  settings->LoadSettings(text.c_str());
  const std::vector<std::string> reports = HostControl::TakeAssertReports();
  if (report != nullptr) {
    // Compares the whole list, so a second report fails the test as much as a wrong text does.
    EXPECT_EQ(reports, std::vector<std::string>{*report});
  } else {
    EXPECT_EQ(reports.size(), 1u);
  }
  EXPECT_EQ(FieldsOf(*settings), BASELINE);
  EXPECT_EQ(RegistrationOf(*settings), UsageRegistration(BASELINE));
  // The user's pending edits must survive the refused load.
  EXPECT_EQ(ControlsOf(*settings), UNAPPLIED_EDITS);
  EXPECT_EQ(std::string(settings->SaveSettings()), saved_before);
}

TEST_F(SettingsTest, BadStringsAreReportedOnceAndLeaveEverythingAsItWas) {
  for (const BadStringCase& c : BadStringCases()) {
    SCOPED_TRACE(c.name);
    // The name in the trace is needed to find the case, since the failures are reported from
    // inside the shared helper.
    ExpectRefusedUntouched(c.text, &c.report);
  }
}

TEST_F(SettingsTest, EveryProperPrefixOfAGoodStringIsRefused) {
  const std::string good = SettingsString(SETTINGS_ARCHIVE_TAG, WELL_FORMED);
  // Starts with the empty string and stops one byte short of the whole, which would load.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    // No text is given, because the cut may fall in the tag, between two values or inside one, and
    // the report depends on where.
    ExpectRefusedUntouched(good.substr(0, length), nullptr);
  }
}

TEST_F(SettingsTest, NullSettingsStringIsForeign) {
  KorvelAnalyzerSettings settings;
  // A null pointer is handled like a string with a foreign tag: one report, and the defaults stay.
  settings.LoadSettings(nullptr);
  EXPECT_EQ(HostControl::TakeAssertReports(), std::vector<std::string>{FOREIGN});
  EXPECT_EQ(FieldsOf(settings), DEFAULTS);
}

// ---------------------------------------------------------------------------------------------
// A capture after a refused load

// One enable-active transaction of eight clock cycles, clock idle low, data changing on the
// rising edge and valid on the falling one (CPOL 0, CPHA 1), most significant bit first.
std::shared_ptr<CaptureData> OneWordCapture(U8 mosi_word, U8 miso_word) {
  auto capture = std::make_shared<CaptureData>(1000000);
  // The lines are added in the order MOSI, MISO, CLOCK, ENABLE, which the test below relies on
  // when it assigns Ch(0) to Ch(3). The enable line starts high, its inactive level here, and goes
  // low at 10.
  const U32 mosi = capture->AddLine("MOSI", BIT_LOW);
  const U32 miso = capture->AddLine("MISO", BIT_LOW);
  const U32 clock = capture->AddLine("CLOCK", BIT_LOW);
  const U32 enable = capture->AddLine("ENABLE", BIT_HIGH);
  capture->AddEdge(enable, 10);
  // An edge carries no level of its own, it only flips the line, so the current level of each data
  // line is tracked here.
  BitState mosi_level = BIT_LOW;
  BitState miso_level = BIT_LOW;
  for (int bit = 0; bit < 8; ++bit) {
    // The clock rises at 20, 30 and so on up to 90, and falls five samples after each rise, the
    // last time at 95.
    const U64 rising = 20 + 10 * U64(bit);
    // Bit 0 of the loop is the most significant one: 0xC1 is 1100 0001, so MOSI is high for the
    // first two cycles, low for five and high for the last.
    const BitState mosi_bit = (mosi_word >> (7 - bit)) & 1 ? BIT_HIGH : BIT_LOW;
    const BitState miso_bit = (miso_word >> (7 - bit)) & 1 ? BIT_HIGH : BIT_LOW;
    // An edge is added only where the bit differs from the level before it; an unconditional edge
    // would invert the line within a run of equal bits. For 0xC1 the edges fall at 20, 40 and 90.
    if (mosi_bit != mosi_level) capture->AddEdge(mosi, rising);
    if (miso_bit != miso_level) capture->AddEdge(miso, rising);
    mosi_level = mosi_bit;
    miso_level = miso_bit;
    capture->AddEdge(clock, rising);
    capture->AddEdge(clock, rising + 5);
  }
  // The enable line goes high again after the last clock edge at 95, so the whole word lies inside
  // the transaction.
  capture->AddEdge(enable, 120);
  capture->Finish(200);
  return capture;
}

TEST_F(SettingsTest, CaptureAfterARefusedLoadUsesTheSettingsInForceBefore) {
  KorvelAnalyzer analyzer;
  // A reference to the analyzer's own settings, so what is applied or refused here is what the
  // analysis later uses. The downcast relies on KorvelAnalyzer having settings of this type.
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  const Values in_force = {Ch(0), Ch(1), Ch(2), Ch(3), 0, 8, 0, 1, 0};
  SelectInControls(settings, in_force);
  ASSERT_TRUE(settings.SetSettingsFromInterfaces());

  // Data lines swapped, least significant bit first, four bits, clock idle high: readable up to
  // the missing enable level, so any value applied early would change the words.
  std::string refused =
      SettingsString(SETTINGS_ARCHIVE_TAG, {Ch(1), Ch(0), Ch(2), NONE, 1, 4, 1, 0, 1});
  // Cuts at the last blank, which removes the tenth value. The nine before it can still be read,
  // so the load fails only at its very end.
  refused.resize(refused.rfind(' '));
  settings.LoadSettings(refused.c_str());
  EXPECT_EQ(HostControl::TakeAssertReports(), std::vector<std::string>{Unreadable("enable level")});

  HostControl::AttachCapture(analyzer, OneWordCapture(0xC1, 0x3A));
  analyzer.SetupResults();
  HostControl::StartAnalysis(analyzer);
  // The results are read only after the capture has been consumed, since before that the frame
  // might not exist yet.
  ASSERT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  // Also rules out the refused word length: with four bits the eight clock cycles would have given
  // two words instead of one.
  ASSERT_EQ(results.GetNumFrames(), 1u);
  const Frame frame = results.GetFrame(0);
  // MOSI arrives in first_data and MISO in second_data. With the refused string's swapped lines
  // they would trade places, and least significant bit first would turn 0xC1 into 0x83.
  EXPECT_EQ(frame.first_data, 0xC1u);
  EXPECT_EQ(frame.second_data, 0x3Au);
  // The single word both opens and closes the transaction, so it carries both flags. The
  // comparison is exact, so a further flag would fail the test.
  EXPECT_EQ(frame.flags, TRANSACTION_START_FLAG | TRANSACTION_END_FLAG);
  HostControl::StopAnalysis(analyzer);
}

}  // namespace
