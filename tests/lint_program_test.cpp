// korvel lint as a user runs it: the built binary over small hand-made captures of TRF7970A
// traffic, each with one firmware mistake or none; its exit statuses, its choice of rules, its
// JSON Lines and rule table; the findings in decode's summary and the radio trace; the README's
// table of rules against the program's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder of this test's own, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() /
           ("korvel_lint_program_test_" + std::to_string(getpid()) + "_" + test->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder() { fs::remove_all(path); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  fs::path Write(const std::string& name, const std::string& text) const {
    const fs::path file = path / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  fs::path path;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built korvel with its outputs in files of the scratch folder.
RunResult RunKorvel(const ScratchFolder& scratch, const std::vector<std::string>& arguments) {
  const fs::path out = scratch.path / "stdout";
  const fs::path err = scratch.path / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = {TestPaths::ProgramPath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// ---- Hand-made captures of TRF7970A traffic ---------------------------------------------------

// One chip-select window: the bytes the firmware sends (MOSI) and those the chip answers (MISO),
// and a pause before it.
struct Window {
  std::vector<int> mosi;
  std::vector<int> miso;  // as many as `mosi`, or empty for zeros
  long pause_us = 0;
};

// A VCD of the windows in the TRF7970A's SPI mode (CPOL 0, CPHA 1, CS active low), one sample a
// microsecond and a 250 kHz clock.
std::string TrafficVcd(const std::vector<Window>& windows) {
  std::string vcd =
      "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
      "$var wire 1 # MISO $end\n$var wire 1 $ CS $end\n$enddefinitions $end\n#0 0! 0\" 0# 1$\n";
  long time = 10;
  for (const Window& window : windows) {
    time += window.pause_us;
    vcd += "#" + std::to_string(time) + " 0$\n";
    time += 4;
    for (std::size_t k = 0; k < window.mosi.size(); ++k) {
      const int out = window.mosi[k];
      const int in = k < window.miso.size() ? window.miso[k] : 0;
      for (int i = 7; i >= 0; --i) {
        // Both lines change on the rising edge; the chip and the analyzer read on the falling.
        vcd += "#" + std::to_string(time) + " 1! " + std::to_string((out >> i) & 1) + "\" " +
               std::to_string((in >> i) & 1) + "#\n";
        vcd += "#" + std::to_string(time + 2) + " 0!\n";
        time += 4;
      }
    }
    vcd += "#" + std::to_string(time) + " 1$\n";
    time += 10;
  }
  vcd += "#" + std::to_string(time + 10) + "\n";
  return vcd;
}

// The firmware's mistake in a capture.
enum class Mistake {
  NONE,
  FIFO_READ_PAST_COUNT,    // FIFO status says 3 bytes, 6 are read (an error)
  IRQ_READ_WITHOUT_DUMMY,  // the TX-end IRQ status read as a single read (a warning)
};

// An ISO15693 inventory as the Linux driver runs it: software initialization, the erratum write
// of 0x18, FIFO levels, ISO Control, the no-response wait, the modulator, the field on and its
// guard time, then the request, its TX-end IRQ, Reset FIFO, the RX IRQ and the answer drained.
std::string InventoryVcd(Mistake mistake) {
  const std::vector<int> answer = {0x00, 0x00, 0x3A, 0x9B, 0x2F, 0x66, 0x08, 0x01, 0x04, 0xE0};
  std::vector<Window> windows = {
      {{0x83}, {}},
      {{0x80}, {}},
      {{0x18, 0x00}, {}},
      {{0x14, 0x0F}, {}},
      {{0x01, 0x02}, {}},
      {{0x07, 0x15}, {}},
      {{0x09, 0x01}, {}},
      {{0x00, 0x20}, {}},
      {{0x6C, 0x00, 0x00}, {0x00, 0x00, 0x00}, 1000},
      {{0x8F, 0x91, 0x3D, 0x00, 0x30, 0x26, 0x01, 0x00}, {}, 50},
  };
  if (mistake == Mistake::IRQ_READ_WITHOUT_DUMMY) {
    windows.push_back({{0x4C, 0x00}, {0x00, 0x80}, 500});
  } else {
    windows.push_back({{0x6C, 0x00, 0x00}, {0x00, 0x80, 0x00}, 500});
  }
  windows.push_back({{0x8F}, {}});
  windows.push_back({{0x6C, 0x00, 0x00}, {0x00, 0x40, 0x00}, 500});
  const bool past_count = mistake == Mistake::FIFO_READ_PAST_COUNT;
  windows.push_back({{0x5C, 0x00}, {0x00, past_count ? 0x03 : 0x0A}});
  Window drain{{0x7F}, {0x00}};
  const std::size_t read = past_count ? 6 : answer.size();
  for (std::size_t k = 0; k < read; ++k) {
    drain.mosi.push_back(0x00);
    drain.miso.push_back(answer[k]);
  }
  windows.push_back(drain);
  return TrafficVcd(windows);
}

fs::path BundledSample() {
  return fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.vcd";
}

// ---- Exit statuses and the choice of rules ----------------------------------------------------

struct StatusCase {
  const char* name;
  Mistake mistake;
  std::vector<std::string> options;
  int status;
  std::string in_output;  // a part of standard output ("" to check none)
  std::string in_error;   // a part of standard error ("" to check none)
};

const StatusCase STATUS_CASES[] = {
    // One mistake and its clean twin.
    {"clean twin: nothing found", Mistake::NONE, {}, 0, "no findings\n", ""},
    {"an error-level finding fails",
     Mistake::FIFO_READ_PAST_COUNT,
     {},
     4,
     "[000E]  error    fifo-read-past-count: ",
     ""},
    {"warnings alone pass",
     Mistake::IRQ_READ_WITHOUT_DUMMY,
     {},
     0,
     "warning  irq-read-without-dummy: ",
     ""},
    {"--strict fails on warnings",
     Mistake::IRQ_READ_WITHOUT_DUMMY,
     {"--strict"},
     4,
     "1 finding (0 errors, 1 warning):\n  1    warning  irq-read-without-dummy\n",
     ""},
    {"--strict passes the clean twin", Mistake::NONE, {"--strict"}, 0, "no findings\n", ""},
    // The count by rule closes the report.
    {"count by rule",
     Mistake::FIFO_READ_PAST_COUNT,
     {},
     4,
     "\n1 finding (1 error, 0 warnings):\n  1    error    fifo-read-past-count\n",
     ""},
    {"the rule's sources under its finding",
     Mistake::FIFO_READ_PAST_COUNT,
     {},
     4,
     "\n                      reference: DS-RX; DS-FIFO; ",
     ""},
    // --rule and --ignore.
    {"--ignore leaves the error out",
     Mistake::FIFO_READ_PAST_COUNT,
     {"--ignore", "fifo-read-past-count"},
     0,
     "no findings\n",
     ""},
    {"--rule of another rule leaves it out",
     Mistake::FIFO_READ_PAST_COUNT,
     {"--rule", "irq-read-without-dummy"},
     0,
     "no findings\n",
     ""},
    {"--rule of its rule keeps it",
     Mistake::FIFO_READ_PAST_COUNT,
     {"--rule", "irq-read-without-dummy", "--rule", "fifo-read-past-count"},
     4,
     "fifo-read-past-count: FIFO status at [000D] said 3 bytes, 6 were read",
     ""},
    {"--rule with --strict",
     Mistake::IRQ_READ_WITHOUT_DUMMY,
     {"--rule", "irq-read-without-dummy", "--strict"},
     4,
     "irq-read-without-dummy",
     ""},
    {"--ignore with --strict",
     Mistake::IRQ_READ_WITHOUT_DUMMY,
     {"--ignore", "irq-read-without-dummy", "--strict"},
     0,
     "no findings\n",
     ""},
    // Refusals.
    {"a misspelt --rule",
     Mistake::NONE,
     {"--rule", "fifo-read-past-cont"},
     2,
     "",
     "korvel: --rule fifo-read-past-cont: no such rule; did you mean fifo-read-past-count? "
     "(see korvel lint --list-rules)\n"},
    {"a misspelt --ignore",
     Mistake::NONE,
     {"--ignore", "irq-read-without-dumy"},
     2,
     "",
     "--ignore irq-read-without-dumy: no such rule; did you mean irq-read-without-dummy?"},
    {"without MISO nothing could be found",
     Mistake::FIFO_READ_PAST_COUNT,
     {"--miso", "none"},
     2,
     "",
     "korvel: korvel lint needs both data lines (MOSI and MISO)"},
};

TEST(LintProgram, ExitStatusesAndChosenRules) {
  for (const StatusCase& c : STATUS_CASES) {
    SCOPED_TRACE(c.name);
    const ScratchFolder scratch;
    const fs::path capture = scratch.Write("capture.vcd", InventoryVcd(c.mistake));
    std::vector<std::string> arguments = {"lint", capture.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = RunKorvel(scratch, arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.in_output.empty()) {
      EXPECT_NE(run.out.find(c.in_output), std::string::npos) << run.out;
    }
    if (!c.in_error.empty()) {
      EXPECT_NE(run.err.find(c.in_error), std::string::npos) << run.err;
    }
  }
}

TEST(LintProgram, BundledSampleGivesNoFinding) {
  const ScratchFolder scratch;
  const RunResult run = RunKorvel(scratch, {"-q", "lint", BundledSample().string(), "--strict"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "no findings\n");
  EXPECT_EQ(run.err, "");
}

// Another chip's traffic read as the TRF7970A's (a CC1101, whose one finding is a warning): what
// the rules find, or do not find, says nothing of a TRF7970A's firmware. The note says why, with
// its evidence, and the status is 4 (also with --quiet, where the note is left out).
TEST(LintProgram, AnotherChipsTrafficIsNotJudgedAsTheChips) {
  const ScratchFolder scratch;
  const std::string capture = TestPaths::DataDir() + "/captures/cc1101-read-write.vcd";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool noted;
  } cases[] = {
      {"with its notes", {"lint", capture}, true},
      {"quiet", {"-q", "lint", capture}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvel(scratch, c.arguments);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.err.find("this does not look like TRF7970A traffic") != std::string::npos,
              c.noted)
        << run.err;
  }
}

TEST(LintProgram, OutputFileHoldsTheReport) {
  const ScratchFolder scratch;
  const fs::path capture =
      scratch.Write("capture.vcd", InventoryVcd(Mistake::FIFO_READ_PAST_COUNT));
  const fs::path report = scratch.path / "report.txt";
  const RunResult run = RunKorvel(scratch, {"-q", "lint", capture.string(), "-o", report.string()});
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(ReadFile(report).find("fifo-read-past-count"), std::string::npos);
}

// ---- JSON Lines -------------------------------------------------------------------------------

TEST(LintProgram, JsonLinesCarryEveryFieldOfTheFinding) {
  const ScratchFolder scratch;
  const fs::path capture =
      scratch.Write("capture.vcd", InventoryVcd(Mistake::FIFO_READ_PAST_COUNT));
  const RunResult run = RunKorvel(scratch, {"-q", "lint", capture.string(), "--json"});
  EXPECT_EQ(run.status, 4) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const nlohmann::json finding = nlohmann::json::parse(lines[0]);
  std::set<std::string> keys;
  for (const auto& [key, value] : finding.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"rule", "severity", "time", "operation", "frame",
                                         "message", "reference"}));
  EXPECT_EQ(finding["rule"], "fifo-read-past-count");
  EXPECT_EQ(finding["severity"], "error");
  EXPECT_TRUE(finding["time"].is_number());
  EXPECT_GT(finding["time"].get<double>(), 0.001);
  // The FIFO read is the capture's 17th operation (its index in the operations' JSON Lines).
  EXPECT_EQ(finding["operation"], 16);
  EXPECT_NE(finding["message"].get<std::string>().find("said 3 bytes, 6 were read"),
            std::string::npos);
  EXPECT_NE(finding["reference"].get<std::string>().find("DS-RX"), std::string::npos);

  // The frame it names is the answer in the radio trace's JSON Lines, which names the rule.
  ASSERT_TRUE(finding["frame"].is_number_unsigned());
  const RunResult trace =
      RunKorvel(scratch, {"-q", "decode", capture.string(), "--trace", "--json"});
  EXPECT_EQ(trace.status, 0) << trace.err;
  const std::vector<std::string> entries = Lines(trace.out);
  const auto frame = finding["frame"].get<std::size_t>();
  ASSERT_LT(frame, entries.size());
  const nlohmann::json entry = nlohmann::json::parse(entries[frame]);
  EXPECT_EQ(entry["direction"], "tag-to-reader");
  EXPECT_EQ(entry["lint"], nlohmann::json::array({"fifo-read-past-count"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != frame) {
      EXPECT_FALSE(nlohmann::json::parse(entries[i]).contains("lint")) << i;
    }
  }

  // The same operation's JSON Lines is the operation the finding names.
  const RunResult operations = RunKorvel(scratch, {"-q", "decode", capture.string(), "--json"});
  const std::vector<std::string> listed = Lines(operations.out);
  ASSERT_GT(listed.size(), 16u);
  EXPECT_NE(listed[16].find("7F"), std::string::npos) << listed[16];
}

// ---- Findings where users look ---------------------------------------------------------------

struct MarkerCase {
  const char* name;
  Mistake mistake;
  std::string marker;  // in the text trace (and the pcapng), or "" for no marker at all
  std::string summary_line;
};

const MarkerCase MARKER_CASES[] = {
    {"error", Mistake::FIFO_READ_PAST_COUNT, " [lint: fifo-read-past-count]\n",
     "korvel lint would report 1 finding (1 error, 0 warnings): korvel lint "},
    // An IRQ status read concerns no frame: nothing in the trace is marked.
    {"warning", Mistake::IRQ_READ_WITHOUT_DUMMY, "",
     "korvel lint would report 1 finding (0 errors, 1 warning): korvel lint "},
    {"clean twin", Mistake::NONE, "", ""},
};

TEST(LintProgram, TraceAndSummaryShowTheFindings) {
  for (const MarkerCase& c : MARKER_CASES) {
    SCOPED_TRACE(c.name);
    const ScratchFolder scratch;
    const fs::path capture = scratch.Write("capture.vcd", InventoryVcd(c.mistake));
    const RunResult trace = RunKorvel(scratch, {"-q", "decode", capture.string(), "--trace"});
    EXPECT_EQ(trace.status, 0) << trace.err;
    if (c.marker.empty()) {
      EXPECT_EQ(trace.out.find("[lint: "), std::string::npos) << trace.out;
    } else {
      EXPECT_NE(trace.out.find(c.marker), std::string::npos) << trace.out;
    }
    // The pcapng carries the same mark in the frame's packet comment.
    const fs::path pcapng = scratch.path / "trace.pcapng";
    const RunResult pcap =
        RunKorvel(scratch, {"-q", "decode", capture.string(), "--pcap", pcapng.string()});
    EXPECT_EQ(pcap.status, 0) << pcap.err;
    const std::string packets = ReadFile(pcapng);
    if (c.marker.empty()) {
      EXPECT_EQ(packets.find("[lint: "), std::string::npos);
    } else {
      EXPECT_NE(packets.find(c.marker.substr(0, c.marker.size() - 1)), std::string::npos);
    }
    // The view's page holds the findings (its browser test checks how it shows them).
    const fs::path view = scratch.path / "view.html";
    const RunResult page =
        RunKorvel(scratch, {"-q", "view", capture.string(), "-o", view.string()});
    EXPECT_EQ(page.status, 0) << page.err;
    const std::string html = ReadFile(view);
    EXPECT_EQ(html.find("\"lint\":{") != std::string::npos, !c.summary_line.empty());
    const std::string rule = c.mistake == Mistake::FIFO_READ_PAST_COUNT ? "fifo-read-past-count"
                             : c.mistake == Mistake::IRQ_READ_WITHOUT_DUMMY
                                 ? "irq-read-without-dummy"
                                 : "";
    if (!rule.empty()) {
      EXPECT_NE(html.find("\"rules\":[\"" + rule + "\"]"), std::string::npos);
    }
    const RunResult decode = RunKorvel(scratch, {"decode", capture.string()});
    EXPECT_EQ(decode.status, 0) << decode.err;
    if (c.summary_line.empty()) {
      EXPECT_EQ(decode.err.find("korvel lint"), std::string::npos) << decode.err;
    } else {
      EXPECT_NE(decode.err.find("korvel: summary: " + c.summary_line + capture.string() + "\n"),
                std::string::npos)
          << decode.err;
    }
    // --quiet: no summary, so no count of findings either.
    const RunResult quiet = RunKorvel(scratch, {"-q", "decode", capture.string()});
    EXPECT_EQ(quiet.err, "");
  }
}

// ---- The table of rules ----------------------------------------------------------------------

TEST(LintProgram, ListRulesNeedsNoCapture) {
  const ScratchFolder scratch;
  const RunResult run = RunKorvel(scratch, {"lint", "--list-rules"});
  EXPECT_EQ(run.status, 0) << run.err;
  const char* const some[] = {
      "fifo-read-past-count (error): ", "irq-status-polling (warning): ",
      "tx-with-rf-off (error, reader mode): ", "    reference: ", "    doubtful: "};
  for (const char* part : some) {
    SCOPED_TRACE(part);
    EXPECT_NE(run.out.find(part), std::string::npos);
  }
  std::size_t rules = 0;
  for (const std::string& line : Lines(run.out)) rules += line.starts_with(" ") ? 0 : 1;
  EXPECT_EQ(rules, 24u);
}

TEST(LintProgram, ReadmeHoldsTheRuleTable) {
  const ScratchFolder scratch;
  const RunResult run = RunKorvel(scratch, {"lint", "--list-rules", "--markdown"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string readme = ReadFile(fs::path(TestPaths::SourceDir()) / "README.md");
  const std::string begin = "<!-- lint-rules begin -->\n";
  const std::string end = "<!-- lint-rules end -->";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  ASSERT_LT(from, to);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), run.out)
      << "the README's table of rules differs from the program's: put the output of "
         "`korvel lint --list-rules --markdown` between its lint-rules marker comments";
}

}  // namespace
