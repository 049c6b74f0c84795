// Turns a settings request into selections of the plug-in's own controls, found by the roles
// the plug-in declares for them; a list's choices are its entries' values. Lines that the request
// leaves open are found by their conventional SPI names.
#include "settings/plugin_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/control.h"
#include "program_error.h"
#include "sdk/setting_interfaces.h"

namespace {

// One SPI line as the program names it, the role the plug-in declares for its picker, and the
// names that capture tools conventionally give it.
struct LineRole {
  // Goes into messages only; controls are found by `picker_role` and names are matched through
  // `conventional_names`.
  const char* name;
  const char* option;
  // Compared letter for letter with the role that the control reports.
  const char* picker_role;
  // Must be written in capitals and without marks such as '#', because names are turned to
  // capitals and stripped before the comparison.
  std::vector<std::string> conventional_names;
  // Where the search for a free index begins when lines are assigned without names; it moves up if
  // the index is taken.
  U32 default_index;
  // Points to the request's member for this role, so that loops over the table can read the
  // matching option.
  std::optional<std::string> SettingsRequest::*value;
};

// The order is relied on: other functions take entries 0 to 3 as clock, MOSI, MISO and enable, and
// the clock is recognised as the front entry. It is also the order in which roles pick lines by
// name, so an earlier role gets a line that fits two.
const std::array<LineRole, 4> LINE_ROLES = {{
    {"clock", "--clock", "clock", {"CLK", "SCK", "SCLK"}, 0, &SettingsRequest::clock},
    {"MOSI", "--mosi", "mosi", {"MOSI", "SDI", "COPI", "SIMO"}, 1, &SettingsRequest::mosi},
    {"MISO", "--miso", "miso", {"MISO", "SDO", "CIPO", "SOMI"}, 2, &SettingsRequest::miso},
    {"enable",
     "--enable",
     "enable",
     {"CS", "SS", "NSS", "CSN", "NCS", "EN", "ENABLE"},
     3,
     &SettingsRequest::enable},
}};

constexpr const char* NO_LINE_VALUE = "none";

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for the negative values that
  // a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Nine digits at most keep the number at or below 999999999, so that std::stoul cannot overflow
// and the result fits a U32. A longer run of digits is treated as a name.
bool IsDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line name without the marks that tools put around active-low names ("CS#", "/CS", "!SS").
std::string BareName(const std::string& name) {
  // Marks are removed from the two ends only: "/cs#" becomes "CS", while "CS#1" becomes "CS#1". A
  // name made only of marks ends up empty and matches no role.
  std::string bare = Upper(name);
  while (!bare.empty() && (bare.front() == '/' || bare.front() == '!' || bare.front() == '~')) {
    bare.erase(bare.begin());
  }
  while (!bare.empty() && (bare.back() == '#' || bare.back() == '*' || bare.back() == '\'')) {
    bare.pop_back();
  }
  return bare;
}

// The alphanumeric words of a name: "2_MOSI" gives 2 and MOSI, "SPI1.CLK" gives SPI1 and CLK.
std::vector<std::string> NameWords(const std::string& name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : Upper(name)) {
    // Digits belong to words, so "MOSI2" stays one word and does not match MOSI, whereas "MOSI_2"
    // does.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // The last word has no separator after it to push it, so it is added here.
  if (!word.empty()) words.push_back(word);
  return words;
}

// An exact comparison: `word` must already be in capitals, as BareName and NameWords return it.
bool IsConventional(const LineRole& role, const std::string& word) {
  return std::find(role.conventional_names.begin(), role.conventional_names.end(), word) !=
         role.conventional_names.end();
}

std::string LineText(const CaptureData& capture, U32 index) {
  return "\"" + capture.GetLineName(index) + "\" (line " + std::to_string(index) + ")";
}

std::string LineList(const CaptureData& capture) {
  std::string list;
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    list += (i == 0 ? "" : ", ") + std::to_string(i) + " \"" + capture.GetLineName(i) + "\"";
  }
  return list.empty() ? "none" : list;
}

// Returns the first channel control with the role's name. A missing one throws instead of giving
// null, so callers use the result without a test.
AnalyzerSettingInterfaceChannel& FindPicker(const AnalyzerSettings& settings,
                                            const LineRole& role) {
  for (AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    // The type test comes first because the static_cast below is valid only for a channel control.
    if (control->GetType() != AnalyzerSettingInterface::INTERFACE_CHANNEL) continue;
    if (std::string(control->GetRole()) != role.picker_role) continue;
    return static_cast<AnalyzerSettingInterfaceChannel&>(*control);
  }
  throw ProgramError(EXIT_RUNTIME_FAILURE,
                     std::string("the plug-in has no channel control for the ") + role.name +
                         " line (role \"" + role.picker_role + "\")");
}

