// The built plug-in as a host sees it: loaded with dlopen, used through its three exported
// functions, the settings it registers and the results it sets up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/control.h"
#include "sdk/analyzer.h"
#include "sdk/setting_interfaces.h"
#include "sdk/settings.h"
#include "support/capture_builder.h"
#include "support/paths.h"

namespace {

using GetAnalyzerNameFunction = const char* (*)();
using CreateAnalyzerFunction = Analyzer* (*)();
using DestroyAnalyzerFunction = void (*)(Analyzer*);

// Every pointer starts null and stays null when the library does not load, so a test checks an
// entry point before calling through it.
struct Plugin {
  void* handle = nullptr;
  GetAnalyzerNameFunction get_analyzer_name = nullptr;
  CreateAnalyzerFunction create_analyzer = nullptr;
  DestroyAnalyzerFunction destroy_analyzer = nullptr;
};

// Loaded once and kept for the whole program, as a host keeps its plug-ins.
const Plugin& LoadedPlugin() {
  // The initializer runs on the first call only, so a load failure is reported in whichever test
  // gets here first; later tests just see the null pointers. Nothing calls dlclose, which keeps
  // the function addresses valid until the process ends.
  static const Plugin plugin = [] {
    Plugin p;
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here
    // with a dlerror text instead of at some later call. RTLD_LOCAL keeps its symbols from
    // resolving references in libraries loaded afterwards.
    p.handle = dlopen(TestPaths::PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return p;
    }
    // A name that dlsym cannot find gives null and no failure here; the export test is what
    // reports it.
    p.get_analyzer_name =
        reinterpret_cast<GetAnalyzerNameFunction>(dlsym(p.handle, "GetAnalyzerName"));
    p.create_analyzer = reinterpret_cast<CreateAnalyzerFunction>(dlsym(p.handle, "CreateAnalyzer"));
    p.destroy_analyzer =
        reinterpret_cast<DestroyAnalyzerFunction>(dlsym(p.handle, "DestroyAnalyzer"));
    return p;
  }();
  return plugin;
}

// Hands the object back to the library that made it instead of using the test binary's own delete.
// unique_ptr skips its deleter for null, so an empty PluginAnalyzer never reaches
// destroy_analyzer.
struct AnalyzerDeleter {
  void operator()(Analyzer* analyzer) const { LoadedPlugin().destroy_analyzer(analyzer); }
};
using PluginAnalyzer = std::unique_ptr<Analyzer, AnalyzerDeleter>;

PluginAnalyzer CreatePluginAnalyzer() {
  const Plugin& plugin = LoadedPlugin();
  // An empty result stands for a failed load, which callers turn into a test failure with
  // ASSERT_NE.
  if (plugin.create_analyzer == nullptr) return nullptr;
  return PluginAnalyzer(plugin.create_analyzer());
}

// The reference form of dynamic_cast throws std::bad_cast if the object is not an Analyzer2, so a
// wrong type cannot go on unnoticed.
Analyzer2& AsAnalyzer2(Analyzer& analyzer) { return dynamic_cast<Analyzer2&>(analyzer); }

// The host's view of the settings dialog.
AnalyzerSettingInterfaceChannel* Picker(AnalyzerSettings& settings, const std::string& title) {
  for (AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    // The type test must come first, since it is what makes the static_cast below valid. Titles
    // must match exactly: the dialog says "Clock" where the registered channel label is "CLOCK".
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_CHANNEL &&
        title == control->GetTitle()) {
      return static_cast<AnalyzerSettingInterfaceChannel*>(control);
    }
  }
  ADD_FAILURE() << "no picker " << title;
  return nullptr;
}

// Keeps the order of GetInterfaces, because the default-settings test identifies each list by its
// position alone.
std::vector<AnalyzerSettingInterfaceNumberList*> NumberLists(AnalyzerSettings& settings) {
  std::vector<AnalyzerSettingInterfaceNumberList*> lists;
  for (AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_NUMBER_LIST) {
      lists.push_back(static_cast<AnalyzerSettingInterfaceNumberList*>(control));
    }
  }
  return lists;
}

Channel CaptureChannel(U32 index) { return Channel(CaptureData::DEVICE_ID, index); }

