// The korvel program as a user runs it: the built binary on real capture files, its outputs
// compared with the golden files beside the inputs, its refusals and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A running korvel: standard input, output and error on pipes, both outputs collected by a
// thread so that neither pipe can fill up and stall the program.
class Program {
 public:
  explicit Program(const std::vector<std::string>& arguments, const std::string& directory = "") {
    int input[2];
    int output[2];
    int error[2];
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(error, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> words = {TestPaths::ProgramPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    close(error[1]);
    input_fd = input[1];
    collector = std::thread([this, out = output[0], err = error[0]] { Collect(out, err); });
  }

  ~Program() {
    CloseInput();
    if (collector.joinable()) Finish();
  }

  void Write(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t count = write(input_fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(count, 0);
      done += static_cast<std::size_t>(count);
    }
  }

  void CloseInput() {
    if (input_fd >= 0) close(input_fd);
    input_fd = -1;
  }

  void Interrupt() { kill(pid, SIGINT); }

  // Waits for the program to end, by default after closing its standard input; with
  // `keep_input_open` the input stays open until it has ended on its own.
  RunResult Finish(bool keep_input_open = false) {
    if (!keep_input_open) CloseInput();
    collector.join();
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                           : 128 + WTERMSIG(wait_status);
    CloseInput();
    return result;
  }

 private:
  void Collect(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* targets[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
      poll(fds, 2, -1);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
        if (count > 0) {
          targets[i]->append(buffer, static_cast<std::size_t>(count));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }

  pid_t pid = -1;
  int input_fd = -1;
  std::thread collector;
  RunResult result;
};

RunResult RunKorvel(const std::vector<std::string>& arguments, const std::string& directory = "") {
  return Program(arguments, directory).Finish();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

fs::path Captures() { return fs::path(TestPaths::SharedDir()) / "captures"; }
fs::path Golden() { return fs::path(TestPaths::SourceDir()) / "tests" / "golden" / "program"; }
fs::path Example() {
  return fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.vcd";
}

// A scratch folder of this test's own, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() /
           ("korvel_program_test_" + std::to_string(getpid()) + "_" + test->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder() { fs::remove_all(path); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path path;
};

// The channels and modes of the shared captures, as their README gives them.
struct CaptureCase {
  const char* name;
  const char* stem;
  std::vector<std::string> flags;
};

const CaptureCase CAPTURES[] = {
    {"ST25R3916 ISO15693 UID read",
     "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V",
     {"--clock", "0_CLK", "--mosi", "2_MOSI", "--miso", "1_MISO", "--enable", "3_CS#"}},
    {"CC1101 read and write",
     "cc1101-read-write",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS", "--cpha", "0"}},
    {"mode 1, CS falling",
     "spi_0x5a6b_cpol0_cpha1_trigger_cs_falling_ok",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS#"}},
    {"mode 1, starts inside a word",
     "spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS#"}},
    {"mode 1, LSB first",
     "spi_0x5a6b7c8d9e_cpol0_cpha1_trigger_cs_falling_lsbfirst_ok",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS#", "--bit-order",
      "lsb"}},
    {"ADXL345 registers, lines by index",
     "adxl345_registers",
     {"--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3", "--cpol", "1", "--cpha",
      "1"}},
    {"ENC28J60 init and ping",
     "enc28j60-init-and-ping",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS", "--cpha", "0"}},
};

std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// ---------------------------------------------------------------------------------------------
// Golden outputs.

TEST(ProgramDecode, BundledCaptureGivesItsExpectedListing) {
  const RunResult run = RunKorvel({"decode", Example().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const fs::path expected =
      fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.txt";
  EXPECT_EQ(run.out, ReadFile(expected));
}

TEST(ProgramDecode, RealCapturesGiveTheirGoldenExport) {
  for (const CaptureCase& c : CAPTURES) {
    SCOPED_TRACE(c.name);
    const fs::path capture = Captures() / (std::string(c.stem) + ".vcd");
    const RunResult run = RunKorvel(Concat({"--quiet", "decode", capture.string()}, c.flags));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(Golden() / (std::string(c.stem) + ".txt")));
  }
}

// Other views of the same decoding: the frame list that the export becomes without a MISO line,
// the frame table, the bubbles, and the numbers in another base.
struct ViewCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* golden;
};

TEST(ProgramDecode, OtherViewsGiveTheirGoldenOutput) {
  const std::string cc1101 = (Captures() / "cc1101-read-write.vcd").string();
  const std::string incomplete =
      (Captures() / "spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete.vcd").string();
  const ViewCase cases[] = {
      {"frame list without MISO",
       {"decode", cc1101, "--clock", "CLK", "--mosi", "MOSI", "--miso", "none", "--enable", "CS",
        "--cpha", "0"},
       "cc1101-read-write.mosi-only.csv"},
      {"frame list in decimal",
       {"decode", cc1101, "--clock", "CLK", "--mosi", "MOSI", "--miso", "none", "--enable", "CS",
        "--cpha", "0", "--base", "dec"},
       "cc1101-read-write.mosi-only.dec.csv"},
      {"frame table",
       {"decode", incomplete, "--frames"},
       "spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete.frames.txt"},
      {"bubbles",
       {"decode", cc1101, "--bubbles", "--cpha", "0"},
       "cc1101-read-write.bubbles.txt"},
      {"bubbles in binary",
       {"decode", incomplete, "--bubbles", "--base", "bin"},
       "spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete.bubbles.bin.txt"},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvel(Concat({"--quiet"}, c.arguments));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(Golden() / c.golden));
  }
}

TEST(ProgramDecode, VcdAndSigrokSessionGiveTheSameFrames) {
  for (const CaptureCase& c : CAPTURES) {
    SCOPED_TRACE(c.name);
    const auto frames = [&](const char* extension) {
      const fs::path capture = Captures() / (std::string(c.stem) + extension);
      return RunKorvel(Concat({"--quiet", "decode", capture.string(), "--frames"}, c.flags));
    };
    const RunResult vcd = frames(".vcd");
    const RunResult session = frames(".sr");
    EXPECT_EQ(vcd.status, 0) << vcd.err;
    EXPECT_EQ(session.status, 0) << session.err;
    EXPECT_EQ(vcd.out, session.out);
  }
}

// Without channel options the lines are found by their names, and the mapping is told.
struct MappingCase {
  const char* name;
  fs::path capture;
  std::vector<std::string> mode;
  const char* mapping;
  std::vector<std::string> explicit_lines;
};

TEST(ProgramDecode, LinesAreFoundByTheirConventionalNames) {
  const MappingCase cases[] = {
      {"bundled capture", Example(), {},
       "korvel: lines: clock = \"CLK\" (line 0), MOSI = \"MOSI\" (line 1), MISO = \"MISO\" "
       "(line 2), enable = \"CS\" (line 3)\n",
       {"--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3"}},
      {"numbered prefixes and an active-low mark",
       Captures() / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd", {},
       "korvel: lines: clock = \"0_CLK\" (line 0), MOSI = \"2_MOSI\" (line 2), MISO = \"1_MISO\" "
       "(line 1), enable = \"3_CS#\" (line 3)\n",
       {"--clock", "0", "--mosi", "2", "--miso", "1", "--enable", "3"}},
      {"other lines beside the bus", Captures() / "cc1101-read-write.vcd", {"--cpha", "0"},
       "korvel: lines: clock = \"CLK\" (line 1), MOSI = \"MOSI\" (line 0), MISO = \"MISO\" "
       "(line 2), enable = \"CS\" (line 5)\n",
       {"--clock", "1", "--mosi", "0", "--miso", "2", "--enable", "5"}},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult by_name = RunKorvel(Concat({"decode", c.capture.string()}, c.mode));
    const RunResult by_index =
        RunKorvel(Concat(Concat({"decode", c.capture.string()}, c.mode), c.explicit_lines));
    EXPECT_EQ(by_name.status, 0);
    EXPECT_EQ(by_name.err, c.mapping);
    EXPECT_EQ(by_name.out, by_index.out);
  }
}

// ---------------------------------------------------------------------------------------------
// Simulation and standard input.

// Simulated transactions count up: MOSI 0, 1, 2 and MISO one more, then 4, 5, 6 (the fourth
// word is clocked after the enable line was released), wrapped to the word length.
struct SimulationCase {
  const char* name;
  std::vector<std::string> settings;
  unsigned bits;
  bool has_enable;
  bool has_miso;
};

std::string Hex(unsigned long long value, unsigned bits) {
  const unsigned long long mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string digits;
  for (unsigned shift = 0; shift < bits; shift += 4) digits.insert(digits.begin(), DIGITS[((value & mask) >> shift) & 0xF]);
  return "0x" + digits;
}

std::vector<std::string> FrameTexts(const std::string& table) {
  std::vector<std::string> texts;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) texts.push_back(line.substr(line.rfind('\t') + 1));
  return texts;
}

TEST(ProgramSimulate, DecodesBackToTheCountingPattern) {
  const SimulationCase cases[] = {
      {"defaults", {}, 8, true, true},
      {"12 bits, LSB first", {"--bits", "12", "--bit-order", "lsb"}, 12, true, true},
      {"CPOL 1, CPHA 0, enable active high",
       {"--cpol", "1", "--cpha", "0", "--enable-active", "high"}, 8, true, true},
      {"no enable line", {"--enable", "none"}, 8, false, true},
      {"no MISO line", {"--miso", "none"}, 8, true, false},
  };
  ScratchFolder folder;
  for (const SimulationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (folder.path / "simulated.vcd").string();
    const RunResult simulate =
        RunKorvel(Concat({"simulate", "--samples", "40000", "-o", file}, c.settings));
    ASSERT_EQ(simulate.status, 0) << simulate.err;
    // The file carries the settings' line indices, so the same options decode it.
    const RunResult decode = RunKorvel(Concat({"--quiet", "decode", file, "--frames"}, c.settings));
    ASSERT_EQ(decode.status, 0) << decode.err;
    const std::vector<std::string> texts = FrameTexts(decode.out);
    EXPECT_GT(texts.size(), 100u);
    std::size_t mismatches = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const unsigned long long value = c.has_enable ? 4 * (k / 3) + k % 3 : k;
      std::string expected = "MOSI: " + Hex(value, c.bits);
      if (c.has_miso) expected += ";  MISO: " + Hex(value + 1, c.bits);
      if (texts[k] != expected && mismatches++ < 3) ADD_FAILURE() << k << ": " << texts[k];
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(ProgramSimulate, SigrokReadsTheSimulatedFileToTheSameWords) {
  ScratchFolder folder;
  const std::string file = (folder.path / "simulated.vcd").string();
  ASSERT_EQ(RunKorvel({"simulate", "--samples", "20000", "-o", file}).status, 0);
  const RunResult sigrok = [&] {
    RunResult result;
    const std::string command = "sigrok-cli -i '" + file +
                                "' -P spi:clk=CLK:mosi=MOSI:miso=MISO:cs=CS:cpol=0:cpha=1 "
                                "-A spi=mosi-data 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      result.out.append(buffer, count);
    }
    result.status = pclose(pipe);
    return result;
  }();
  if (sigrok.status != 0) GTEST_SKIP() << "sigrok-cli is not usable here: " << sigrok.out;
  const RunResult korvel = RunKorvel({"--quiet", "decode", file, "--frames"});
  std::string words;
  for (const std::string& text : FrameTexts(korvel.out)) {
    words += "spi-1: " + text.substr(std::string("MOSI: 0x").size(), 2) + "\n";
  }
  EXPECT_EQ(sigrok.out, words);
}

TEST(ProgramDecode, StandardInputFromASlowWriterGivesTheFileDecoding) {
  const std::string vcd = ReadFile(Example());
  Program program({"decode", "-"});
  // Pieces that end anywhere, even inside a time stamp, with pauses between them.
  const std::size_t piece = 997;
  for (std::size_t at = 0; at < vcd.size(); at += piece) {
    program.Write(vcd.substr(at, piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const RunResult live = program.Finish();
  const RunResult file = RunKorvel({"decode", Example().string()});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(live.out, file.out);
}

// ---------------------------------------------------------------------------------------------
// Settings.

TEST(ProgramSettings, StringStandsForTheOptionsItWasMadeFrom) {
  const CaptureCase& adxl = CAPTURES[5];
  const std::string capture = (Captures() / (std::string(adxl.stem) + ".vcd")).string();
  const RunResult settings = RunKorvel(Concat({"settings", capture}, adxl.flags));
  ASSERT_EQ(settings.status, 0) << settings.err;
  EXPECT_EQ(settings.out, ReadFile(Golden() / "adxl345_registers.settings.txt"));
  // Indices need no capture.
  EXPECT_EQ(RunKorvel(Concat({"settings"}, adxl.flags)).out, settings.out);

  ScratchFolder folder;
  WriteFile(folder.path / "adxl.settings", settings.out);
  const std::string text = settings.out.substr(0, settings.out.size() - 1);
  const RunResult with_flags = RunKorvel(Concat({"--quiet", "decode", capture}, adxl.flags));
  const RunResult from_string = RunKorvel({"--quiet", "decode", capture, "--settings", text});
  const RunResult from_file = RunKorvel(
      {"--quiet", "decode", capture, "--settings-file", (folder.path / "adxl.settings").string()});
  EXPECT_EQ(from_string.status, 0) << from_string.err;
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_string.out, with_flags.out);
  EXPECT_EQ(from_file.out, with_flags.out);
}

TEST(ProgramInfo, ShowsThePluginsControlsAndExport) {
  const RunResult info = RunKorvel({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  // The library's own path is the one line that depends on where the build is.
  std::istringstream lines(info.out);
  std::string shown;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("plug-in library: ", 0) != 0) shown += line + "\n";
  }
  EXPECT_EQ(shown, ReadFile(Golden() / "info.txt"));
}

// Refusals: each names what is wrong and ends the program with its status, writing nothing.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* message;  // the whole of standard error
};

TEST(ProgramSettings, RefusalsExplainThemselvesAndEndWithTheirStatus) {
  ScratchFolder folder;
  WriteFile(folder.path / "two_clocks.vcd",
            "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" SCK $end\n"
            "$var wire 1 # MOSI $end\n$enddefinitions $end\n#0 0! 0\" 0#\n#1 1!\n#2 0!\n");
  const std::string example = Example().string();
  const std::string adxl = (Captures() / "adxl345_registers.vcd").string();
  const std::string settings_of_eight_lines =
      RunKorvel({"settings", "--clock", "7", "--mosi", "1"}).out;
  const RefusalCase cases[] = {
      // The plug-in's own validation.
      {"same line twice",
       {"decode", example, "--mosi", "MOSI", "--miso", "MOSI"},
       2,
       "korvel: the plug-in refused the settings: Please select different channels for each "
       "input.\n"},
      {"no data line",
       {"decode", example, "--mosi", "none", "--miso", "none"},
       2,
       "korvel: the plug-in refused the settings: Please select at least one input for either "
       "MISO or MOSI.\n"},
      {"foreign settings string",
       {"decode", example, "--settings", "s5:other i1"},
       2,
       "korvel: the plug-in refused the settings string: SaleaeKorvelAnalyzer: Provided with a "
       "settings string that doesn't belong to us;\n"},
      // Values that no entry of the plug-in's lists offers.
      {"word length beyond the list",
       {"decode", example, "--bits", "65"},
       2,
       "korvel: --bits 65: the plug-in offers no such choice; choose 1 to 64\n"},
      {"clock polarity 2",
       {"decode", example, "--cpol", "2"},
       2,
       "korvel: --cpol 2: the plug-in offers no such choice; choose 0 (Clock is Low when "
       "inactive (CPOL = 0)), 1 (Clock is High when inactive (CPOL = 1))\n"},
      {"bit order by another name",
       {"decode", example, "--bit-order", "big"},
       2,
       "korvel: --bit-order big: the plug-in offers no such choice; choose msb (Most "
       "Significant Bit First (Standard)), lsb (Least Significant Bit First)\n"},
      {"enable level by another name",
       {"decode", example, "--enable-active", "0"},
       2,
       "korvel: --enable-active 0: the plug-in offers no such choice; choose low (Enable line "
       "is Active Low (Standard)), high (Enable line is Active High)\n"},
      // Lines.
      {"no clock",
       {"decode", example, "--clock", "none"},
       2,
       "korvel: --clock none: the plug-in's Clock control needs a line\n"},
      {"unknown line name",
       {"decode", example, "--mosi", "SDA"},
       2,
       "korvel: --mosi SDA: the capture has no line of this name; its lines: 0 \"CLK\", 1 "
       "\"MOSI\", 2 \"MISO\", 3 \"CS\"\n"},
      {"line index beyond the capture",
       {"decode", example, "--miso", "4"},
       2,
       "korvel: --miso 4: the capture has no line 4; its lines: 0 \"CLK\", 1 \"MOSI\", 2 "
       "\"MISO\", 3 \"CS\"\n"},
      {"settings string for a larger capture",
       {"decode", example, "--settings",
        settings_of_eight_lines.substr(0, settings_of_eight_lines.size() - 1)},
       2,
       ""},
      {"no clock by name",
       {"decode", adxl},
       2,
       "korvel: no line of the capture is named like an SPI clock (CLK, SCK, SCLK); its lines: "
       "0 \"0\", 1 \"1\", 2 \"2\", 3 \"3\"; choose the lines with --clock, --mosi, --miso and "
       "--enable\n"},
      {"two clocks by name",
       {"decode", (folder.path / "two_clocks.vcd").string()},
       2,
       "korvel: cannot tell which line is the clock: \"CLK\" (line 0) and \"SCK\" (line 1) both "
       "fit; choose one with --clock\n"},
      {"line name without a capture",
       {"settings", "--clock", "CLK"},
       2,
       "korvel: --clock CLK: a line name needs a capture to look it up in; give the line's "
       "index instead\n"},
      // The capture against the plug-in.
      {"sample rate below the minimum",
       {"decode", example, "--sample-rate", "9999"},
       3,
       ""},
      // The command line itself.
      {"unknown option", {"decode", example, "--colour"}, 2, ""},
      {"no capture", {"decode"}, 2, ""},
      {"no command", {}, 2, ""},
      {"base that does not exist", {"decode", example, "--base", "oct"}, 2, ""},
      {"frames and bubbles at once", {"decode", example, "--frames", "--bubbles"}, 2, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = folder.path / "out.txt";
    const RunResult run = RunKorvel(Concat(Concat({"--quiet"}, c.arguments),
                                     c.arguments.empty() || c.arguments[0] == "settings"
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{"-o", output.string()}));
    EXPECT_EQ(run.status, c.status);
    if (*c.message != '\0') {
      EXPECT_EQ(run.err, c.message);
    }
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"two_clocks.vcd"});
}

TEST(ProgramSettings, SampleRateBelowTheMinimumNamesBothRates) {
  const RunResult run = RunKorvel({"decode", Example().string(), "--sample-rate", "9999"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("9999 Hz"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("10000 Hz"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------------------
// Bad input, failures and interruptions.

struct MalformedCase {
  const char* name;
  const char* file;
};

TEST(ProgramDecode, MalformedCapturesGiveOneLineAndStatus3) {
  const MalformedCase cases[] = {
      {"empty file", "empty.vcd"},
      {"header cut short", "truncated_header.vcd"},
      {"unknown identifier", "unknown_identifier.vcd"},
      {"time going backwards", "time_backwards.vcd"},
      {"bad timescale", "bad_timescale.vcd"},
      {"binary garbage named .vcd", "garbage.vcd"},
      {"binary garbage of no known kind", "garbage.bin"},
      {"CSV row with too few columns", "short_row.csv"},
  };
  const fs::path folder = Golden() / "malformed";
  ScratchFolder scratch;
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Run beside the file so that the message names it as the user did.
    const fs::path output = scratch.path / "listing.txt";
    const RunResult run = RunKorvel({"decode", c.file, "-o", output.string()}, folder.string());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, ReadFile(folder / (std::string(c.file) + ".err")));
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_TRUE(scratch.Entries().empty());
}

TEST(ProgramDecode, PluginLibraryThatIsMissingOrIncompleteIsAClearError) {
  const std::string sdk = (fs::path(TestPaths::PluginPath()).parent_path() / "libkorvel_host.so").string();
  const struct {
    const char* name;
    std::string library;
    std::string message_start;
  } cases[] = {
      {"missing", "/nonexistent", "korvel: cannot load the plug-in library /nonexistent: "},
      {"without entry points", sdk,
       "korvel: the plug-in library " + sdk + " lacks the entry point GetAnalyzerName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvel({"--plugin", c.library, "decode", Example().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.message_start, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(ProgramDecode, OutputFileHoldsTheWholeExportOrNothing) {
  ScratchFolder folder;
  const fs::path output = folder.path / "listing.txt";
  const RunResult written = RunKorvel({"decode", Example().string(), "-o", output.string()});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(ReadFile(output), RunKorvel({"decode", Example().string()}).out);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"listing.txt"});

  // A device that refuses every byte: the error is told, with status 1.
  const RunResult full = RunKorvel({"--quiet", "decode", Example().string(), "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
}

TEST(ProgramDecode, InterruptWhileReadingLeavesNoOutput) {
  ScratchFolder folder;
  const fs::path output = folder.path / "listing.txt";
  Program program({"decode", "-", "-o", output.string()});
  const std::string vcd = ReadFile(Example());
  program.Write(vcd.substr(0, vcd.size() / 2));
  // The program now waits for the rest of the capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  program.Interrupt();
  // The rest never comes: the interrupt alone ends the program.
  const RunResult run = program.Finish(true);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(ProgramDecode, InterruptDuringTheExportKeepsWhatWasWritten) {
  ScratchFolder folder;
  const fs::path capture = folder.path / "long.vcd";
  const std::string generator =
      (fs::path(TestPaths::SourceDir()) / "examples" / "make_sample_capture.py").string();
  const std::string command = "python3 '" + generator + "' --words 400000 -o '" +
                              capture.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const fs::path output = folder.path / "listing.txt";
  Program program({"--quiet", "decode", capture.string(), "-o", output.string()});
  // The export has begun once its temporary file beside the output holds text.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool exporting = false;
  while (!exporting && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(folder.path)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".listing.txt.korvel-", 0) == 0 && fs::file_size(entry.path()) > 0) {
        exporting = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(exporting);
  program.Interrupt();
  const RunResult run = program.Finish();
  EXPECT_EQ(run.status, 130) << run.err;
  const std::string kept = ReadFile(output);
  // What was written is the start of the listing, up to a whole line.
  const std::string first_round = ReadFile(
      fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.txt");
  ASSERT_GT(kept.size(), first_round.size());
  EXPECT_EQ(kept.substr(0, first_round.size()), first_round);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(folder.Entries().size(), 2u);
}

}  // namespace