// A line of the file that the capture could not hold (`index` counts from the file's first
// line) is refused with the file: "BEFORE line 280 "D9" MIDDLE: a capture holds ... AFTER".
[[noreturn]] void RefuseLeftOutLine(const std::string& before, const CaptureData& capture,
                                    const std::vector<std::string>& left_out, std::size_t index,
                                    const std::string& middle = " of the file was left out",
                                    const std::string& after = "") {
  // `index` must lie past the capture's lines and within the left-out ones, since it is turned
  // into a position in `left_out`. With 16 lines held, index 18 is left_out[2].
  throw ProgramError(EXIT_BAD_CAPTURE, before + "line " + std::to_string(index) + " \"" +
                                           left_out[index - capture.GetLineCount()] + "\"" +
                                           middle + ": a capture holds only the file's first " +
                                           std::to_string(CaptureData::MAX_LINES) + " lines" +
                                           after);
}

// Turns an option's value into a channel or throws. The steps go from the most to the least
// specific reading: "none", an exact name, an index, then a name in any letter case. Left-out
// lines are checked at each stage, so that a value meaning one of them is refused before a looser
// reading can pick another line.
Channel ResolveLineValue(const LineRole& role, const std::string& value, const CaptureData* capture,
                         const AnalyzerSettingInterfaceChannel& picker,
                         const std::vector<std::string>& left_out) {
  const std::string option = std::string(role.option) + " " + value;
  // Tested before any name, so a line that is itself called "none" can be chosen only by its
  // index.
  if (Upper(value) == Upper(NO_LINE_VALUE)) {
    if (!picker.GetSelectionOfNoneIsAllowed()) {
      throw ProgramError(EXIT_USAGE,
                         option + ": the plug-in's " + picker.GetTitle() + " control needs a line");
    }
    return NO_CHANNEL;
  }
  // Without a capture there are no names to search and no line count to check against, so an index
  // is accepted as it is.
  if (capture == nullptr) {
    if (IsDecimal(value))
      return Channel(CaptureData::DEVICE_ID, static_cast<U32>(std::stoul(value)));
    throw ProgramError(EXIT_USAGE, option +
                                       ": a line name needs a capture to look it up in; give "
                                       "the line's index instead");
  }
  // An exact name first, then an index, then a name in any letter case.
  const auto find_named = [&](bool ignore_case) -> std::optional<U32> {
    // All matches are gathered, not just the first, so that a name borne by two lines is reported
    // as ambiguous.
    std::vector<U32> found;
    for (U32 i = 0; i < capture->GetLineCount(); ++i) {
      const std::string& name = capture->GetLineName(i);
      if (ignore_case ? Upper(name) == Upper(value) : name == value) found.push_back(i);
    }
    if (found.size() > 1) {
      throw ProgramError(EXIT_USAGE, option + ": several lines of the capture have this name (" +
                                         LineText(*capture, found[0]) + ", " +
                                         LineText(*capture, found[1]) + "); give an index");
    }
    if (found.empty()) return std::nullopt;
    return found[0];
  };
  if (const auto index = find_named(false)) return capture->GetChannel(*index);
  // Returns only if no left-out line matches; a match throws from RefuseLeftOutLine.
  const auto refuse_left_out = [&](bool ignore_case) {
    for (std::size_t i = 0; i < left_out.size(); ++i) {
      if (ignore_case ? Upper(left_out[i]) == Upper(value) : left_out[i] == value) {
        RefuseLeftOutLine(option + ": ", *capture, left_out, capture->GetLineCount() + i);
      }
    }
  };
  refuse_left_out(false);
  if (IsDecimal(value)) {
    const unsigned long index = std::stoul(value);
    // Left-out lines continue the file's numbering after the held ones. With 16 held and 4 left
    // out, 16 to 19 are refused as left out, and 20 falls to the next test as no line at all.
    if (index >= capture->GetLineCount() && index < capture->GetLineCount() + left_out.size()) {
      RefuseLeftOutLine(option + ": ", *capture, left_out, index);
    }
    if (index >= capture->GetLineCount()) {
      throw ProgramError(EXIT_USAGE, option + ": the capture has no line " + value +
                                         "; its lines: " + LineList(*capture));
    }
    return capture->GetChannel(static_cast<U32>(index));
  }
  // Ignoring letter case comes last, so "clk" finds "CLK" only when no line is named exactly
  // "clk".
  if (const auto index = find_named(true)) return capture->GetChannel(*index);
  refuse_left_out(true);
  throw ProgramError(EXIT_USAGE, option + ": the capture has no line of this name; its lines: " +
                                     LineList(*capture));
}