// Chooses the four lines in the dialog as a user does and applies them.
bool ChooseLines(Analyzer& analyzer, Channel mosi, Channel miso, Channel clock, Channel enable) {
  AnalyzerSettings& settings = *HostControl::GetSettings(analyzer);
  Picker(settings, "MOSI")->SetChannel(mosi);
  Picker(settings, "MISO")->SetChannel(miso);
  Picker(settings, "Clock")->SetChannel(clock);
  Picker(settings, "Enable")->SetChannel(enable);
  // The pickers above only hold the choice; this call passes all four to the settings together,
  // and its result tells whether they were accepted.
  return settings.SetSettingsFromInterfaces();
}

// Asks nm for the symbols the library defines in its dynamic table. If nm cannot be started the
// set is empty, which no comparison with the expected names accepts.
std::set<std::string> ExportedSymbols(const std::string& library) {
  std::set<std::string> symbols;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    // A line such as "0000000000001139 T CreateAnalyzer" yields its third field; a line with fewer
    // than three fields is skipped.
    if (fields >> address >> type >> name) symbols.insert(name);
  }
  // popen succeeds as soon as the shell starts, so a missing nm or an unreadable library shows up
  // only in this exit status.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

TEST(Plugin, ExportsItsThreeEntryPointsAndNothingElse) {
  const std::set<std::string> expected = {"GetAnalyzerName", "CreateAnalyzer", "DestroyAnalyzer"};
  // Comparing whole sets catches an extra exported symbol as well as a missing one.
  EXPECT_EQ(ExportedSymbols(TestPaths::PluginPath()), expected);
  const Plugin& plugin = LoadedPlugin();
  EXPECT_NE(plugin.get_analyzer_name, nullptr);
  EXPECT_NE(plugin.create_analyzer, nullptr);
  EXPECT_NE(plugin.destroy_analyzer, nullptr);
}

TEST(Plugin, NameIsTheSameConstantTextEverywhere) {
  const Plugin& plugin = LoadedPlugin();
  ASSERT_NE(plugin.get_analyzer_name, nullptr);
  const char* name = plugin.get_analyzer_name();
  EXPECT_STREQ(name, "Korvel Analyzer (1)");
  // This compares addresses, not text: the function must return the same string each time, not a
  // fresh copy.
  EXPECT_EQ(plugin.get_analyzer_name(), name);

  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  EXPECT_STREQ(analyzer->GetAnalyzerName(), "Korvel Analyzer (1)");
}

TEST(Plugin, DestroyingNothingDoesNothing) {
  const Plugin& plugin = LoadedPlugin();
  ASSERT_NE(plugin.destroy_analyzer, nullptr);
  // Called directly because a PluginAnalyzer holding null would never run its deleter. The test
  // passes if the call returns.
  plugin.destroy_analyzer(nullptr);
}

TEST(Plugin, NewAnalyzerRegistersDefaultSettingsWithFourUnusedChannels) {
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  AnalyzerSettings* settings = HostControl::GetSettings(*analyzer);
  ASSERT_NE(settings, nullptr);

  const std::vector<std::string> labels = {"MOSI", "MISO", "CLOCK", "ENABLE"};
  const auto& channels = settings->GetChannels();
  ASSERT_EQ(channels.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(channels[i].label, labels[i]);
    EXPECT_FALSE(channels[i].is_used);
    EXPECT_EQ(*channels[i].channel, NO_CHANNEL);
  }

  // Bit order, word length, clock polarity, clock phase, enable level.
  std::vector<double> selections;
  // By position this expects a word length of 8 and a clock phase of 1, with 0 for the other
  // three.
  for (const auto* list : NumberLists(*settings)) selections.push_back(list->GetNumber());
  EXPECT_EQ(selections, (std::vector<double>{0, 8, 0, 1, 0}));

  EXPECT_EQ(analyzer->GetMinimumSampleRateHz(), 10000u);
  EXPECT_FALSE(analyzer->NeedsRerun());
  // Results exist only after SetupResults, which nothing has called yet.
  EXPECT_EQ(HostControl::GetResults(*analyzer), nullptr);
}

TEST(Plugin, MinimumSampleRateIsTheSameUnderEverySetting) {
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  // Lines come first because the plug-in refuses settings without a data line, and every apply in
  // the loop below must succeed.
  ASSERT_TRUE(ChooseLines(*analyzer, CaptureChannel(0), CaptureChannel(1), CaptureChannel(2),
                          CaptureChannel(3)));
  AnalyzerSettings& settings = *HostControl::GetSettings(*analyzer);
  for (auto* list : NumberLists(settings)) {
    const double chosen_before = list->GetNumber();
    for (const auto& entry : list->GetEntries()) {
      SCOPED_TRACE(entry.label);
      list->SetNumber(entry.value);
      ASSERT_TRUE(settings.SetSettingsFromInterfaces());
      EXPECT_EQ(analyzer->GetMinimumSampleRateHz(), 10000u);
    }
    // Restoring the value lets each list vary alone against the defaults, so the rounds add up
    // over the lists instead of multiplying. The restored value is applied along with the next
    // list's first entry.
    list->SetNumber(chosen_before);
  }
}

