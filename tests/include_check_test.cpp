// The include check (scripts/check-includes) over a copy of the sources with one include added:
// an include against the order of the rooms fails the check and names the file, one along it
// passes, so that a new circle between the rooms fails the build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

struct IncludeCase {
  const char* name;
  const char* file;      // the source that gets the include; null for the tree as it is
  const char* included;  // as the source would spell it
  bool passes;
};

const IncludeCase INCLUDE_CASES[] = {
    {"the tree as it is", nullptr, nullptr, true},
    // The program's rooms: commands on analysis, on detect and cli, on settings and output.
    {"detect on the session, the old circle through --detect",
     "korvel/detect/settings_detector.cpp", "analysis/session.h", false},
    {"the session on a command", "korvel/analysis/session.cpp", "commands/command.h", false},
    {"cli on detect", "korvel/cli/settings_flags.cpp", "detect/settings_detector.h", false},
    {"detect on cli", "korvel/detect/line_survey.cpp", "cli/settings_flags.h", false},
    {"settings on cli", "korvel/settings/plugin_settings.cpp", "cli/settings_flags.h", false},
    {"output on the session", "korvel/output/vcd_writer.cpp", "analysis/session.h", false},
    {"the program's plumbing on a command", "korvel/progress.cpp", "commands/command.h", false},
    {"a command on the summary", "korvel/commands/view.cpp", "analysis/summary.h", true},
    {"the session on detection", "korvel/analysis/summary.cpp", "detect/line_survey.h", true},
    {"detect on settings", "korvel/detect/line_survey.cpp", "settings/settings_request.h", true},
    {"cli on output", "korvel/cli/suggest.cpp", "output/output_file.h", true},
    {"the program's records on the session", "korvel/records/operations.cpp", "analysis/session.h",
     false},
    {"the view on the program's records", "korvel/output/view_writer.cpp", "records/operations.h",
     true},
    // The plug-in's parts: the analyzer on the results, on the radio model and the chip's tables.
    {"an include the part may use", "plugin/analyzer/capture.cpp",
     "results/korvel_analyzer_results.h", true},
    {"radio on results, which include radio: a circle", "plugin/radio/crc.cpp",
     "results/korvel_analyzer_results.h", false},
    {"the chip's tables on the radio model above them", "plugin/trf7970a/transaction_decoder.cpp",
     "radio/spi_operation.h", false},
    {"results on the analyzer above them", "plugin/results/listing_walk.cpp",
     "analyzer/korvel_analyzer.h", false},
    {"the listing walk on the radio's operation, which it fills", "plugin/results/listing_walk.cpp",
     "radio/spi_operation.h", true},
    {"the radio's operation on the listing walk that fills it: a circle",
     "plugin/radio/include/radio/spi_operation.h", "results/listing_walk.h", false},
    {"the radio's tables on the chip's register map", "plugin/radio/chip_state.cpp",
     "trf7970a/register_map.h", true},
    {"settings on the simulation above them", "plugin/settings/settings_archive.cpp",
     "simulation/korvel_simulation_data_generator.h", false},
    // The layers under the program.
    {"the plug-in on the host", "plugin/analyzer/entry_points.cpp", "host/control.h", false},
    {"the SDK on the host", "sdk/src/analyzer.cpp", "host/control.h", false},
    {"the readers on the program", "korvel/readers/src/csv_reader.cpp", "progress.h", false},
};

struct CheckResult {
  int status = -1;
  std::string output;
};

CheckResult RunCheck(const fs::path& root) {
  const std::string command =
      "'" + TestPaths::SourceDir() + "/scripts/check-includes' '" + root.string() + "' 2>&1";
  CheckResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class IncludeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("korvel_include_check_test_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* folder : {"sdk", "host", "plugin", "korvel"}) {
      fs::copy(fs::path(TestPaths::SourceDir()) / folder, root / folder,
               fs::copy_options::recursive);
    }
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(IncludeCheckTest, EachRoomIncludesOnlyTheRoomsBelowIt) {
  for (const IncludeCase& c : INCLUDE_CASES) {
    SCOPED_TRACE(c.name);
    std::string original;
    if (c.file != nullptr) {
      const fs::path file = root / c.file;
      ASSERT_TRUE(fs::is_regular_file(file)) << file;
      std::ifstream in(file, std::ios::binary);
      original.assign(std::istreambuf_iterator<char>(in), {});
      std::ofstream(file, std::ios::binary) << original << "#include \"" << c.included << "\"\n";
    }
    const CheckResult result = RunCheck(root);
    if (c.file != nullptr) std::ofstream(root / c.file, std::ios::binary) << original;
    EXPECT_EQ(result.status == 0, c.passes) << result.output;
    if (!c.passes) {
      EXPECT_NE(result.output.find(std::string(c.file) + ": includes \"" + c.included + "\""),
                std::string::npos)
          << result.output;
    }
  }
}

}  // namespace