// The line whose name fits a role, among those no option took. A name that is a conventional
// name by itself ("CLK", "CS#") beats one that only contains it as a word ("0_CLK", "SPI_CLK");
// two of the same kind are ambiguous.
std::optional<U32> MatchByName(const LineRole& role, const CaptureData& capture,
                               const std::vector<bool>& taken) {
  // Whole-name and word matches are kept apart because the first kind wins outright. `taken` must
  // have one entry per line of the capture.
  std::vector<U32> exact;
  std::vector<U32> by_word;
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    if (taken[i]) continue;
    const std::string& name = capture.GetLineName(i);
    if (IsConventional(role, BareName(name))) {
      exact.push_back(i);
      continue;
    }
    const std::vector<std::string> words = NameWords(name);
    if (std::any_of(words.begin(), words.end(),
                    [&](const std::string& word) { return IsConventional(role, word); })) {
      by_word.push_back(i);
    }
  }
  // Word matches count only when there is no whole-name match. "CLK" beside "SPI_CLK" gives "CLK"
  // without ambiguity, but "0_CLK" beside "SPI_CLK" throws.
  const std::vector<U32>& found = exact.empty() ? by_word : exact;
  if (found.size() > 1) {
    throw ProgramError(EXIT_USAGE, std::string("cannot tell which line is the ") + role.name +
                                       ": " + LineText(capture, found[0]) + " and " +
                                       LineText(capture, found[1]) + " both fit; choose one with " +
                                       role.option);
  }
  if (found.empty()) return std::nullopt;
  return found[0];
}

// A number-list option: the role of the list it sets, and the word the user gives for an
// entry's value.
struct NumberOption {
  const char* option;
  // Compared exactly with the role that the plug-in's number list reports.
  const char* list_role;
  std::optional<std::string> SettingsRequest::*value;
  // Gives the word for an entry's value, or an empty string for a value that this option has no
  // word for.
  std::string (*choice)(double value);
};

std::string WholeNumberChoice(double value) {
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
  // range has to be tested before the cast, because converting a double that does not fit a U32 is
  // undefined. 8.0 gives "8", while 8.5 differs from its truncated value and gives an empty
  // string.
  if (!(value >= 0 && value <= 999999999) ||
      value != static_cast<double>(static_cast<U32>(value))) {
    return "";
  }
  return std::to_string(static_cast<U32>(value));
}

std::string BitOrderChoice(double value) {
  if (value == static_cast<double>(AnalyzerEnums::MSB_FIRST)) return "msb";
  if (value == static_cast<double>(AnalyzerEnums::LSB_FIRST)) return "lsb";
  return "";
}

std::string EnableLevelChoice(double value) {
  if (value == static_cast<double>(BIT_LOW)) return "low";
  if (value == static_cast<double>(BIT_HIGH)) return "high";
  return "";
}

// ReadSpiMode reads entries 1 to 4 by position, so a new option belongs at the end.
const std::array<NumberOption, 5> NUMBER_OPTIONS = {{
    {"--bit-order", "bit-order", &SettingsRequest::bit_order, BitOrderChoice},
    {"--bits", "bits", &SettingsRequest::bits, WholeNumberChoice},
    {"--cpol", "cpol", &SettingsRequest::cpol, WholeNumberChoice},
    {"--cpha", "cpha", &SettingsRequest::cpha, WholeNumberChoice},
    {"--enable-active", "enable-active", &SettingsRequest::enable_active, EnableLevelChoice},
}};

// Like FindPicker, but for number lists: the first list with the option's role, or a ProgramError,
// which OptionForControl catches for a plug-in without that list.
AnalyzerSettingInterfaceNumberList& FindNumberList(const AnalyzerSettings& settings,
                                                   const NumberOption& option) {
  for (AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    if (control->GetType() != AnalyzerSettingInterface::INTERFACE_NUMBER_LIST) continue;
    if (std::string(control->GetRole()) != option.list_role) continue;
    return static_cast<AnalyzerSettingInterfaceNumberList&>(*control);
  }
  throw ProgramError(EXIT_RUNTIME_FAILURE,
                     std::string("the plug-in offers no control that ") + option.option + " sets");
}