// One choice of data lines and the bubble channels expected from it, in order, since the vectors
// are compared element by element.
struct BubbleCase {
  const char* name;
  Channel mosi;
  Channel miso;
  std::vector<Channel> bubbles;
};

// Leaving both data lines unassigned is not a case here, because the plug-in refuses that choice.
const BubbleCase BUBBLE_CASES[] = {
    {"both data lines",
     CaptureChannel(0),
     CaptureChannel(1),
     {CaptureChannel(0), CaptureChannel(1)}},
    {"MOSI only", CaptureChannel(0), NO_CHANNEL, {CaptureChannel(0)}},
    {"MISO only", NO_CHANNEL, CaptureChannel(1), {CaptureChannel(1)}},
};

// The lines chosen in the dialog are registered as used or not; every SetupResults replaces the
// results object and declares bubbles on the assigned data lines only, never on the clock or
// enable line.
TEST(Plugin, ChosenLinesAreRegisteredAndSetupResultsDeclaresBubblesOnTheDataLines) {
  for (const BubbleCase& c : BUBBLE_CASES) {
    SCOPED_TRACE(c.name);
    PluginAnalyzer analyzer = CreatePluginAnalyzer();
    ASSERT_NE(analyzer, nullptr);
    ASSERT_TRUE(ChooseLines(*analyzer, c.mosi, c.miso, CaptureChannel(2), CaptureChannel(3)));

    // An unassigned line is registered as not used, every other line as used.
    const auto& channels = HostControl::GetSettings(*analyzer)->GetChannels();
    ASSERT_EQ(channels.size(), 4u);
    // Indices follow the registration order: MOSI, MISO, clock, enable.
    EXPECT_EQ(channels[0].is_used, c.mosi != NO_CHANNEL);
    EXPECT_EQ(channels[1].is_used, c.miso != NO_CHANNEL);
    EXPECT_TRUE(channels[2].is_used);
    EXPECT_TRUE(channels[3].is_used);

    AsAnalyzer2(*analyzer).SetupResults();
    AnalyzerResults* first = HostControl::GetResults(*analyzer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(HostControl::GetBubbleChannels(*first), c.bubbles);

    AsAnalyzer2(*analyzer).SetupResults();
    AnalyzerResults* second = HostControl::GetResults(*analyzer);
    ASSERT_NE(second, nullptr);
    // From the second SetupResults on, the first pointer serves only as an address and is not
    // dereferenced. The check relies on the new object being allocated before the old one is
    // freed; otherwise the allocator could hand out the same address again.
    EXPECT_NE(second, first);
    EXPECT_EQ(HostControl::GetBubbleChannels(*second), c.bubbles);
  }
}

// A capture decoded through the loaded plug-in, and the analyzer destroyed while its worker
// still waits for more of the capture.
TEST(Plugin, DecodesACaptureAndIsDestroyedWhileItsWorkerWaits) {
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  // Only the lines are chosen below, so the default SpiFormat has to agree with the plug-in's
  // default mode and word length.
  CaptureBuilder bus(SpiFormat{});
  ASSERT_TRUE(ChooseLines(*analyzer, bus.MosiChannel(), bus.MisoChannel(), bus.ClockChannel(),
                          bus.EnableChannel()));
  bus.Transaction({{0x02, 0x00}, {0x00, 0x00}, {0x04, 0x00}}).Transaction({{0x06, 0x00}});

  ASSERT_TRUE(AnalyzeWholeCapture(AsAnalyzer2(*analyzer), bus.Finish()));
  AnalyzerResults& results = *HostControl::GetResults(*analyzer);
  EXPECT_EQ(CommittedFrames(results), bus.ExpectedFrames());
  EXPECT_EQ(HostControl::GetMarkers(results, bus.ClockChannel()), bus.ExpectedMarkers());
  // The worker must still be running after the whole capture is decoded, or the reset below would
  // not exercise destruction during a wait.
  EXPECT_TRUE(HostControl::IsAnalysisRunning(*analyzer));
  // Destroys the analyzer while the bus is still alive; left to the end of the scope, the bus,
  // declared later, would go first.
  analyzer.reset();
}

}  // namespace
