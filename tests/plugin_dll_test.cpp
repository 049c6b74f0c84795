// The built KorvelAnalyzer.dll as a Windows host sees it: loaded with LoadLibraryW, its three
// entry points found with GetProcAddress, and an analysis run through them whose export is the
// same listing, byte for byte, as the one the Linux build writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/control.h"
#include "readers/capture_source.h"
#include "sdk/analyzer.h"
#include "sdk/setting_interfaces.h"
#include "sdk/settings.h"
#include "support/capture_builder.h"
#include "support/paths.h"

namespace {

using GetAnalyzerNameFunction = const char* (*)();
using CreateAnalyzerFunction = Analyzer* (*)();
using DestroyAnalyzerFunction = void (*)(Analyzer*);

// GetProcAddress answers a generic function pointer; the entry point's own type is known here.
template <typename Function>
Function EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The test program's own folder, where the build puts the DLLs beside it (as a host keeps the
// SDK's DLL beside itself).
std::filesystem::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

struct Plugin {
  HMODULE module = nullptr;
  GetAnalyzerNameFunction get_analyzer_name = nullptr;
  CreateAnalyzerFunction create_analyzer = nullptr;
  DestroyAnalyzerFunction destroy_analyzer = nullptr;
};

// Loaded once by its full path and kept for the whole program, as a host keeps its plug-ins.
const Plugin& LoadedPlugin() {
  static const Plugin plugin = [] {
    Plugin p;
    const std::filesystem::path dll =
        ProgramFolder() / std::filesystem::path(TestPaths::PluginPath()).filename();
    p.module = LoadLibraryW(dll.wstring().c_str());
    if (p.module == nullptr) {
      ADD_FAILURE() << "LoadLibraryW " << dll.string() << " failed with error " << GetLastError();
      return p;
    }
    p.get_analyzer_name = EntryPoint<GetAnalyzerNameFunction>(p.module, "GetAnalyzerName");
    p.create_analyzer = EntryPoint<CreateAnalyzerFunction>(p.module, "CreateAnalyzer");
    p.destroy_analyzer = EntryPoint<DestroyAnalyzerFunction>(p.module, "DestroyAnalyzer");
    return p;
  }();
  return plugin;
}

struct AnalyzerDeleter {
  void operator()(Analyzer* analyzer) const { LoadedPlugin().destroy_analyzer(analyzer); }
};
using PluginAnalyzer = std::unique_ptr<Analyzer, AnalyzerDeleter>;

PluginAnalyzer CreatePluginAnalyzer() {
  const Plugin& plugin = LoadedPlugin();
  if (plugin.create_analyzer == nullptr) return nullptr;
  return PluginAnalyzer(plugin.create_analyzer());
}

Analyzer2& AsAnalyzer2(Analyzer& analyzer) { return dynamic_cast<Analyzer2&>(analyzer); }

AnalyzerSettingInterfaceChannel* Picker(AnalyzerSettings& settings, const std::string& title) {
  for (AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_CHANNEL &&
        title == control->GetTitle()) {
      return static_cast<AnalyzerSettingInterfaceChannel*>(control);
    }
  }
  ADD_FAILURE() << "no picker " << title;
  return nullptr;
}