// "1 to 64" for a run of numbers, else every choice with its label.
std::string ChoiceList(const NumberOption& option,
                       const std::vector<AnalyzerSettingInterfaceNumberList::Entry>& entries) {
  bool consecutive = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string word = option.choice(entries[i].value);
    // The IsDecimal test guards std::stoul, which throws on a word such as "msb"; for those the ||
    // stops before the conversion.
    if (!IsDecimal(word) ||
        (i > 0 && std::stoul(word) != std::stoul(option.choice(entries[i - 1].value)) + 1)) {
      consecutive = false;
    }
  }
  // A range is used only for three entries or more. Values 0 and 1 are therefore listed with their
  // labels, which tell more than "0 to 1" would.
  if (consecutive && entries.size() > 2) {
    return option.choice(entries.front().value) + " to " + option.choice(entries.back().value);
  }
  std::string list;
  for (const auto& entry : entries) {
    list += (list.empty() ? "" : ", ") + option.choice(entry.value) + " (" + entry.label + ")";
  }
  return list;
}

// The choice is compared as text, in any letter case: "MSB" selects msb, but "08" does not select
// 8.
void SelectNumber(AnalyzerSettings& settings, const NumberOption& option,
                  const std::string& value) {
  AnalyzerSettingInterfaceNumberList& list = FindNumberList(settings, option);
  for (const auto& entry : list.GetEntries()) {
    const std::string choice = option.choice(entry.value);
    // Entries without a word are skipped; otherwise an empty value given by the user would match
    // the first of them.
    if (!choice.empty() && Upper(choice) == Upper(value)) {
      // The list is set by the entry's value, not by its position.
      list.SetNumber(entry.value);
      return;
    }
  }
  throw ProgramError(EXIT_USAGE, std::string(option.option) + " " + value +
                                     ": the plug-in offers no such choice; choose " +
                                     ChoiceList(option, list.GetEntries()));
}

std::string ReadSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw ProgramError(EXIT_USAGE,
                       "cannot read the settings file " + path + ": " + std::strerror(errno));
  }
  // A directory opens, but reads as nothing.
  if (std::filesystem::is_directory(path)) {
    throw ProgramError(EXIT_USAGE, "cannot read the settings file " + path + ": it is a directory");
  }
  // A settings string is a few hundred bytes; a device of endless bytes must not fill memory.
  constexpr std::size_t MAX_SETTINGS_FILE_BYTES = std::size_t{1} << 20;
  // One byte more than the limit is asked for, so that a file of exactly 1 MiB passes and a longer
  // one shows itself by filling the buffer.
  std::string settings(MAX_SETTINGS_FILE_BYTES + 1, '\0');
  file.read(settings.data(), static_cast<std::streamsize>(settings.size()));
  // A file shorter than the buffer ends the read early, so gcount gives the real length and the
  // zero padding is cut off.
  settings.resize(static_cast<std::size_t>(file.gcount()));
  if (settings.size() > MAX_SETTINGS_FILE_BYTES) {
    throw ProgramError(EXIT_USAGE, "cannot read the settings file " + path +
                                       ": it is longer than 1 MiB, more than any settings string");
  }
  // Tests bad() and not fail(), because reaching the end before the buffer is full sets the fail
  // bit on an ordinary read.
  if (file.bad()) {
    throw ProgramError(EXIT_USAGE,
                       "cannot read the settings file " + path + ": " + std::strerror(errno));
  }
  // `korvel settings > FILE` ends the string with a line feed that is not part of it.
  while (!settings.empty() && (settings.back() == '\n' || settings.back() == '\r')) {
    settings.pop_back();
  }
  return settings;
}

std::string MappingText(const AnalyzerSettings& settings, const CaptureData& capture) {
  std::string text = "lines:";
  for (const LineRole& role : LINE_ROLES) {
    const Channel channel = FindPicker(settings, role).GetChannel();
    text += std::string(" ") + role.name + " = " +
            (channel == NO_CHANNEL ? std::string(NO_LINE_VALUE)
                                   : LineText(capture, channel.channel_index));
    // `role` refers to the table's own element, so comparing addresses tells the last entry, which
    // gets no comma.
    text += &role == &LINE_ROLES.back() ? "" : ",";
  }
  return text;
}

// The option and value that put a line where it is: "--mosi clk".
std::string GivenAs(const SettingsRequest& request, std::size_t role) {
  return std::string(LINE_ROLES[role].option) + " " + *(request.*LINE_ROLES[role].value);
}

// Falls back to the bare index when there is no capture or the index lies past its lines, where no
// name can be looked up.
std::string LineNamed(const CaptureData* capture, const Channel& channel) {
  if (capture != nullptr && channel.channel_index < capture->GetLineCount()) {
    return LineText(*capture, channel.channel_index);
  }
  return "line " + std::to_string(channel.channel_index);
}

// Two options naming the same line: each role needs a line of its own.
void RefuseLineGivenTwice(const SettingsRequest& request,
                          const std::array<std::optional<Channel>, LINE_ROLES.size()>& lines,
                          const CaptureData* capture) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t k = i + 1; k < lines.size(); ++k) {
      // Roles without an option and roles set to "none" are passed over, so several roles may be
      // "none" at once. Testing one side for NO_CHANNEL is enough, since the two must also be
      // equal.
      if (!lines[i] || !lines[k] || *lines[i] == NO_CHANNEL || !(*lines[i] == *lines[k])) continue;
      throw ProgramError(EXIT_USAGE, GivenAs(request, i) + " and " + GivenAs(request, k) +
                                         ": both give " + LineNamed(capture, *lines[i]) +
                                         ", but the " + LINE_ROLES[i].name + " and the " +
                                         LINE_ROLES[k].name + " each need a line of their own");
    }
  }
}

// The option that took the line named like `role`, if one did.
std::optional<std::size_t> RoleHoldingLineNamedFor(
    const LineRole& role, const CaptureData& capture,
    const std::array<std::optional<Channel>, LINE_ROLES.size()>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!lines[k] || *lines[k] == NO_CHANNEL || &LINE_ROLES[k] == &role) continue;
    if (lines[k]->channel_index >= capture.GetLineCount()) continue;
    // Marks every line but this one as taken, so MatchByName judges this name alone. With a single
    // candidate it cannot throw for ambiguity.
    std::vector<bool> only_this(capture.GetLineCount(), true);
    only_this[lines[k]->channel_index] = false;
    if (MatchByName(role, capture, only_this)) return k;
  }
  return std::nullopt;
}

// No clock by name because an option took the line that is named like one ("--mosi clk").
void RefuseClockTakenByAnotherRole(
    const CaptureData& capture, const SettingsRequest& request,
    const std::array<std::optional<Channel>, LINE_ROLES.size()>& lines) {
  // Runs while the clock, the first role in the table, is being looked for, so `lines` then holds
  // only what options gave. Returns quietly if none of them took a line named like a clock, and
  // the caller then throws its general message.
  const std::optional<std::size_t> holder =
      RoleHoldingLineNamedFor(LINE_ROLES.front(), capture, lines);
  if (!holder) return;
  throw ProgramError(EXIT_USAGE, GivenAs(request, *holder) + ": " +
                                     LineText(capture, lines[*holder]->channel_index) +
                                     " is already the clock's line (by its name), and the clock "
                                     "needs a line of its own; give " +
                                     LINE_ROLES[*holder].name +
                                     " another line, or name the clock's line with --clock");
}

// A role left without a line because an option took the line named for it ("--clock MOSI").
void NoteLineTakenByAnotherRole(const LineRole& role, const CaptureData& capture,
                                const SettingsRequest& request,
                                const std::array<std::optional<Channel>, LINE_ROLES.size()>& lines,
                                const std::function<void(const std::string&)>& note) {
  const std::optional<std::size_t> holder = RoleHoldingLineNamedFor(role, capture, lines);
  if (!holder) return;
  note(GivenAs(request, *holder) + ": " + LineText(capture, lines[*holder]->channel_index) +
       " is named like the " + role.name +
       " line, which is left without a line; give it one with " + role.option);
}

}  // namespace

void RefuseWithoutLines(const SettingsRequest& request) {
  // A settings string, a settings file or a clock option is enough to go on without a capture; the
  // other roles need not be given.
  if (request.settings_string || request.settings_file || request.clock) return;
  std::vector<std::string> missing;
  for (const LineRole& role : LINE_ROLES) {
    if (!(request.*role.value)) missing.push_back(role.name);
  }
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Joins with commas and a final "and": if only --mosi was given, the text is "clock, MISO and
    // enable".
    list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  }
  throw ProgramError(EXIT_USAGE, "no line is given for the " + list +
                                     ": give the lines by index with --clock, --mosi, --miso and "
                                     "--enable (none for no line), or give a CAPTURE to find them "
                                     "by name");
}