// Chooses the bus's four lines in the dialog as a user does and applies them; the other
// settings keep their defaults, the bus's format.
bool ChooseLines(Analyzer& analyzer, const CaptureBuilder& bus) {
  AnalyzerSettings& settings = *HostControl::GetSettings(analyzer);
  Picker(settings, "MOSI")->SetChannel(bus.MosiChannel());
  Picker(settings, "MISO")->SetChannel(bus.MisoChannel());
  Picker(settings, "Clock")->SetChannel(bus.ClockChannel());
  Picker(settings, "Enable")->SetChannel(bus.EnableChannel());
  return settings.SetSettingsFromInterfaces();
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(PluginDll, FindsItsThreeEntryPoints) {
  const Plugin& plugin = LoadedPlugin();
  ASSERT_NE(plugin.module, nullptr);
  EXPECT_NE(plugin.get_analyzer_name, nullptr);
  EXPECT_NE(plugin.create_analyzer, nullptr);
  EXPECT_NE(plugin.destroy_analyzer, nullptr);
  // The analyzer's classes stay inside the DLL.
  EXPECT_EQ(GetProcAddress(plugin.module, "KorvelAnalyzer"), nullptr);
}

TEST(PluginDll, NameIsTheSameConstantTextEverywhere) {
  const Plugin& plugin = LoadedPlugin();
  ASSERT_NE(plugin.get_analyzer_name, nullptr);
  const char* name = plugin.get_analyzer_name();
  EXPECT_STREQ(name, "Korvel Analyzer (1)");
  EXPECT_EQ(plugin.get_analyzer_name(), name);

  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  EXPECT_STREQ(analyzer->GetAnalyzerName(), "Korvel Analyzer (1)");
}

TEST(PluginDll, DestroyingNothingDoesNothing) {
  const Plugin& plugin = LoadedPlugin();
  ASSERT_NE(plugin.destroy_analyzer, nullptr);
  plugin.destroy_analyzer(nullptr);
}

// The bus of the captured-bus listing (export_test): commands, reads and writes, and a
// transaction skipped for a clock away from idle. Decoded by the loaded DLL, its export is the
// golden listing that the Linux build's export is held to, line endings included.
TEST(PluginDll, ExportOfACapturedBusIsTheGoldenListing) {
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  CaptureBuilder bus(SpiFormat{});
  ASSERT_TRUE(ChooseLines(*analyzer, bus));
  bus.Transaction({{0x8F, 0x00}});
  bus.Transaction({{0x41, 0x00}, {0x00, 0x02}});
  bus.Transaction({{0x83, 0x00}}, TransactionShape{.clock_not_idle = true});
  bus.Transaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}});
  bus.Transaction({{0x83, 0x00}, {0x0F, 0x00}, {0x40, 0x00}, {0x9B, 0x00}});
  bus.Transaction({{0x7F, 0x00}, {0x00, 0x12}, {0x00, 0x34}});

  ASSERT_TRUE(AnalyzeWholeCapture(AsAnalyzer2(*analyzer), bus.Finish()));
  AnalyzerResults& results = *HostControl::GetResults(*analyzer);
  const std::string path = TestPaths::BinaryDir() + "/plugin_dll_test_captured_bus.txt";
  results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
  HostControl::StopAnalysis(*analyzer);

  const std::string golden = ReadFile(std::filesystem::path(TestPaths::SourceDir()) /
                                      "tests/golden/listing_captured_bus.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(path), golden);
}

// The bundled capture, read by the capture readers built for Windows and decoded by the loaded
// DLL with its lines chosen by name: its export is the listing that `korvel decode` writes of it
// on Linux (examples/trf7970a_iso15693_inventory.txt), byte for byte.
TEST(PluginDll, ExportOfTheBundledCaptureIsItsLinuxListing) {
  const std::filesystem::path examples = std::filesystem::path(TestPaths::SourceDir()) / "examples";
  const std::unique_ptr<CaptureSource> source = CaptureSource::Open(
      CaptureInput::File((examples / "trf7970a_iso15693_inventory.vcd").string()),
      CaptureReadOptions{});
  const std::shared_ptr<CaptureData> capture = source->GetCapture();
  const auto line = [&capture](const std::string& name) {
    for (U32 i = 0; i < capture->GetLineCount(); ++i) {
      if (capture->GetLineName(i) == name) return capture->GetChannel(i);
    }
    ADD_FAILURE() << "no line " << name;
    return NO_CHANNEL;
  };
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  AnalyzerSettings& settings = *HostControl::GetSettings(*analyzer);
  Picker(settings, "MOSI")->SetChannel(line("MOSI"));
  Picker(settings, "MISO")->SetChannel(line("MISO"));
  Picker(settings, "Clock")->SetChannel(line("CLK"));
  Picker(settings, "Enable")->SetChannel(line("CS"));
  ASSERT_TRUE(settings.SetSettingsFromInterfaces());

  ASSERT_TRUE(AnalyzeWholeCapture(AsAnalyzer2(*analyzer), capture));
  AnalyzerResults& results = *HostControl::GetResults(*analyzer);
  const std::string path = TestPaths::BinaryDir() + "/plugin_dll_test_bundled_capture.txt";
  results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
  HostControl::StopAnalysis(*analyzer);

  const std::string linux_listing = ReadFile(examples / "trf7970a_iso15693_inventory.txt");
  ASSERT_FALSE(linux_listing.empty());
  EXPECT_EQ(ReadFile(path), linux_listing);
}

// The analyzer destroyed through the DLL while its worker thread still waits for more of the
// capture: the worker is stopped and joined inside the DLL.
TEST(PluginDll, IsDestroyedWhileItsWorkerWaits) {
  PluginAnalyzer analyzer = CreatePluginAnalyzer();
  ASSERT_NE(analyzer, nullptr);
  CaptureBuilder bus(SpiFormat{});
  ASSERT_TRUE(ChooseLines(*analyzer, bus));
  bus.Transaction({{0x02, 0x00}, {0x00, 0x00}, {0x04, 0x00}}).Transaction({{0x06, 0x00}});

  ASSERT_TRUE(AnalyzeWholeCapture(AsAnalyzer2(*analyzer), bus.Finish()));
  EXPECT_EQ(CommittedFrames(*HostControl::GetResults(*analyzer)), bus.ExpectedFrames());
  EXPECT_TRUE(HostControl::IsAnalysisRunning(*analyzer));
  analyzer.reset();
}

}  // namespace