// Reads what the controls hold at the moment of the call, so it reflects a request only after
// ApplySettings. Throws if the plug-in lacks one of the pickers or lists.
SpiMode ReadSpiMode(const AnalyzerSettings& settings) {
  SpiMode mode;
  mode.clock = FindPicker(settings, LINE_ROLES[0]).GetChannel();
  mode.mosi = FindPicker(settings, LINE_ROLES[1]).GetChannel();
  mode.miso = FindPicker(settings, LINE_ROLES[2]).GetChannel();
  mode.enable = FindPicker(settings, LINE_ROLES[3]).GetChannel();
  const auto number = [&](const NumberOption& option) {
    return static_cast<U32>(FindNumberList(settings, option).GetNumber());
  };
  mode.bits = number(NUMBER_OPTIONS[1]);
  mode.cpol = number(NUMBER_OPTIONS[2]);
  mode.cpha = number(NUMBER_OPTIONS[3]);
  // Any number other than BIT_HIGH's is taken as active low.
  mode.enable_active = number(NUMBER_OPTIONS[4]) == static_cast<U32>(BIT_HIGH) ? BIT_HIGH : BIT_LOW;
  return mode;
}

std::string OptionForControl(const AnalyzerSettings& settings,
                             const AnalyzerSettingInterface& control) {
  for (const LineRole& role : LINE_ROLES) {
    // Controls are matched by address, so `control` must be one that belongs to these settings. A
    // missing picker is not caught here and throws to the caller, unlike a missing number list
    // below.
    if (&FindPicker(settings, role) == &control) return role.option;
  }
  for (const NumberOption& option : NUMBER_OPTIONS) {
    try {
      if (&FindNumberList(settings, option) == &control) return option.option;
    } catch (const ProgramError&) {
      // A plug-in without this list simply has no option for it.
    }
  }
  return "";
}

// An empty result has two meanings: the option is not a number-list option, or it has no word for
// this value.
std::string ChoiceForEntry(const std::string& option, double value) {
  for (const NumberOption& number_option : NUMBER_OPTIONS) {
    if (option == number_option.option) return number_option.choice(value);
  }
  return "";
}

// `role` is the plug-in's role name, such as "mosi". A role that is not in the table gives
// NO_CHANNEL, the same as a line set to none.
Channel ChosenLine(const AnalyzerSettings& settings, const std::string& role) {
  for (const LineRole& line : LINE_ROLES) {
    if (role == line.picker_role) return FindPicker(settings, line).GetChannel();
  }
  return NO_CHANNEL;
}

double ChosenNumber(const AnalyzerSettings& settings, const std::string& list_role) {
  for (const NumberOption& option : NUMBER_OPTIONS) {
    if (list_role == option.list_role) return FindNumberList(settings, option).GetNumber();
  }
  throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in offers no list " + list_role);
}

// Applies the sources in order of rising precedence: the settings string or file first, then
// single options over it. The fallback, by name or by default index, fills only roles without an
// option and is skipped when a string was loaded. The plug-in judges the result last, so when this
// throws, the controls may already hold part of the request.
void ApplySettings(AnalyzerSettings& settings, const SettingsRequest& request,
                   const CaptureData* capture, ChannelFallback fallback,
                   const std::function<void(const std::string&)>& note,
                   const std::vector<std::string>& left_out) {
  bool loaded = false;
  if (request.settings_string || request.settings_file) {
    const bool from_file = request.settings_file.has_value();
    // The file is used when the request carries both a file and a string.
    const std::string text =
        from_file ? ReadSettingsFile(*request.settings_file) : *request.settings_string;
    // Takes and drops any earlier reports, so that those taken after LoadSettings come from this
    // string alone.
    HostControl::TakeAssertReports();
    settings.LoadSettings(text.c_str());
    const std::vector<std::string> reports = HostControl::TakeAssertReports();
    if (!reports.empty()) {
      throw ProgramError(EXIT_USAGE, "the plug-in refused the settings string" +
                                         (from_file ? " in " + *request.settings_file : "") + ": " +
                                         reports.front());
    }
    // From here on a role without an option keeps the string's line, even if that is none.
    loaded = true;
  }

  // Lines named by options, then the others by name or by default index.
  std::array<std::optional<Channel>, LINE_ROLES.size()> lines;
  for (std::size_t i = 0; i < LINE_ROLES.size(); ++i) {
    // An empty entry means that no option was given, and the fallback may fill it. An option of
    // "none" stores NO_CHANNEL instead, which the fallback leaves alone.
    if (!(request.*LINE_ROLES[i].value)) continue;
    lines[i] = ResolveLineValue(LINE_ROLES[i], *(request.*LINE_ROLES[i].value), capture,
                                FindPicker(settings, LINE_ROLES[i]), left_out);
  }
  // Has to run before the fallback fills `lines`, because its message quotes the two options that
  // clash.
  RefuseLineGivenTwice(request, lines, capture);
  bool mapped_by_name = false;
  if (!loaded && fallback == ChannelFallback::BY_NAME && capture != nullptr) {
    // Lines claimed by options are marked before any search, so that a name match cannot give one
    // of them to a second role.
    std::vector<bool> taken(capture->GetLineCount(), false);
    for (const auto& line : lines) {
      if (line && *line != NO_CHANNEL && line->channel_index < taken.size()) {
        taken[line->channel_index] = true;
      }
    }
    for (std::size_t i = 0; i < LINE_ROLES.size(); ++i) {
      if (lines[i]) continue;
      // A left-out line named for the role might be the one meant: the choice is not safe.
      for (std::size_t k = 0; k < left_out.size(); ++k) {
        // Uses the same two tests as MatchByName, whole name and single words. A match refuses the
        // capture even if a held line also fits the role.
        const std::vector<std::string> words = NameWords(left_out[k]);
        if (IsConventional(LINE_ROLES[i], BareName(left_out[k])) ||
            std::any_of(words.begin(), words.end(), [&](const std::string& word) {
              return IsConventional(LINE_ROLES[i], word);
            })) {
          RefuseLeftOutLine("", *capture, left_out, capture->GetLineCount() + k,
                            std::string(" of the file is named like the ") + LINE_ROLES[i].name +
                                " but was left out",
                            "; choose the lines with --clock, --mosi, --miso and --enable");
        }
      }
      const std::optional<U32> index = MatchByName(LINE_ROLES[i], *capture, taken);
      // Only the clock must be found; a MOSI, MISO or enable without a match is set to NO_CHANNEL
      // below.
      if (!index && &LINE_ROLES[i] == &LINE_ROLES.front()) {
        // Goes first because it throws the more exact message when an option holds the clock's
        // line; if it returns, the general one follows.
        RefuseClockTakenByAnotherRole(*capture, request, lines);
        throw ProgramError(EXIT_USAGE,
                           "no line of the capture is named like an SPI clock (CLK, "
                           "SCK, SCLK); its lines: " +
                               LineList(*capture) +
                               "; choose the lines with --clock, --mosi, --miso and "
                               "--enable");
      }
      lines[i] = index ? capture->GetChannel(*index) : NO_CHANNEL;
      // Keeps the following roles from matching the same line.
      if (index) taken[*index] = true;
      if (!index) NoteLineTakenByAnotherRole(LINE_ROLES[i], *capture, request, lines, note);
      // Set even when the role got no line, so that the mapping told to the user also shows the
      // roles left at none.
      mapped_by_name = true;
    }
  } else if (!loaded && fallback == ChannelFallback::DEFAULT_INDICES) {
    // Collects the indices that options claimed, wherever they stand, so that the search below
    // steps over them.
    std::vector<U32> taken;
    for (const auto& line : lines) {
      if (line && *line != NO_CHANNEL) taken.push_back(line->channel_index);
    }
    for (std::size_t i = 0; i < LINE_ROLES.size(); ++i) {
      if (lines[i]) continue;
      // Moves up past indices in use. With --mosi 1 and --enable 0, the clock starts at 0 and ends
      // on 2; MISO then starts at 2 and ends on 3.
      U32 index = LINE_ROLES[i].default_index;
      while (std::find(taken.begin(), taken.end(), index) != taken.end()) ++index;
      taken.push_back(index);
      lines[i] = Channel(CaptureData::DEVICE_ID, index);
    }
  }
  for (std::size_t i = 0; i < LINE_ROLES.size(); ++i) {
    // Roles still empty are not touched, so the picker keeps what the string or the plug-in itself
    // set.
    if (lines[i]) FindPicker(settings, LINE_ROLES[i]).SetChannel(*lines[i]);
  }
  // Comes after the string was loaded, so that an option given beside it overrides the string's
  // number.
  for (std::size_t i = 0; i < NUMBER_OPTIONS.size(); ++i) {
    if (request.*NUMBER_OPTIONS[i].value) {
      SelectNumber(settings, NUMBER_OPTIONS[i], *(request.*NUMBER_OPTIONS[i].value));
    }
  }
  // Waits until the pickers are set, since the text is read from them. `capture` cannot be null
  // here, because the flag is set only in the branch that tested it.
  if (mapped_by_name) note(MappingText(settings, *capture));
  // The dialog offers no "none" for such a line, yet a stored string can carry one.
  for (const LineRole& role : LINE_ROLES) {
    const AnalyzerSettingInterfaceChannel& picker = FindPicker(settings, role);
    // Checked only now, when the string, the options and the fallback have all had their say, so
    // it holds whichever of them left the line out.
    if (picker.GetChannel() == NO_CHANNEL && !picker.GetSelectionOfNoneIsAllowed()) {
      throw ProgramError(EXIT_USAGE, std::string("no ") + role.name + " line: the settings" +
                                         (loaded ? " string leaves" : " leave") + " the " +
                                         role.name + " unassigned, and the plug-in's " +
                                         picker.GetTitle() +
                                         " control needs a line; choose it with " + role.option);
    }
  }

  // Until this call the choices exist only in the controls; here the plug-in takes them over and
  // may still refuse the combination.
  if (!settings.SetSettingsFromInterfaces()) {
    throw ProgramError(EXIT_USAGE,
                       std::string("the plug-in refused the settings: ") + settings.GetErrorText());
  }
}

// Checks the channels that the settings themselves list, not the pickers, so lines that came from
// a string or an unchecked index are covered too.
void CheckChannelsExist(const AnalyzerSettings& settings, const CaptureData& capture,
                        const std::string& capture_name, const std::vector<std::string>& left_out) {
  for (const AnalyzerSettings::ChannelEntry& entry : settings.GetChannels()) {
    const Channel& channel = *entry.channel;
    if (channel == NO_CHANNEL) continue;
    // A channel of another device fails both this test and the next, and is reported below as a
    // line that the capture does not have.
    if (channel.device_id == CaptureData::DEVICE_ID &&
        channel.channel_index < capture.GetLineCount()) {
      continue;
    }
    // An index just past the held lines belongs to a left-out line of the file and gets the
    // message that says so.
    if (channel.device_id == CaptureData::DEVICE_ID &&
        channel.channel_index < capture.GetLineCount() + left_out.size()) {
      RefuseLeftOutLine("the settings put " + entry.label + " on ", capture, left_out,
                        channel.channel_index, " of " + capture_name + ", which was left out");
    }
    throw ProgramError(
        EXIT_USAGE, "the settings put " + entry.label + " on line " +
                        std::to_string(channel.channel_index) + ", but " + capture_name + " has " +
                        std::to_string(capture.GetLineCount()) + " lines: " + LineList(capture));
  }
}

bool DataLinesAssigned(const AnalyzerSettings& settings) {
  // True only when both MOSI and MISO have a line; entries 1 and 2 of the table are those two.
  return FindPicker(settings, LINE_ROLES[1]).GetChannel() != NO_CHANNEL &&
         FindPicker(settings, LINE_ROLES[2]).GetChannel() != NO_CHANNEL;
}

// The same name matching as in ApplySettings, but for a caller that wants a guess and not an
// error. The results stand in the table's order: clock, MOSI, MISO, enable.
std::array<std::optional<U32>, 4> LinesByName(const CaptureData& capture) {
  std::array<std::optional<U32>, 4> found;
  std::vector<bool> taken(capture.GetLineCount(), false);
  for (std::size_t i = 0; i < LINE_ROLES.size(); ++i) {
    try {
      // When two lines fit, the throw leaves this entry empty and marks neither line, so both stay
      // open to the later roles.
      found[i] = MatchByName(LINE_ROLES[i], capture, taken);
    } catch (const ProgramError&) {
      // Two lines fit the name: the names do not tell.
    }
    // Keeps one line from being given to two roles: "CLK_MOSI" as the only line goes to the clock,
    // and MOSI stays empty.
    if (found[i]) taken[*found[i]] = true;
  }
  return found;
}
