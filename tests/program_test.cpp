// The korvel program as a user runs it: the built binary on real capture files, its outputs
// compared with the golden files beside the inputs, its refusals and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "support/stored_archive.h"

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
  // `standard_output`, when given, is a file that the program's standard output is opened on
  // in place of the pipe (/dev/full, say).
  explicit Program(const std::vector<std::string>& arguments, const std::string& directory = "",
                   const std::string& standard_output = "") {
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
    if (!standard_output.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standard_output.c_str(), O_WRONLY,
                                       0);
    }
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
  void Signal(int signal) { kill(pid, signal); }

  // Waits for the program to end, by default after closing its standard input; with
  // `keep_input_open` the input stays open until it has ended on its own.
  RunResult Finish(bool keep_input_open = false) {
    if (!keep_input_open) CloseInput();
    collector.join();
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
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

// The lines of standard error that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

fs::path Captures() { return fs::path(TestPaths::DataDir()) / "captures"; }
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

// TMPDIR for the programs that this test starts, so that the temporary file behind standard
// output lands where the test looks for left-overs.
class TemporaryDirectoryAt {
 public:
  explicit TemporaryDirectoryAt(const fs::path& path) {
    if (const char* old = std::getenv("TMPDIR")) earlier = old;
    fs::create_directories(path);
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TemporaryDirectoryAt() {
    if (earlier) {
      setenv("TMPDIR", earlier->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TemporaryDirectoryAt(const TemporaryDirectoryAt&) = delete;
  TemporaryDirectoryAt& operator=(const TemporaryDirectoryAt&) = delete;

 private:
  std::optional<std::string> earlier;
};

// The channels and modes of the real captures, as their README gives them.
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
     {"--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3", "--cpol", "1", "--cpha", "1"}},
    {"ENC28J60 init and ping",
     "enc28j60-init-and-ping",
     {"--clock", "CLK", "--mosi", "MOSI", "--miso", "MISO", "--enable", "CS", "--cpha", "0"}},
};

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// ---------------------------------------------------------------------------------------------
// Golden outputs.

// The data that a view page carries, parsed back from its script element.
nlohmann::json ViewPageData(const std::string& page) {
  const std::string start = "<script id=\"korvel-data\" type=\"application/json\">";
  const std::size_t begin = page.find(start);
  EXPECT_NE(begin, std::string::npos);
  if (begin == std::string::npos) return {};
  const std::size_t end = page.find("</script>", begin);
  EXPECT_NE(end, std::string::npos);
  return nlohmann::json::parse(page.substr(begin + start.size(), end - begin - start.size()));
}

// Names in UTF-8 reach the page as their characters, not their bytes one by one ("fïle" used to
// show as "fÃ¯le"); a byte that is no UTF-8 shows as U+FFFD, and "</script>" in a name cannot
// end the data early.
TEST(ProgramView, NamesKeepTheirCharacters) {
  ScratchFolder folder;
  std::string vcd = ReadFile(Example());
  const auto rename = [&vcd](const std::string& from, const std::string& to) {
    const std::size_t at = vcd.find(" " + from + " $end");
    ASSERT_NE(at, std::string::npos) << from;
    vcd.replace(at + 1, from.size(), to);
  };
  rename("MOSI", "MOSI_f\xC3\xAFle");
  rename("MISO", "MISO</script>");
  rename("CS", "CS_\xE2\x82\xAC\xF0\x9F\x93\xA1_\xFF");
  const fs::path capture = folder.path / "f\xC3\xAFle.vcd";
  WriteFile(capture, vcd);
  const fs::path page = folder.path / "page.html";
  const RunResult run = RunKorvel({"--quiet", "view", capture.string(), "-o", page.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = ReadFile(page);
  EXPECT_EQ(text.find("MISO</script>"), std::string::npos);
  const nlohmann::json data = ViewPageData(text);
  EXPECT_EQ(data["title"], "f\xC3\xAFle.vcd");
  std::vector<std::string> names;
  for (const auto& line : data["lines"]) names.push_back(line["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"MOSI MOSI_f\xC3\xAFle", "MISO MISO</script>", "CLOCK CLK",
                                      "ENABLE CS_\xE2\x82\xAC\xF0\x9F\x93\xA1_\xEF\xBF\xBD"}));
  // The page itself stays ASCII: one escape per code point (two for one past 0xFFFF).
  EXPECT_NE(text.find("MOSI_f\\u00efle"), std::string::npos);
  EXPECT_NE(text.find("CS_\\u20ac\\ud83d\\udce1_\\ufffd"), std::string::npos);
}

// The sample's traffic repeated to at least `words` words, written by the sample's own generator
// into the folder as long.vcd.
fs::path GeneratedCapture(const ScratchFolder& folder, int words) {
  const fs::path capture = folder.path / "long.vcd";
  const std::string generator =
      (fs::path(TestPaths::SourceDir()) / "examples" / "make_sample_capture.py").string();
  const std::string command = "python3 '" + generator + "' --words " + std::to_string(words) +
                              " -o '" + capture.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return capture;
}

// A page's column of bytes, as base64.
std::vector<std::uint8_t> PageBytes(const nlohmann::json& column) {
  const std::string text = column.get<std::string>();
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// A page's column of numbers, as LEB128 varints in base64.
std::vector<std::uint64_t> PageNumbers(const nlohmann::json& column) {
  std::vector<std::uint64_t> numbers;
  std::uint64_t value = 0;
  int shift = 0;
  for (const std::uint8_t byte : PageBytes(column)) {
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      numbers.push_back(std::exchange(value, 0));
      shift = 0;
    }
  }
  return numbers;
}

// The radio trace that a page carries is the one `decode --trace --json` writes, entry by entry,
// also for a trace long enough to be read on several threads.
TEST(ProgramView, ItsRadioTraceIsTheTraceOfTheDecode) {
  ScratchFolder folder;
  const fs::path capture = GeneratedCapture(folder, 60000);
  ASSERT_TRUE(fs::exists(capture));
  const RunResult trace = RunKorvel({"--quiet", "decode", capture.string(), "--trace", "--json"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  EXPECT_GT(trace.out.size(), std::size_t{1} << 20);
  const fs::path page = folder.path / "page.html";
  const RunResult view = RunKorvel({"--quiet", "view", capture.string(), "-o", page.string()});
  ASSERT_EQ(view.status, 0) << view.err;
  const std::string text = ReadFile(page);
  const std::string start = "<script id=\"korvel-radio\" type=\"application/json\">";
  const std::size_t begin = text.find(start);
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = text.find("</script>", begin);
  const nlohmann::json radio =
      nlohmann::json::parse(text.substr(begin + start.size(), end - begin - start.size()));

  const std::vector<std::string> texts = radio["texts"];
  const std::vector<std::uint8_t> kinds = PageBytes(radio["kinds"]);
  const std::vector<std::uint8_t> directions = PageBytes(radio["directions"]);
  const std::vector<std::uint64_t> starts = PageNumbers(radio["starts"]);
  const std::vector<std::uint64_t> lengths = PageNumbers(radio["lengths"]);
  const std::vector<std::uint64_t> explanations = PageNumbers(radio["text"]);
  const std::vector<std::uint64_t> data = PageNumbers(radio["data"]);
  const std::vector<std::uint64_t> operations = PageNumbers(radio["operation"]);
  std::istringstream lines(trace.out);
  std::size_t entry = 0;
  for (std::string line; std::getline(lines, line); ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    const nlohmann::json record = nlohmann::json::parse(line);
    ASSERT_LT(entry, kinds.size());
    ASSERT_LT(entry, operations.size());
    EXPECT_EQ(kinds[entry], record["kind"] == "frame" ? 0 : 1);
    const nlohmann::json direction = record["direction"];
    EXPECT_EQ(directions[entry], direction == "reader-to-tag"   ? 0
                                 : direction == "tag-to-reader" ? 1
                                                                : 2);
    const std::uint64_t sample = record.value("sample", std::uint64_t{0});
    EXPECT_EQ(starts[entry], sample);
    EXPECT_EQ(lengths[entry], std::max(sample, record.value("end_sample", sample)) - sample);
    EXPECT_EQ(texts.at(explanations[entry]), record.value("text", ""));
    EXPECT_EQ(texts.at(data[entry]), record.value("data", ""));
    EXPECT_EQ(texts.at(operations[entry]), record.value("operation", ""));
  }
  EXPECT_EQ(entry, kinds.size());
  EXPECT_GT(entry, 1000u);
}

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
      {"bubbles", {"decode", cc1101, "--bubbles", "--cpha", "0"}, "cc1101-read-write.bubbles.txt"},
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

// The radio trace of the bundled capture, as text and as JSON Lines, on standard output and
// in a file.
TEST(ProgramDecode, TraceOfTheBundledCaptureGivesItsGolden) {
  const ViewCase cases[] = {
      {"text trace", {"--trace"}, "trf7970a_iso15693_inventory.trace.txt"},
      {"JSON Lines trace", {"--trace", "--json"}, "trf7970a_iso15693_inventory.trace.jsonl"},
      {"JSON Lines trace, flags the other way",
       {"--json", "--trace"},
       "trf7970a_iso15693_inventory.trace.jsonl"},
  };
  ScratchFolder folder;
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string golden = ReadFile(Golden() / c.golden);
    const RunResult run = RunKorvel(Concat({"--quiet", "decode", Example().string()}, c.arguments));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, golden);
    const fs::path output = folder.path / c.golden;
    const RunResult written = RunKorvel(
        Concat({"--quiet", "decode", Example().string(), "-o", output.string()}, c.arguments));
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadFile(output), golden);
  }
  // The inventory and its answer, as the listing's transactions 0010 and 0015 make them.
  std::istringstream lines(ReadFile(Golden() / "trf7970a_iso15693_inventory.trace.jsonl"));
  std::vector<nlohmann::json> frames;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry["kind"] == "frame") frames.push_back(entry);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["data"], "26 01 00");
  EXPECT_EQ(frames[0]["summary"], "Inventory");
  EXPECT_EQ(frames[0]["operation"], "0010");
  EXPECT_EQ(frames[1]["fields"]["uid"], "E0:04:01:08:66:2F:9B:3A");
  EXPECT_EQ(frames[1]["operation"], "0015");
}

// "+11.000us" as seconds, and the unit it is written in.
struct ListedElapsed {
  double seconds;
  double unit;
};

ListedElapsed ParseElapsed(const std::string& text) {
  std::size_t digits = 0;
  const double value = std::stod(text, &digits);
  const std::string unit = text.substr(digits);
  const double scale = unit == "s" ? 1.0 : unit == "ms" ? 1e-3 : unit == "us" ? 1e-6 : 1e-9;
  return {value * scale, scale};
}

// The listing's annotation of one data byte, made again from its JSON value.
std::string AnnotationFromJson(const nlohmann::json& value) {
  char head[256];
  std::snprintf(head, sizeof head, "%s=0x%02X",
                value["register"]["name"].get<std::string>().c_str(),
                value["value"].get<unsigned>());
  std::string text = head;
  constexpr int FIFO_REGISTER = 0x1F;
  if (value["register"]["number"] == FIFO_REGISTER && value["fields"].empty()) return text;
  text += " => ";
  for (const auto& field : value["fields"]) text += "[" + field.get<std::string>() + "] ";
  return text;
}

// Every operation line of the listing has its JSON object, in the same order, and every
// annotation line its value: label, time, elapsed time, bytes, text and each byte's fields.
TEST(ProgramDecode, OperationsJsonLinesAgreeWithTheListing) {
  std::vector<CaptureCase> cases(std::begin(CAPTURES), std::end(CAPTURES));
  cases.push_back({"bundled capture", nullptr, {}});
  constexpr std::size_t DATA_COLUMN = 36;
  constexpr std::size_t ANNOTATION_COLUMN = 65;
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string capture = c.stem == nullptr
                                    ? Example().string()
                                    : (Captures() / (std::string(c.stem) + ".vcd")).string();
    const RunResult listing = RunKorvel(Concat({"--quiet", "decode", capture}, c.flags));
    const RunResult json = RunKorvel(Concat({"--quiet", "decode", capture, "--json"}, c.flags));
    ASSERT_EQ(listing.status, 0) << listing.err;
    ASSERT_EQ(json.status, 0) << json.err;

    std::vector<nlohmann::json> objects;
    std::istringstream json_lines(json.out);
    for (std::string line; std::getline(json_lines, line);) {
      objects.push_back(nlohmann::json::parse(line));
    }
    std::istringstream listing_lines(listing.out);
    std::size_t index = 0;
    std::size_t value = 0;
    for (std::string line; std::getline(listing_lines, line);) {
      SCOPED_TRACE(line);
      if (line[0] == '[') {
        ASSERT_LT(index, objects.size());
        if (index > 0) {
          EXPECT_EQ(value, objects[index - 1]["values"].size());
        }
        const nlohmann::json& object = objects[index++];
        value = 0;
        const std::string label = line.substr(1, line.find(']') - 1);
        EXPECT_EQ(object["label"], label == "    " ? "" : label);
        std::istringstream words(line.substr(line.find(']') + 1));
        std::string time, elapsed;
        words >> time >> elapsed;
        char json_time[64];
        std::snprintf(json_time, sizeof json_time, "%.10f", object["time"].get<double>());
        EXPECT_EQ(json_time, time);
        // The listing shows whole nanoseconds rounded down, to three decimals of its unit.
        const ListedElapsed listed = ParseElapsed(elapsed);
        EXPECT_NEAR(object["elapsed"].get<double>(), listed.seconds, 0.0006 * listed.unit + 1e-9);
        const std::string bytes = object["bytes"];
        EXPECT_EQ(line.substr(DATA_COLUMN, bytes.size()), bytes);
        const std::string text = " " + object["text"].get<std::string>();
        ASSERT_GE(line.size(), text.size());
        EXPECT_EQ(line.substr(line.size() - text.size()), text);
        EXPECT_TRUE(object.contains(object["operation"] == "Command" ? "command" : "register"));
      } else {
        ASSERT_GT(index, 0u);
        const nlohmann::json& values = objects[index - 1]["values"];
        ASSERT_LT(value, values.size());
        EXPECT_EQ(line.substr(ANNOTATION_COLUMN), " * " + AnnotationFromJson(values[value++]));
      }
    }
    EXPECT_EQ(index, objects.size());
    if (index > 0) {
      EXPECT_EQ(value, objects[index - 1]["values"].size());
    }
  }
}

// A VCD file whose header states its rate is read while the analysis runs; one that does not is
// read whole first. The bundled sample without its rate comment gets the same rate from its
// change times, so both ways must give the same output, notes, errors and exit status.
TEST(ProgramDecode, AFileReadDuringTheAnalysisGivesWhatAWholeReadGives) {
  const std::string sample =
      ReadFile(fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.vcd");
  const std::string rate_comment = "  Acquisition with 4/4 channels at 25 MHz\n";
  ASSERT_NE(sample.find(rate_comment), std::string::npos);
  const std::size_t body = sample.find("$enddefinitions");
  const std::size_t end = sample.rfind('#');
  struct PipelineCase {
    const char* name;
    std::string text;
    std::vector<std::string> arguments;
  };
  const PipelineCase cases[] = {
      {"the sample", sample, {"--frames"}},
      {"the listing", sample, {}},
      {"a vector in the header and an x in the body",
       sample.substr(0, body) + "$var wire 4 % BUS $end\n" + sample.substr(body, end - body) +
           "x\"\n" + sample.substr(end),
       {"--frames"}},
      {"time going backwards at the end", sample + "#5 1!\n", {"--frames"}},
      {"a line that the capture lacks", sample, {"--frames", "--clock", "SCK"}},
      {"a missing line and a damaged body", sample + "#5 1!\n", {"--frames", "--clock", "SCK"}},
  };
  ScratchFolder folder;
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string without_rate = c.text;
    // The same number of lines, so that an error names the same line.
    without_rate.replace(without_rate.find(rate_comment), rate_comment.size(),
                         "  Recorded by a logic analyzer\n");
    const fs::path stated = folder.path / "capture.vcd";
    const fs::path derived = folder.path / "capture-2.vcd";
    WriteFile(stated, c.text);
    WriteFile(derived, without_rate);
    const RunResult pipelined = RunKorvel(Concat({"decode", stated.string()}, c.arguments));
    RunResult whole = RunKorvel(Concat({"decode", derived.string()}, c.arguments));
    // The file's name is the only difference.
    for (std::size_t at; (at = whole.err.find("capture-2.vcd")) != std::string::npos;) {
      whole.err.replace(at, std::string("capture-2.vcd").size(), "capture.vcd");
    }
    EXPECT_EQ(pipelined.status, whole.status);
    EXPECT_EQ(pipelined.err, whole.err);
    EXPECT_EQ(pipelined.out, whole.out);
    EXPECT_FALSE(whole.err.empty());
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

// The same captures as sigrok writes them in CSV: one row per sample with its rate in a comment,
// or one row per change with times in nanoseconds (for a capture too long for a row per
// sample). The frames are those of the session file. The ENC28J60 capture is left out: sigrok
// takes a quarter of a minute to write its billion samples.
struct CsvCase {
  const CaptureCase& capture;
  const char* sigrok_output;  // sigrok-cli's -O
};

TEST(ProgramDecode, SigrokCsvGivesTheSessionsFrames) {
  if (std::system("sigrok-cli --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sigrok-cli is not installed: no CSV to read";
  }
  const CsvCase cases[] = {
      {CAPTURES[1], "csv"}, {CAPTURES[2], "csv"}, {CAPTURES[3], "csv"},
      {CAPTURES[4], "csv"}, {CAPTURES[5], "csv"}, {CAPTURES[0], "csv:time=true:dedup=true"},
  };
  ScratchFolder folder;
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(std::string(c.capture.name) + ", " + c.sigrok_output);
    const fs::path session = Captures() / (std::string(c.capture.stem) + ".sr");
    const fs::path csv = folder.path / (std::string(c.capture.stem) + ".csv");
    const std::string convert = "sigrok-cli -i '" + session.string() + "' -O " + c.sigrok_output +
                                " -o '" + csv.string() + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    const auto frames = [&](const fs::path& capture) {
      return RunKorvel(
          Concat({"--quiet", "decode", capture.string(), "--frames"}, c.capture.flags));
    };
    const RunResult from_csv = frames(csv);
    const RunResult from_session = frames(session);
    EXPECT_EQ(from_csv.status, 0) << from_csv.err;
    EXPECT_EQ(from_session.status, 0) << from_session.err;
    EXPECT_GT(from_session.out.size(), 100u);
    EXPECT_EQ(from_csv.out, from_session.out);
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
      {"bundled capture",
       Example(),
       {},
       "korvel: lines: clock = \"CLK\" (line 0), MOSI = \"MOSI\" (line 1), MISO = \"MISO\" "
       "(line 2), enable = \"CS\" (line 3)\n",
       {"--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3"}},
      {"numbered prefixes and an active-low mark",
       Captures() / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd",
       {},
       "korvel: lines: clock = \"0_CLK\" (line 0), MOSI = \"2_MOSI\" (line 2), MISO = \"1_MISO\" "
       "(line 1), enable = \"3_CS#\" (line 3)\n",
       {"--clock", "0", "--mosi", "2", "--miso", "1", "--enable", "3"}},
      {"other lines beside the bus",
       Captures() / "cc1101-read-write.vcd",
       {"--cpha", "0"},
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
    // The mapping first; the run's summary follows it, with no hint on these right settings.
    EXPECT_EQ(by_name.err.substr(0, std::string(c.mapping).size()), c.mapping);
    EXPECT_EQ(by_name.err.find("korvel: hint"), std::string::npos) << by_name.err;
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
  for (unsigned shift = 0; shift < bits; shift += 4)
    digits.insert(digits.begin(), DIGITS[((value & mask) >> shift) & 0xF]);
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
       {"--cpol", "1", "--cpha", "0", "--enable-active", "high"},
       8,
       true,
       true},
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

// The notes that korvel prints on standard error, sorted: a live read tells the header's notes
// before the line mapping and the body's after the decoding, a file read all before.
std::vector<std::string> SortedNotes(const std::string& errors) {
  std::vector<std::string> notes;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) notes.push_back(line);
  std::sort(notes.begin(), notes.end());
  return notes;
}

// What the reader decided is told the same for a file and for the same bytes on standard input;
// only a live read without a stated rate adds why it counts one sample per time unit.
TEST(ProgramDecode, StandardInputTellsTheNotesOfTheFileRead) {
  struct Case {
    const char* name;
    std::string vcd;
    std::vector<std::string> flags;
    std::string note;       // one of the notes, as both reads tell it
    std::string live_note;  // the live read's note about its rate, when it has one
  };
  const std::string lines =
      "$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n$var wire 1 # MISO $end\n"
      "$var wire 1 $ CS $end\n";
  const std::string stated = "$comment Acquisition with 4/4 channels at 1 MHz $end\n";
  const std::string changes = "#0 0! 0\" 0# 1$\n#2 0$\n#3 1!\n#4 0!\n#5 1$\n#6\n";
  const Case cases[] = {
      {"vectors skipped",
       stated + "$timescale 1 us $end\n" + lines +
           "$var wire 8 % BUS $end\n$enddefinitions $end\n#0 b0 %\n" + changes,
       {},
       "korvel: 1 variables that are not single bits were skipped: BUS",
       ""},
      {"x and z values",
       stated + "$timescale 1 us $end\n" + lines + "$enddefinitions $end\n" + changes +
           "#7 x\" z#\n#8\n",
       {},
       "korvel: x or z values on MOSI, MISO keep the line's previous level",
       ""},
      {"no timescale",
       "$comment Acquisition with 4/4 channels at 1 GHz $end\n" + lines + "$enddefinitions $end\n" +
           changes,
       {},
       "korvel: no $timescale: 1 ns assumed",
       ""},
      {"rate given, changes rounded",
       "$timescale 100 ns $end\n" + lines + "$enddefinitions $end\n" + changes,
       {"--sample-rate", "4000000"},
       "korvel: 3 change times do not fall on a sample at 4 MHz and were rounded",
       ""},
      {"edges moved past their line's previous one",
       "$timescale 1 us $end\n" + lines + "$enddefinitions $end\n" + changes,
       {"--sample-rate", "500000"},
       "korvel: 1 edges fell on the sample of their line's previous edge and were moved",
       ""},
      // The live read used to decode nothing here and say nothing.
      {"femtoseconds without a stated rate",
       "$timescale 1 fs $end\n" + lines + "$enddefinitions $end\n" +
           "#0 0! 0\" 0# 1$\n#2000000 0$\n#3000000 1!\n#4000000 0!\n#5000000 1$\n#6000000\n",
       {},
       "korvel: lines: ",
       "korvel: sample rate 4 GHz: the change times need 1000000000000000 Hz, more than a 32-bit "
       "rate holds"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path / "capture.vcd";
    WriteFile(file, c.vcd);
    const RunResult by_name = RunKorvel(Concat({"decode", file.string(), "--frames"}, c.flags));
    Program program(Concat({"decode", "-", "--frames"}, c.flags));
    program.Write(c.vcd);
    const RunResult live = program.Finish();
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(live.out, by_name.out);
    EXPECT_NE(by_name.err.find(c.note), std::string::npos) << by_name.err;
    std::vector<std::string> live_notes = SortedNotes(live.err);
    if (!c.live_note.empty()) {
      const auto rate_note = std::find_if(live_notes.begin(), live_notes.end(), [&](auto& note) {
        return note.rfind(c.live_note, 0) == 0;
      });
      ASSERT_NE(rate_note, live_notes.end()) << live.err;
      live_notes.erase(rate_note);
    }
    EXPECT_EQ(live_notes, SortedNotes(by_name.err));
  }
}

// A file with more lines than a capture holds decodes with its first 256, by name and on
// standard input, and says which lines it left out.
// A VCD of CLK (!), MOSI ("), MISO (#) and CS ($) at 1 us a step: the initial levels, then
// `before` clock pulses with CS as it started, then CS high, and `after` pulses inside one more
// transaction.
std::string SpiSteps(char initial_cs, int before, int after) {
  std::string vcd =
      "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
      "$var wire 1 # MISO $end\n$var wire 1 $ CS $end\n$enddefinitions $end\n";
  vcd += std::string("#0 0! 1\" 0# ") + initial_cs + "$\n";
  int time = 0;
  const auto step = [&](const std::string& changes) {
    vcd += "#" + std::to_string(++time) + changes + "\n";
  };
  const auto pulses = [&](int count) {
    for (int i = 0; i < count; ++i) {
      step(" 1!");
      step(" 0!");
    }
  };
  pulses(before);
  step(" 1$");
  if (after > 0) {
    step(" 0$");
    pulses(after);
    step(" 1$");
  }
  step("");
  return vcd;
}

// A decoding that frames nothing, or that has to skip the transaction running at the first
// sample, says so; either used to end with a listing and no word about it.
TEST(ProgramDecode, WhatTheDecodingCouldNotFrameIsNoted) {
  const std::string NO_FRAME =
      "korvel: no frame found: no SPI word was clocked on the chosen lines (check the lines, "
      "--cpol and --cpha)\n";
  const struct {
    const char* name;
    std::string vcd;
    std::string notes;  // after the line mapping
  } cases[] = {
      {"no clock edge at all", SpiSteps('0', 0, 0), NO_FRAME},
      {"a word clocked inside the transaction running at the start", SpiSteps('0', 8, 8),
       "korvel: the capture starts inside a transaction (the enable line is active at sample 0): "
       "its words before sample 17, where the enable line is released, are not decoded\n"},
      {"the only word inside the transaction running at the start", SpiSteps('0', 8, 0),
       NO_FRAME +
           "korvel: the capture starts inside a transaction (the enable line is active at sample "
           "0): its words before sample 17, where the enable line is released, are not decoded\n"},
      {"an active enable released before any clock edge", SpiSteps('0', 0, 8), ""},
      {"a capture that starts between transactions", SpiSteps('1', 0, 8), ""},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path / "capture.vcd";
    WriteFile(file, c.vcd);
    const RunResult run = RunKorvel({"decode", file.string(), "--frames"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t mapping_end = run.err.find('\n');
    ASSERT_NE(mapping_end, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(0, 14), "korvel: lines:");
    // The notes, without the summary that follows them.
    std::string notes = run.err.substr(mapping_end + 1);
    notes.erase(std::min(notes.find("korvel: summary:"), notes.size()));
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(ProgramDecode, LinesPastTheCapturesLimitAreLeftOutWithANote) {
  ScratchFolder folder;
  std::string text = ReadFile(Example());
  std::string extra;
  for (int i = 0; i < 300; ++i) {
    extra += "$var wire 1 x" + std::to_string(i) + " extra_" + std::to_string(i) + " $end\n";
  }
  text.insert(text.find("$upscope"), extra);
  const fs::path wide = folder.path / "wide.vcd";
  WriteFile(wide, text);
  const std::string note =
      "korvel: 48 lines past the 256 that a capture holds were left out (lines 256 to 303): "
      "extra_252, extra_253, extra_254, extra_255, extra_256, extra_257, extra_258, extra_259, "
      "...\n";
  const RunResult bus_only = RunKorvel({"decode", Example().string()});
  const RunResult by_name = RunKorvel({"decode", wide.string()});
  Program program({"decode", "-"});
  program.Write(text);
  const RunResult live = program.Finish();
  for (const RunResult* run : {&by_name, &live}) {
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(run->out, bus_only.out);
    EXPECT_EQ(run->err.substr(0, note.size()), note);
  }
}

// A CSV on standard input, with --format csv, decodes as the file does.
TEST(ProgramDecode, CsvOnStandardInputWithItsFormatGivesTheFileDecoding) {
  ScratchFolder folder;
  const fs::path csv = folder.path / "capture.csv";
  std::string text = "; Samplerate: 1 MHz\nCLK,MOSI,MISO,CS\n1,0,0,1\n";
  for (int word = 0; word < 4; ++word) {
    text += "1,0,0,0\n";
    for (int bit = 7; bit >= 0; --bit) {
      const char mosi = ((0x5A + word) >> bit) & 1 ? '1' : '0';
      text += std::string("1,") + mosi + ",0,0\n0," + mosi + ",0,0\n";
    }
    text += "1,0,0,0\n1,0,0,1\n";
  }
  WriteFile(csv, text);
  const RunResult file = RunKorvel({"decode", csv.string(), "--frames"});
  Program program({"decode", "-", "--format", "csv", "--frames"});
  program.Write(text);
  const RunResult live = program.Finish();
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_GT(std::count(file.out.begin(), file.out.end(), '\n'), 4);
  EXPECT_EQ(live.out, file.out);
  // The same notes, but for the hint that names the file for korvel detect (which has none on
  // standard input).
  std::string file_notes;
  for (const std::string& line : LinesStartingWith(file.err, "korvel: ")) {
    if (line.rfind("korvel: hint: korvel detect ", 0) != 0) file_notes += line + "\n";
  }
  EXPECT_EQ(live.err, file_notes);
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
  // What earlier builds printed for the example's lines, under their tag: a six-letter vendor
  // word before ours, its bytes spelled out so that the vendor's name stays out of the sources.
  const std::string settings_with_earlier_tag =
      "s20:\x53\x61\x6c\x65\x61\x65KorvelAnalyzer c1,1,1 c1,2,1 c1,0,1 c1,3,1 i0 u8 i1 i1 i0";
  const RefusalCase cases[] = {
      // The plug-in's own validation.
      {"same line twice",
       {"decode", example, "--mosi", "MOSI", "--miso", "MOSI"},
       2,
       "korvel: --mosi MOSI and --miso MOSI: both give \"MOSI\" (line 1), but the MOSI and the "
       "MISO each need a line of their own\n"},
      {"same line twice in a settings string",
       {"decode", example, "--settings",
        "s14:KorvelAnalyzer c1,1,1 c1,1,1 c1,0,1 c1,3,1 i0 u8 i0 i1 i0"},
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
       "korvel: the plug-in refused the settings string: KorvelAnalyzer: Provided with a "
       "settings string that doesn't belong to us;\n"},
      {"settings string with the tag of earlier builds",
       {"decode", example, "--settings", settings_with_earlier_tag},
       2,
       "korvel: the plug-in refused the settings string: KorvelAnalyzer: Provided with a "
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
      // A rate the user gives is a usage error; the capture's own rate a bad capture.
      {"sample rate below the minimum", {"decode", example, "--sample-rate", "9999"}, 2, ""},
      // The command line itself.
      {"unknown option", {"decode", example, "--colour"}, 2, ""},
      {"no capture", {"decode"}, 2, ""},
      {"no command", {}, 2, ""},
      {"base that does not exist", {"decode", example, "--base", "oct"}, 2, ""},
      {"frames and bubbles at once", {"decode", example, "--frames", "--bubbles"}, 2, ""},
      {"trace and frames at once", {"decode", example, "--trace", "--frames"}, 2, ""},
      {"JSON and bubbles at once", {"decode", example, "--json", "--bubbles"}, 2, ""},
      // The trace and the JSON Lines are made from the operation listing.
      {"trace without MISO",
       {"decode", example, "--trace", "--miso", "none"},
       2,
       "korvel: --trace needs both data lines, and --miso is none\n"},
      {"JSON Lines trace without MOSI",
       {"decode", example, "--trace", "--json", "--mosi", "none"},
       2,
       "korvel: --trace --json needs both data lines, and --mosi is none\n"},
      {"operations without MISO",
       {"decode", example, "--json", "--miso", "none"},
       2,
       "korvel: --json needs both data lines, and --miso is none\n"},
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
  EXPECT_EQ(run.status, 2);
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
      {"VCD cut in the middle of its last line", "cut_mid_line.vcd"},
      {"a time past what a capture's samples hold", "time_past_range.vcd"},
      {"a sigrok session named .vcd", "session_named.vcd"},
      {"a sigrok session cut short", "truncated.sr"},
      {"an HTML page named .vcd", "page.vcd"},
      {"an image named .sr", "screenshot.sr"},
      {"a member that inflates past its stated size", "inflates_past.sr"},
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
  const std::string sdk =
      (fs::path(TestPaths::PluginPath()).parent_path() / "libkorvel_host.so").string();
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

// SIGTERM and SIGHUP (what `timeout` and a closed terminal send) end the program as Ctrl-C does,
// with 128 + the signal: no output file, no temporary file beside it or behind standard output.
TEST(ProgramDecode, TerminationWhileReadingLeavesNoFile) {
  ScratchFolder folder;
  const TemporaryDirectoryAt temporary(folder.path / "tmp");
  const fs::path output = folder.path / "listing.txt";
  const struct {
    const char* name;
    int signal;
    std::vector<std::string> output_options;
  } cases[] = {
      {"SIGTERM, -o FILE", SIGTERM, {"-o", output.string()}},
      {"SIGHUP, -o FILE", SIGHUP, {"-o", output.string()}},
      {"SIGTERM, standard output", SIGTERM, {}},
      {"SIGHUP, frame table on standard output", SIGHUP, {"--frames"}},
  };
  const std::string vcd = ReadFile(Example());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(Concat({"--quiet", "decode", "-"}, c.output_options));
    program.Write(vcd.substr(0, vcd.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    program.Signal(c.signal);
    const RunResult run = program.Finish(true);
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"tmp"});
    EXPECT_TRUE(fs::is_empty(folder.path / "tmp"));
  }
}

// A reader that stops reading (`korvel decode ... | head -1`) ends the program with SIGPIPE's
// status; the listing behind standard output used to stay in the temporary directory.
TEST(ProgramDecode, ClosedStandardOutputLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const TemporaryDirectoryAt temporary(folder.path);
  for (const char* what : {"", " --frames", " --bubbles"}) {
    SCOPED_TRACE(what);
    // `true` reads nothing and ends at once: korvel's first write meets a closed pipe.
    const std::string command = "bash -c \"'" + TestPaths::ProgramPath() + "' --quiet decode '" +
                                Example().string() + "'" + what +
                                " | true; exit \\${PIPESTATUS[0]}\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
  }
}

// Ctrl-C while a FIFO output waits for its reader: the opening is interrupted, and that is a
// cancel (status 130), not a failure to write (status 1, "Interrupted system call").
TEST(ProgramDecode, InterruptWhileOpeningAFifoIsACancel) {
  ScratchFolder folder;
  const fs::path fifo = folder.path / "listing.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* what : {"", "--frames", "--bubbles"}) {
    SCOPED_TRACE(what);
    std::vector<std::string> arguments = {"--quiet", "decode", Example().string(), "-o",
                                          fifo.string()};
    if (*what != '\0') arguments.push_back(what);
    Program program(arguments);
    // Decoding the bundled capture takes a fraction of this; the opening then waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    program.Interrupt();
    const RunResult run = program.Finish();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"listing.fifo"});
}

TEST(ProgramDecode, InterruptDuringTheExportKeepsWhatWasWritten) {
  ScratchFolder folder;
  const fs::path capture = GeneratedCapture(folder, 400000);
  ASSERT_TRUE(fs::exists(capture));

  // SIGTERM (what `timeout` sends) cancels the export as Ctrl-C does, with its own status.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path output = folder.path / "listing.txt";
    fs::remove(output);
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
    program.Signal(signal);
    const RunResult run = program.Finish();
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    const std::string kept = ReadFile(output);
    // What was written is the start of the listing, up to a whole line (the export runs beside
    // the analysis, so it may not have got far).
    const std::string first_round =
        ReadFile(fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.txt");
    ASSERT_FALSE(kept.empty());
    const std::size_t compared = std::min(kept.size(), first_round.size());
    EXPECT_EQ(kept.substr(0, compared), first_round.substr(0, compared));
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_EQ(folder.Entries().size(), 2u);
  }
}

// The export runs beside the analysis, told the frames a closed packet at a time; written after
// the analysis instead (KORVEL_EXPORT_AFTER_ANALYSIS=1), every output is the same to the byte,
// and so are the notes and the summary: captures with error frames, one without an enable line
// (a single packet), a session read whole first, standard input, and the filters.
TEST(ProgramDecode, AnExportBesideTheAnalysisWritesWhatOneAfterItWould) {
  signal(SIGPIPE, SIG_IGN);
  ScratchFolder folder;
  const fs::path long_capture = folder.path / "long.vcd";
  const std::string generator =
      (fs::path(TestPaths::SourceDir()) / "examples" / "make_sample_capture.py").string();
  ASSERT_EQ(std::system(("python3 '" + generator + "' --words 60000 -o '" + long_capture.string() +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  struct Capture {
    const char* name;
    fs::path path;
    std::vector<std::string> settings;
    bool on_standard_input;
  };
  const Capture captures[] = {
      {"bundled sample", Example(), {}, false},
      {"bundled sample on standard input", Example(), {}, true},
      {"long capture", long_capture, {}, false},
      {"long capture on standard input", long_capture, {}, true},
      {"wrong clock polarity: error frames only", Example(), {"--cpol", "1"}, false},
      {"another chip's traffic",
       Captures() / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd",
       {},
       false},
      {"frames of a thousand words",
       Captures() / "enc28j60-init-and-ping.vcd",
       {"--cpha", "0"},
       false},
      {"a session, read whole first",
       Captures() / "enc28j60-init-and-ping.sr",
       {"--cpha", "0"},
       false},
      {"no enable line",
       fs::path(TestPaths::DataDir()) / "spi_mode3_no_cs_starts_inside_clock_pulse.vcd",
       {"--cpol", "1", "--cpha", "1"},
       false},
  };
  const std::vector<std::string> outputs[] = {
      {},
      {"--json"},
      {"--trace"},
      {"--trace", "--json"},
      {"--register", "0x01"},
      {"--op", "write", "--from", "1ms"},
      {"--fifo", "--trace"},
  };
  const auto run = [&](const Capture& capture, const std::vector<std::string>& output, bool after) {
    if (after) {
      setenv("KORVEL_EXPORT_AFTER_ANALYSIS", "1", 1);
    } else {
      unsetenv("KORVEL_EXPORT_AFTER_ANALYSIS");
    }
    const std::string source = capture.on_standard_input ? "-" : capture.path.string();
    Program program(Concat(Concat({"decode", source}, capture.settings), output));
    if (capture.on_standard_input) program.Write(ReadFile(capture.path));
    RunResult result = program.Finish();
    unsetenv("KORVEL_EXPORT_AFTER_ANALYSIS");
    return result;
  };
  for (const Capture& capture : captures) {
    for (const std::vector<std::string>& output : outputs) {
      std::string options;
      for (const std::string& word : output) options += " " + word;
      SCOPED_TRACE(std::string(capture.name) + ":" + options);
      const RunResult beside = run(capture, output, false);
      const RunResult after = run(capture, output, true);
      EXPECT_EQ(beside.status, after.status) << beside.err;
      EXPECT_EQ(beside.out, after.out);
      EXPECT_EQ(beside.err, after.err);
    }
  }
  // The radio trace for Wireshark, to a file.
  for (const Capture& capture : captures) {
    SCOPED_TRACE(capture.name);
    const fs::path beside_file = folder.path / "beside.pcapng";
    const fs::path after_file = folder.path / "after.pcapng";
    const RunResult beside = run(capture, {"--pcap", beside_file.string()}, false);
    const RunResult after = run(capture, {"--pcap", after_file.string()}, true);
    EXPECT_EQ(beside.status, after.status) << beside.err;
    EXPECT_EQ(ReadFile(beside_file), ReadFile(after_file));
  }
}

// Memory that runs out is told with what was being done, status 1, also on the live reader's
// thread (which used to end the program with an abort). The address space is limited with the
// shell's ulimit; the sanitizers reserve far more than any such limit, so their builds skip.
TEST(ProgramDecode, RunningOutOfMemoryIsToldWithWhatWasBeingDone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory exceeds any address-space limit";
#else
  ScratchFolder folder;
  const fs::path capture = folder.path / "long.vcd";
  {
    std::ofstream vcd(capture, std::ios::binary);
    vcd << "$timescale 1 ns $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
           "$var wire 1 # MISO $end\n$enddefinitions $end\n#0 0! 0\" 0#\n";
    std::string block;
    for (std::uint64_t i = 1; i <= 6000000; ++i) {
      // The data lines alone change: the plug-in finds no word, so only the reader's memory
      // grows (two edges a time stamp, at 4 bytes an edge, beyond the limit below).
      block += '#' + std::to_string(i) + (i % 2 == 0 ? " 0\" 0#\n" : " 1\" 1#\n");
      if (block.size() > (1 << 20)) vcd << std::exchange(block, {});
    }
    vcd << block;
  }
  const struct {
    const char* name;
    std::string arguments;
    std::string message;
  } cases[] = {
      {"file", "'" + capture.string() + "'", "korvel: out of memory while reading long.vcd"},
      {"standard input", "- < '" + capture.string() + "'",
       "korvel: out of memory while reading standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path errors = folder.path / "errors.txt";
    const std::string command = "ulimit -v 80000; '" + TestPaths::ProgramPath() +
                                "' --quiet decode --frames " + c.arguments + " > /dev/null 2> '" +
                                errors.string() + "'";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile(errors).find(c.message), std::string::npos) << ReadFile(errors);
  }
#endif
}

// ---------------------------------------------------------------------------------------------
// Every outside input, bad: capture files of each format, settings strings, option values and
// output paths. Each gives one line naming what is wrong, its exit status, and no output file
// that looks complete.

std::string SessionMetadata(const std::string& device_keys) {
  return "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=4\n" +
         device_keys;
}

const char* const SESSION_KEYS =
    "samplerate=1 MHz\nprobe1=CLK\nprobe2=MOSI\nprobe3=MISO\nprobe4=CS\nunitsize=1\n";

// Samples of one byte: CS high, then a few clock periods.
std::string LogicChunk() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(i < 16 ? 0x08 : (i / 4) % 2);
  return bytes;
}

// A file system of a few kilobytes of its own, for a full disk; where mounting is not allowed
// (no privilege in a container) there is none and the rows that need it are left out.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : path(at) {
    fs::create_directories(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) umount(path.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  fs::path path;
  bool mounted = false;
};

bool IsTemporaryOutput(const std::string& name) {
  return name.find(".korvel-") != std::string::npos || name.rfind("korvel-output-", 0) == 0;
}

// korvel's temporary output files anywhere under `folder`.
std::vector<std::string> TemporaryOutputsUnder(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (IsTemporaryOutput(entry.path().filename().string())) found.push_back(entry.path().string());
  }
  return found;
}

// Waits until korvel has made its temporary output file in `folder`.
bool AwaitTemporaryOutput(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (IsTemporaryOutput(entry.path().filename().string())) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The radio trace and its pcapng are written once the analysis has ended, the page once it is
// drawn: a signal before then leaves the file they were to replace as it was (the trace's used
// to be left empty, which no tool reads), and no temporary file behind, also for standard
// output, whose temporary file lies in the temporary folder.
TEST(ProgramDecode, InterruptBeforeTheOutputIsWrittenLeavesTheFileAsItWas) {
  ScratchFolder folder;
  const TemporaryDirectoryAt temporary(folder.path / "tmp");
  const fs::path capture = GeneratedCapture(folder, 400000);
  ASSERT_TRUE(fs::exists(capture));
  const fs::path output = folder.path / "out";
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // after --quiet
    int signal;
    fs::path temporary_folder;  // where the temporary output appears
  } cases[] = {
      {"pcapng, SIGTERM", {"decode", capture, "--pcap", output}, SIGTERM, folder.path},
      {"pcapng, SIGINT", {"decode", capture, "--pcap", output}, SIGINT, folder.path},
      {"pcapng, SIGHUP", {"decode", capture, "--pcap", output}, SIGHUP, folder.path},
      {"trace text, SIGTERM", {"decode", capture, "--trace", "-o", output}, SIGTERM, folder.path},
      {"trace JSON Lines, SIGINT",
       {"decode", capture, "--trace", "--json", "-o", output},
       SIGINT,
       folder.path},
      {"page, SIGTERM", {"view", capture, "-o", output}, SIGTERM, folder.path},
      {"page, SIGINT", {"view", capture, "-o", output}, SIGINT, folder.path},
      {"page, SIGHUP", {"view", capture, "-o", output}, SIGHUP, folder.path},
      {"page to standard output, SIGTERM",
       {"view", capture, "-o", "-"},
       SIGTERM,
       folder.path / "tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(output, "what the user had\n");
    Program program(Concat({"--quiet"}, c.arguments));
    ASSERT_TRUE(AwaitTemporaryOutput(c.temporary_folder));
    program.Signal(c.signal);
    const RunResult run = program.Finish();
    if (run.status == 0) {
      std::printf("left out \"%s\": the output was written before the signal came\n", c.name);
      continue;
    }
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    EXPECT_EQ(ReadFile(output), "what the user had\n");
    EXPECT_EQ(TemporaryOutputsUnder(folder.path), std::vector<std::string>{});
  }
}

struct BadInputCase {
  const char* name;
  std::vector<std::string> arguments;  // after --quiet
  int status;
  std::string message;  // part of the one line on standard error
  // The -o destination, which must not exist afterwards; empty where there is none, or where it
  // is a device or a directory that was there before (and the check for left-over temporary
  // files covers it).
  fs::path destination = {};
  // What the destination held before the run, and must still hold after it.
  std::optional<std::string> earlier = {};
  std::string standard_output = {};  // a file that standard output is opened on
  // A folder removed once korvel has made its temporary file in it; then `standard_input` is
  // written, so the folder is gone before the output is written, at whatever speed.
  fs::path vanishing = {};
  std::string standard_input = {};
  bool full_disk = false;  // needs the small file system
};

// Rows that exist elsewhere in this file, not repeated here:
// - malformed VCD files (empty, header cut short, unknown identifier, time going backwards, bad
//   timescale, binary garbage) and a CSV row with too few columns:
//   ProgramDecode.MalformedCapturesGiveOneLineAndStatus3;
// - a foreign settings string, --bits 65, --cpol 2, --bit-order and --enable-active by other
//   names, --base oct, MOSI and MISO on one line and both data lines none for decode, an unknown
//   line name or index, an unknown option and a missing CAPTURE for decode, no command:
//   ProgramSettings.RefusalsExplainThemselvesAndEndWithTheirStatus;
// - decode's export to /dev/full: ProgramDecode.OutputFileHoldsTheWholeExportOrNothing;
// - Ctrl-C while reading (no output file) and during the export (the file keeps the whole lines
//   written until then, status 130): ProgramDecode.InterruptWhileReadingLeavesNoOutput and
//   ProgramDecode.InterruptDuringTheExportKeepsWhatWasWritten.
TEST(BadInput, EveryOutsideInputGivesItsMessageAndStatus) {
  ScratchFolder folder;
  const TemporaryDirectoryAt temporary(folder.path / "tmp");
  const SmallFileSystem small(folder.path / "small");
  const fs::path inputs = folder.path / "inputs";
  fs::create_directories(inputs);
  const auto input = [&](const char* name, const std::string& bytes) {
    WriteFile(inputs / name, bytes);
    return (inputs / name).string();
  };
  const std::string example = Example().string();
  const std::string example_text = ReadFile(Example());

  // VCD files.
  const std::string bus_vcd = input(
      "bus.vcd", "$timescale 1 us $end\n$var wire 8 ! BUS $end\n$enddefinitions $end\n#0 b0 !\n");
  const std::string bad_value_vcd =
      input("bad_value.vcd",
            "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
            "$enddefinitions $end\n#0 0! 0\"\n#1 q!\n");
  // The bundled capture among more lines than a capture holds: quiet ones after its four, or
  // before them (the bus then lies past the capture's lines).
  const auto with_extra_lines = [&](int count, bool before) {
    std::string extra;
    for (int i = 0; i < count; ++i) {
      extra += "$var wire 1 x" + std::to_string(i) + " extra_" + std::to_string(i) + " $end\n";
    }
    std::string text = example_text;
    const std::size_t at = before ? text.find("$var") : text.find("$upscope");
    return text.insert(at, extra);
  };
  const std::string wide_vcd = input("wide.vcd", with_extra_lines(296, false));
  const std::string late_bus_vcd = input("late_bus.vcd", with_extra_lines(260, true));
  std::string wide_csv = "Time [s],CLK,MOSI";
  for (int i = 0; i < 298; ++i) wide_csv += ",extra_" + std::to_string(i);
  wide_csv += "\n0";
  for (int i = 0; i < 300; ++i) wide_csv += ",0";
  wide_csv += "\n";
  const std::string wide_csv_file = input("wide.csv", wide_csv);
  const std::string slow_vcd =
      input("slow.vcd",
            "$timescale 1 ms $end\n$var wire 1 ! CLK $end\n$enddefinitions $end\n#0 0!\n#1 1!\n");
  const std::string open_comment_vcd =
      input("open_comment.vcd",
            "$timescale 1 us $end\n$var wire 1 ! CLK $end\n"
            "$enddefinitions $end\n#0 0!\n$comment never closed\n#1 1!\n");
  std::string endless_comment = "$timescale 1 us $end\n$comment\n";
  while (endless_comment.size() <= (1 << 20) + 100) endless_comment += "more words\n";
  const std::string endless_comment_vcd = input("endless_comment.vcd", endless_comment);
  fs::create_directories(inputs / "lines");
  // CSV files, one row per change.
  const std::string bad_time_csv = input("bad_time.csv", "Time [s],CLK,MOSI\n0.0,0,0\nabc,1,0\n");
  const std::string bad_level_csv =
      input("bad_level.csv", "Time [s],CLK,MOSI\n0.0,0,0\n0.000001,2,0\n");
  const std::string backwards_csv =
      input("backwards.csv", "Time [s],CLK,MOSI\n0.000002,0,0\n0.000001,1,0\n");
  const std::string header_only_csv = input("header_only.csv", "Time [s],CLK,MOSI\n");
  // CSV files, one row per sample.
  const std::string per_sample_header = "CLK,MOSI,MISO,CS\n0,0,0,1\n";
  const std::string no_rate_csv =
      input("no_rate.csv", "; CSV, generated by sigrok\n" + per_sample_header + "1,0,0,0\n");
  const std::string bad_rate_csv =
      input("bad_rate.csv", "; Samplerate: fast\n" + per_sample_header + "1,0,0,0\n");
  const std::string sample_level_csv =
      input("sample_level.csv", "; Samplerate: 1 MHz\n" + per_sample_header + "1,0,9,0\n");
  const std::string sample_short_csv =
      input("sample_short.csv", "; Samplerate: 1 MHz\n" + per_sample_header + "1,0\n");
  // sigrok session files.
  const std::string chunk = LogicChunk();
  const std::string whole_session = StoredArchive(
      {{"version", "2"}, {"metadata", SessionMetadata(SESSION_KEYS)}, {"logic-1-1", chunk}});
  const std::string text_sr = input("text.sr", "not an archive\n");
  const std::string no_metadata_sr =
      input("no_metadata.sr", StoredArchive({{"version", "2"}, {"logic-1-1", chunk}}));
  const std::string no_rate_sr =
      input("no_rate.sr",
            StoredArchive({{"metadata", SessionMetadata("probe1=CLK\nprobe2=MOSI\nunitsize=1\n")},
                           {"logic-1-1", chunk}}));
  const std::string no_probe_sr = input(
      "no_probe.sr", StoredArchive({{"metadata", SessionMetadata("samplerate=1 MHz\nunitsize=1\n")},
                                    {"logic-1-1", chunk}}));
  const std::string wide_probe_sr = input(
      "wide_probe.sr",
      StoredArchive({{"metadata", SessionMetadata("samplerate=1 MHz\nprobe9=CLK\nunitsize=1\n")},
                     {"logic-1-1", chunk}}));
  const std::string no_chunk_sr =
      input("no_chunk.sr", StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS)}}));
  const std::string empty_chunk_sr =
      input("empty_chunk.sr",
            StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS)}, {"logic-1-1", ""}}));
  const std::string damaged_chunk_sr = input(
      "damaged_chunk.sr",
      StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS)}, {"logic-1-1", chunk, true}}));
  const std::string large_metadata_sr =
      input("large_metadata.sr",
            StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS) + std::string(1 << 20, '\n')},
                           {"logic-1-1", chunk}}));
  const std::string chunk_gap_sr =
      input("chunk_gap.sr", StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS)},
                                           {"logic-1-1", chunk},
                                           {"logic-1-3", chunk}}));
  // A copy that stopped halfway through the logic chunk: the archive's directory is lost.
  const std::string cut_short_sr =
      input("cut_short.sr", whole_session.substr(0, whole_session.size() / 2));
  // A member whose data inflate far past the size that the directory gives it.
  std::string bomb;
  for (int i = 0; i < (4 << 20) / 2; ++i) bomb.append({0x08, 0x09});
  const std::string inflates_past_sr =
      input("inflates_past.sr", StoredArchive({{"metadata", SessionMetadata(SESSION_KEYS)},
                                               {"logic-1-1", bomb, false, true, false, 4096}}));
  // A probe name that would clear the terminal.
  const std::string escape_probe_sr =
      input("escape_probe.sr",
            StoredArchive({{"metadata", SessionMetadata("samplerate=1 MHz\nprobe1=\x1b[2J\x1b[H"
                                                        "\nunitsize=1\n")},
                           {"logic-1-1", chunk}}));
  // Files given by mistake, or that stopped short.
  const std::string session_vcd = input("session.vcd", whole_session);
  const std::string page_vcd =
      input("page.vcd", "<!DOCTYPE html>\n<html><body>Sign in to download</body></html>\n");
  const std::string image_sr = input("image.sr", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string cut_line_vcd =
      input("cut_line.vcd",
            "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
            "$enddefinitions $end\n#0 0! 0\"\n#10 1!\n#20 0!\n#2");
  const std::string far_time_vcd =
      input("far_time.vcd",
            "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
            "$enddefinitions $end\n#0 0! 0\"\n#10 1!\n#18446744073709551000 0!\n");
  // Whole, the same archive reads: each session above is spoilt only where its name says.
  ASSERT_EQ(RunKorvel({"--quiet", "decode", input("whole.sr", whole_session), "--frames"}).status,
            0);

  // Settings strings.
  RunResult saved =
      RunKorvel({"settings", "--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string settings = saved.out.substr(0, saved.out.size() - 1);
  const std::size_t miso_channel = settings.find(" c1,2,1");
  const std::size_t word_length = settings.find(" u8 ");
  ASSERT_NE(miso_channel, std::string::npos) << settings;
  ASSERT_NE(word_length, std::string::npos) << settings;
  const std::string truncated_settings = settings.substr(0, miso_channel + 5);
  const RunResult far_clock =
      RunKorvel({"settings", "--clock", "290", "--mosi", "1", "--miso", "2", "--enable", "3"});
  ASSERT_EQ(far_clock.status, 0) << far_clock.err;
  const std::string far_clock_settings = far_clock.out.substr(0, far_clock.out.size() - 1);
  const std::string long_word_settings = std::string(settings).replace(word_length, 4, " u99 ");
  const std::size_t clock_channel = settings.find(" c1,0,1 ");
  ASSERT_NE(clock_channel, std::string::npos) << settings;
  const std::string no_clock_settings =
      std::string(settings).replace(clock_channel, 8, " c18446744073709551615,4294967295,1 ");

  // Output paths.
  const fs::path listing = folder.path / "listing.txt";
  const fs::path missing_folder = folder.path / "no such folder";
  const fs::path existing_folder = folder.path / "listings";
  fs::create_directories(existing_folder);
  WriteFile(folder.path / "plain.txt", "a file, not a folder\n");
  const fs::path under_a_file = folder.path / "plain.txt" / "simulated.vcd";
  const fs::path page = folder.path / "page.html";
  const fs::path vanishing = folder.path / "vanishing";
  const fs::path vanishing_listing = vanishing / "listing.txt";
  const fs::path full_listing = small.path / "listing.txt";
  // The capture as its own output: by its name, a hard link and a symbolic link.
  const fs::path own_capture = inputs / "own.vcd";
  const fs::path hard_link = inputs / "hard_link.vcd";
  const fs::path capture_link = inputs / "capture_link.vcd";
  WriteFile(own_capture, example_text);
  fs::create_hard_link(own_capture, hard_link);
  fs::create_symlink(own_capture, capture_link);
  // The inputs of registers and diff, and links to them, which their outputs must not replace.
  const fs::path registers_capture = inputs / "registers_own.vcd";
  const fs::path registers_link = inputs / "registers_link.vcd";
  WriteFile(registers_capture, example_text);
  fs::create_symlink(registers_capture, registers_link);
  const std::string example_listing = RunKorvel({"--quiet", "decode", example}).out;
  const fs::path diff_listing = inputs / "diff_own.txt";
  const fs::path diff_capture = inputs / "diff_own.vcd";
  const fs::path diff_link = inputs / "diff_link.vcd";
  WriteFile(diff_listing, example_listing);
  WriteFile(diff_capture, example_text);
  fs::create_symlink(diff_capture, diff_link);
  // One line toggling in bursts, as a clock does, and nothing beside it.
  std::string clock_alone =
      "$timescale 1 us $end\n$var wire 1 ! A $end\n$enddefinitions $end\n#0 0!\n";
  for (int burst = 0, t = 1; burst < 20; ++burst, t += 50) {
    for (int pulse = 0; pulse < 8; ++pulse, t += 2) {
      clock_alone += "#" + std::to_string(t) + " 1!\n#" + std::to_string(t + 1) + " 0!\n";
    }
  }
  const std::string clock_alone_vcd = input("clock_alone.vcd", clock_alone);
  // Edges a sample apart past 2^53, where the page's numbers (doubles) no longer tell them apart.
  const std::string far_vcd =
      input("far.vcd",
            "$timescale 1 ns $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n$var wire 1 # "
            "MISO $end\n$var wire 1 $ CS $end\n$enddefinitions $end\n#0 0! 0\" 0# 1$\n"
            "#9007199254740993 1!\n#9007199254740994 0!\n#9007199254740995 1!\n");
  const fs::path dangling_link = folder.path / "dangling.txt";
  fs::create_symlink(folder.path / "nowhere" / "listing.txt", dangling_link);

  const BadInputCase cases[] = {
      // Capture files: VCD.
      {"VCD without a single-bit variable",
       {"decode", bus_vcd, "-o", listing},
       3,
       "bus.vcd:3: no single-bit variable in the header",
       listing},
      {"VCD value that is no level",
       {"decode", bad_value_vcd, "-o", listing},
       3,
       "bad_value.vcd:6: unexpected 'q!' among the value changes",
       listing},
      {"VCD whose $comment is never closed",
       {"decode", open_comment_vcd, "-o", listing},
       3,
       "open_comment.vcd:5: $comment is never closed: no $end before the end of the file",
       listing},
      // Hostile input meets a limit instead of filling memory.
      {"VCD of endless zeros",
       {"decode", "--format", "vcd", "/dev/zero", "-o", listing},
       3,
       "/dev/zero: byte offset 0: a line longer than 8 MiB, more than any capture's",
       listing},
      {"zeros on standard input",
       {"decode", "-", "-o", listing},
       3,
       "standard input: byte offset 0: a line longer than 8 MiB",
       listing,
       {},
       {},
       {},
       std::string((8 << 20) + 1, '\0')},
      {"VCD header section that never ends",
       {"decode", endless_comment_vcd, "-o", listing},
       3,
       "endless_comment.vcd:2: $comment is longer than 1 MiB",
       listing},
      {"capture that does not exist",
       {"decode", (inputs / "missing.vcd").string(), "-o", listing},
       3,
       "missing.vcd: cannot open: No such file or directory",
       listing},
      // A folder named without an extension used to read as an empty file.
      {"capture that is a folder",
       {"view", (inputs / "lines").string(), "-o", page},
       3,
       "lines: read error: Is a directory",
       page},
      {"VCD read as a sigrok session",
       {"decode", example, "--format", "sr", "-o", listing},
       3,
       "not a sigrok session file (Not a zip archive)",
       listing},
      // Capture files: CSV, one row per change.
      {"CSV time that is no number",
       {"decode", bad_time_csv, "-o", listing},
       3,
       "bad_time.csv:3: bad time 'abc' in the first column",
       listing},
      {"CSV level that is neither 0 nor 1",
       {"decode", bad_level_csv, "-o", listing},
       3,
       "bad_level.csv:3: column 2 (CLK): expected 0 or 1, found '2'",
       listing},
      {"CSV time going backwards",
       {"decode", backwards_csv, "-o", listing},
       3,
       "backwards.csv:3: time goes backwards",
       listing},
      {"CSV header and no row",
       {"view", header_only_csv, "-o", page},
       3,
       "header_only.csv:1: the file holds no sample row",
       page},
      // Capture files: CSV, one row per sample.
      {"CSV per sample without a rate",
       {"decode", no_rate_csv, "-o", listing},
       3,
       "no_rate.csv:2: one row per sample and no sample rate",
       listing},
      {"CSV per sample with a rate that is no number",
       {"decode", bad_rate_csv, "-o", listing},
       3,
       "bad_rate.csv:1: bad sample rate in 'Samplerate: fast'",
       listing},
      {"CSV per sample with a bad level",
       {"decode", sample_level_csv, "-o", listing},
       3,
       "sample_level.csv:4: column 3 (MISO): expected 0 or 1, found '9'",
       listing},
      {"CSV per sample with a short row",
       {"decode", sample_short_csv, "-o", listing},
       3,
       "sample_short.csv:4: 2 columns where the header has 4",
       listing},
      // Capture files: sigrok sessions.
      {"session that is no archive",
       {"decode", text_sr, "-o", listing},
       3,
       "text.sr: not a sigrok session file (Not a zip archive)",
       listing},
      {"archive without metadata",
       {"decode", no_metadata_sr, "-o", listing},
       3,
       "no_metadata.sr: not a sigrok session file (no metadata)",
       listing},
      {"metadata without a sample rate",
       {"decode", no_rate_sr, "-o", listing},
       3,
       "no_rate.sr: metadata gives no samplerate",
       listing},
      {"metadata without probes",
       {"decode", no_probe_sr, "-o", listing},
       3,
       "no_probe.sr: metadata names no probe",
       listing},
      {"probe beyond the unit size",
       {"decode", wide_probe_sr, "-o", listing},
       3,
       "wide_probe.sr: probe9 lies outside unitsize 1",
       listing},
      {"archive without its logic chunk",
       {"decode", no_chunk_sr, "-o", listing},
       3,
       "no_chunk.sr: no logic data (logic-1) in the file",
       listing},
      {"logic chunk missing before another",
       {"decode", chunk_gap_sr, "-o", listing},
       3,
       "chunk_gap.sr: the logic data is damaged: logic-1-2 is missing, but logic-1-3 follows it",
       listing},
      {"metadata past 1 MiB",
       {"decode", large_metadata_sr, "-o", listing},
       3,
       "large_metadata.sr: metadata is larger than 1 MiB, more than any sigrok session's",
       listing},
      {"empty logic chunk",
       {"decode", empty_chunk_sr, "-o", listing},
       3,
       "empty_chunk.sr: the logic data holds no sample",
       listing},
      {"logic chunk whose bytes fail their checksum",
       {"decode", damaged_chunk_sr, "-o", listing},
       3,
       "damaged_chunk.sr: cannot read logic-1-1: CRC error",
       listing},
      {"session cut short inside its logic chunk",
       {"view", cut_short_sr, "-o", page},
       3,
       "cut_short.sr: the sigrok session is cut short: its zip archive ends before its directory",
       page},
      // A deflate bomb used to take gigabytes where the directory promised kilobytes.
      {"logic chunk inflating past its stated size",
       {"decode", inflates_past_sr, "-o", listing},
       3,
       "inflates_past.sr: logic-1-1 inflates past the 4096 bytes that the archive's directory "
       "gives it",
       listing},
      {"probe name holding an escape sequence",
       {"decode", escape_probe_sr, "-o", listing},
       2,
       "\"\\x1b[2J\\x1b[H\"",
       listing},
      // Files given by mistake, or cut short.
      {"sigrok session named .vcd",
       {"decode", session_vcd, "-o", listing},
       3,
       "session.vcd: holds a sigrok session (a zip archive), not a VCD file as its name says: "
       "give --format sr",
       listing},
      {"HTML page named .vcd",
       {"view", page_vcd, "-o", page},
       3,
       "page.vcd: an HTML page, not a capture (korvel reads VCD, CSV and sigrok session files)",
       page},
      {"image named .sr",
       {"decode", image_sr, "-o", listing},
       3,
       "image.sr: a PNG image, not a capture",
       listing},
      // Cut inside "#25": the read used to say that time goes backwards.
      {"VCD cut in the middle of its last line",
       {"decode", cut_line_vcd, "-o", listing},
       3,
       "cut_line.vcd:8: the capture is cut short: it ends in the middle of this line",
       listing},
      {"VCD time past what a capture's samples hold",
       {"decode", far_time_vcd, "-o", listing},
       3,
       "far_time.vcd:7: time #18446744073709551000 lies more than 2147483648 s after the first "
       "time",
       listing},

      // Settings strings.
      {"settings string of no analyzer",
       {"decode", example, "--settings", "garbage", "-o", listing},
       2,
       "the plug-in refused the settings string: ",
       listing},
      {"settings string cut short",
       {"decode", example, "--settings", truncated_settings, "-o", listing},
       2,
       "no readable MISO channel",
       listing},
      // Used to load with the values after its ten ignored.
      {"settings string with values after its ten",
       {"decode", example, "--settings", settings + " u7 c1,5,1", "-o", listing},
       2,
       "the plug-in refused the settings string: KorvelAnalyzer: The settings string holds more "
       "than its ten values; the settings were left as they were.",
       listing},
      {"settings string with a word length of 99",
       {"view", example, "--settings", long_word_settings, "-o", page},
       2,
       "the word length 99, outside 1 to 64",
       page},
      // A string can leave the clock unassigned, which the dialog never does: the decoding used
      // to read a quiet line, note the plug-in's report and end with status 0.
      {"settings string without a clock line",
       {"decode", example, "--settings", no_clock_settings, "-o", listing},
       2,
       "no clock line: the settings string leaves the clock unassigned, and the plug-in's Clock "
       "control needs a line; choose it with --clock",
       listing},
      {"view of a settings string without a clock line",
       {"view", example, "--settings", no_clock_settings, "-o", page},
       2,
       "no clock line: the settings string leaves the clock unassigned",
       page},
      {"settings without a clock line",
       {"settings", "--mosi", "1", "--miso", "2", "--enable", "3"},
       2,
       "no line is given for the clock"},
      {"settings file that does not exist",
       {"decode", example, "--settings-file", (inputs / "none.settings").string(), "-o", listing},
       2,
       "none.settings: No such file or directory",
       listing},
      // A folder used to read as an empty settings string, refused as someone else's.
      {"settings file that is a folder",
       {"simulate", "--samples", "1000", "--settings-file", inputs.string(), "-o", listing},
       2,
       "cannot read the settings file " + inputs.string() + ": it is a directory",
       listing},
      {"settings file of endless zeros",
       {"decode", example, "--settings-file", "/dev/zero", "-o", listing},
       2,
       "cannot read the settings file /dev/zero: it is longer than 1 MiB",
       listing},
      {"settings string and settings file at once",
       {"decode", example, "--settings", settings, "--settings-file",
        (inputs / "none.settings").string(), "-o", listing},
       2,
       "--settings excludes --settings-file",
       listing},

      // Option values.
      {"--bits 0",
       {"decode", example, "--bits", "0", "-o", listing},
       2,
       "--bits 0: the plug-in offers no such choice; choose 1 to 64",
       listing},
      {"--bits abc",
       {"simulate", "--samples", "1000", "--bits", "abc", "-o", listing},
       2,
       "--bits abc: the plug-in offers no such choice; choose 1 to 64",
       listing},
      {"--cpha x",
       {"decode", example, "--cpha", "x", "-o", listing},
       2,
       "--cpha x: the plug-in offers no such choice; choose 0 (",
       listing},
      {"--clock naming a line the capture lacks",
       {"view", example, "--clock", "DATA", "-o", page},
       2,
       "--clock DATA: the capture has no line of this name",
       page},
      {"--mosi and --miso on one line, simulated",
       {"simulate", "--samples", "1000", "--mosi", "1", "--miso", "1", "-o", listing},
       2,
       "--mosi 1 and --miso 1: both give line 1, but the MOSI and the MISO each need a line of "
       "their own",
       listing},
      {"both data lines none, simulated",
       {"simulate", "--samples", "1000", "--mosi", "none", "--miso", "none", "-o", listing},
       2,
       "Please select at least one input for either MISO or MOSI.",
       listing},
      {"--clock by name without a capture",
       {"simulate", "--samples", "1000", "--clock", "CLK"},
       2,
       "--clock CLK: a line name needs a capture to look it up in"},
      // Counts and rates of 0 used to be refused with a range up to 1.8e308.
      {"--samples 0",
       {"simulate", "--samples", "0", "-o", listing},
       2,
       "--samples: 0 is not a whole number from 1 up",
       listing},
      {"--samples abc",
       {"simulate", "--samples", "abc", "-o", listing},
       2,
       "--samples: abc is not a whole number from 1 up",
       listing},
      {"--rate 0",
       {"simulate", "--samples", "1000", "--rate", "0", "-o", listing},
       2,
       "--rate: 0 is not a rate in Hz from 1 up",
       listing},
      {"--rate that a VCD cannot hold",
       {"simulate", "--samples", "1000", "--rate", "24000000", "-o", listing},
       2,
       "--rate 24000000: a VCD file cannot hold this sample rate exactly",
       listing},
      // Numbers past what the program can hold are refused before any work: --samples used
      // to run until killed, a clock on line 999999999 to fill 12 GB before failing.
      {"--samples past the most one simulation writes",
       {"simulate", "--samples", "99999999999999999999999", "-o", listing},
       2,
       "--samples: 99999999999999999999999 is more than 1000000000, the most samples one "
       "simulation writes",
       listing},
      {"--rate past a 32-bit rate",
       {"simulate", "--samples", "1000", "--rate", "4294967296", "-o", listing},
       2,
       "--rate: 4294967296 is not a rate in Hz from 1 up",
       listing},
      {"--sample-rate past a 32-bit rate",
       {"decode", example, "--sample-rate", "99999999999", "-o", listing},
       2,
       "--sample-rate: 99999999999 is not a rate in Hz from 1 up",
       listing},
      {"simulated clock on a line past those a VCD file holds",
       {"simulate", "--samples", "1000", "--clock", "94", "-o", listing},
       2,
       "the settings put CLOCK on line 94, but a simulated VCD file holds only lines 0 to 93",
       listing},
      {"simulated enable on line 999999999",
       {"simulate", "--samples", "1000", "--enable", "999999999", "-o", listing},
       2,
       "the settings put ENABLE on line 999999999, but a simulated VCD file holds only lines 0 "
       "to 93",
       listing},
      {"--sample-rate 0",
       {"decode", example, "--sample-rate", "0", "-o", listing},
       2,
       "--sample-rate: 0 is not a rate in Hz from 1 up",
       listing},
      // More lines than a capture holds: the first 256 are kept, a chosen one past them refused.
      {"bus lines past the lines a capture holds, found by name",
       {"decode", late_bus_vcd, "-o", listing},
       3,
       "line 260 \"CLK\" of the file is named like the clock but was left out: a capture holds "
       "only the file's first 256 lines; choose the lines with --clock, --mosi, --miso and "
       "--enable",
       listing},
      {"--clock naming a line past the lines a capture holds",
       {"decode", wide_vcd, "--clock", "extra_280", "-o", listing},
       3,
       "--clock extra_280: line 284 \"extra_280\" of the file was left out: a capture holds only "
       "the file's first 256 lines",
       listing},
      {"--miso by an index past the lines a capture holds",
       {"view", wide_csv_file, "--clock", "0", "--mosi", "1", "--miso", "299", "-o", page},
       3,
       "--miso 299: line 299 \"extra_297\" of the file was left out",
       page},
      {"settings string putting the clock past the lines a capture holds",
       {"decode", wide_vcd, "--settings", far_clock_settings, "-o", listing},
       3,
       "on line 290 \"extra_286\" of " + wide_vcd + ", which was left out",
       listing},
      {"capture sampled below the plug-in's minimum",
       {"decode", slow_vcd, "-o", listing},
       3,
       "slow.vcd: the sample rate 1000 Hz is below the plug-in's minimum of 10000 Hz",
       listing},
      // A rate the user gave is the user's to change, not the capture's fault.
      {"--sample-rate below the plug-in's minimum",
       {"decode", example, "--sample-rate", "1", "-o", listing},
       2,
       "--sample-rate 1: 1 Hz is below the plug-in's minimum sample rate of 10000 Hz",
       listing},
      {"sigrok session on standard input",
       {"decode", "-", "-o", listing},
       2,
       "korvel: a sigrok session cannot be read from standard input; give its file name",
       listing,
       {},
       {},
       {},
       whole_session},
      {"--format sr for standard input",
       {"decode", "-", "--format", "sr", "-o", listing},
       2,
       "korvel: a sigrok session cannot be read from standard input; give its file name",
       listing},
      {"--format of no kind",
       {"view", example, "--format", "txt", "-o", page},
       2,
       "--format: txt not in {auto,vcd,csv,sr}",
       page},
      {"unknown option of simulate",
       {"simulate", "--samples", "1000", "--colour", "-o", listing},
       2,
       "unknown option --colour of korvel simulate (see korvel help simulate)",
       listing},
      {"view without CAPTURE", {"view", "-o", page}, 2, "CAPTURE is required", page},

      // Output paths.
      {"-o into a folder that does not exist",
       {"decode", example, "-o", (missing_folder / "listing.txt").string()},
       1,
       "cannot write " + (missing_folder / "listing.txt").string() + ": No such file or directory",
       missing_folder},
      {"-o naming a folder",
       {"view", example, "-o", existing_folder},
       1,
       "cannot write " + existing_folder.string() + ": it is a directory"},
      {"-o under a regular file",
       {"simulate", "--samples", "1000", "-o", under_a_file},
       1,
       "cannot write " + under_a_file.string() + ": Not a directory",
       under_a_file},
      // Each row writes the capture through its destination, then removes that name.
      {"-o onto a hard link to the capture",
       {"view", own_capture, "-o", hard_link},
       2,
       "cannot write " + hard_link.string() + ": it is the capture being read",
       hard_link,
       example_text},
      {"-o onto a symbolic link to the capture",
       {"decode", own_capture, "--frames", "-o", capture_link},
       2,
       "cannot write " + capture_link.string() + ": it is the capture being read",
       capture_link,
       example_text},
      // The listing used to replace the capture, with status 0.
      {"-o onto the capture",
       {"decode", own_capture, "-o", own_capture},
       2,
       "cannot write " + own_capture.string() +
           ": it is the capture being read; choose another output file",
       own_capture,
       example_text},
      // registers and diff used to replace their own input (status 0 and 1).
      {"registers -o onto a symbolic link to its capture",
       {"registers", registers_capture, "-o", registers_link},
       2,
       "cannot write " + registers_link.string() +
           ": it is the capture being read; choose another output file",
       registers_link,
       example_text},
      {"registers -o onto its capture",
       {"registers", registers_capture, "-o", registers_capture},
       2,
       "cannot write " + registers_capture.string() +
           ": it is the capture being read; choose another output file",
       registers_capture,
       example_text},
      {"diff -o onto its first file, a listing",
       {"diff", diff_listing, example, "-o", diff_listing},
       2,
       "cannot write " + diff_listing.string() +
           ": it is a file being compared; choose another output file",
       diff_listing,
       example_listing},
      {"diff -o onto a symbolic link to its second file",
       {"diff", example, diff_capture, "-o", diff_link},
       2,
       "cannot write " + diff_link.string() +
           ": it is a file being compared; choose another output file",
       diff_link,
       example_text},
      // Detection used to end with the plug-in's refusal of settings without a data line
      // (status 2, which detect does not document).
      {"detect on a clock alone",
       {"detect", clock_alone_vcd},
       3,
       "clock_alone.vcd: no SPI-like traffic found: line \"A\" has bursts of edges as a clock "
       "has, but no other line changes"},
      {"decode --detect on a clock alone",
       {"decode", "--detect", clock_alone_vcd},
       3,
       "no SPI-like traffic found: line \"A\""},
      // The page used to draw such edges on one another, with status 0.
      {"view of edges past 2^53 samples",
       {"view", far_vcd, "-o", page},
       1,
       "cannot draw " + far_vcd +
           ": its samples run to 9007199254740996, past the 2^53 a page "
           "holds exactly",
       page},
      {"-o naming a symbolic link to nowhere",
       {"decode", example, "-o", dangling_link},
       1,
       "cannot write " + dangling_link.string() +
           ": it is a symbolic link to a file that does not exist; not written through it",
       dangling_link},
      {"frame table to /dev/full",
       {"decode", example, "--frames", "-o", "/dev/full"},
       1,
       "cannot write /dev/full: No space left on device"},
      {"bubbles to /dev/full",
       {"decode", example, "--bubbles", "-o", "/dev/full"},
       1,
       "cannot write /dev/full: No space left on device"},
      {"view to /dev/full",
       {"view", example, "-o", "/dev/full"},
       1,
       "cannot write /dev/full: No space left on device"},
      // The simulation's refused write used to be told without the file or the reason.
      {"simulation to /dev/full",
       {"simulate", "--samples", "100000", "-o", "/dev/full"},
       1,
       "cannot write /dev/full: No space left on device"},
      {"export on standard output that is /dev/full",
       {"decode", example},
       1,
       "cannot write to standard output: No space left on device",
       {},
       {},
       "/dev/full"},
      {"settings string on standard output that is /dev/full",
       {"settings", "--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3"},
       1,
       "cannot write to standard output: No space left on device",
       {},
       {},
       "/dev/full"},
      {"info on standard output that is /dev/full",
       {"info"},
       1,
       "cannot write to standard output: No space left on device",
       {},
       {},
       "/dev/full"},
      {"export onto a full disk",
       {"decode", example, "-o", full_listing},
       1,
       "No space left on device",
       full_listing,
       {},
       {},
       {},
       {},
       true},
      {"export onto a full disk over an earlier listing",
       {"decode", example, "-o", full_listing},
       1,
       "No space left on device",
       full_listing,
       "an earlier listing\n",
       {},
       {},
       {},
       true},
      {"bubbles onto a full disk",
       {"decode", example, "--bubbles", "-o", full_listing},
       1,
       "cannot write " + full_listing.string() + ": No space left on device",
       full_listing,
       {},
       {},
       {},
       {},
       true},
      {"view onto a full disk",
       {"view", example, "-o", small.path / "page.html"},
       1,
       "page.html: No space left on device",
       small.path / "page.html",
       {},
       {},
       {},
       {},
       true},
      {"simulation onto a full disk",
       {"simulate", "--samples", "200000", "-o", small.path / "simulated.vcd"},
       1,
       "cannot write " + (small.path / "simulated.vcd").string() + ": No space left on device",
       small.path / "simulated.vcd",
       {},
       {},
       {},
       {},
       true},
      {"export whose folder vanishes",
       {"decode", "-", "-o", vanishing_listing},
       1,
       "\"" + vanishing_listing.string() + "\" for writing: No such file or directory",
       vanishing,
       {},
       {},
       vanishing,
       example_text},
      {"frame table whose folder vanishes",
       {"decode", "-", "--frames", "-o", vanishing_listing},
       1,
       "cannot write " + vanishing_listing.string() + ": No such file or directory",
       vanishing,
       {},
       {},
       vanishing,
       example_text},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_disk && !small.mounted) {
      std::printf("left out \"%s\": no small file system can be mounted here\n", c.name);
      continue;
    }
    if (c.earlier) WriteFile(c.destination, *c.earlier);
    if (!c.vanishing.empty()) fs::create_directories(c.vanishing);
    Program program(Concat({"--quiet"}, c.arguments), "", c.standard_output);
    if (!c.vanishing.empty()) {
      EXPECT_TRUE(AwaitTemporaryOutput(c.vanishing));
      fs::remove_all(c.vanishing);
    }
    if (!c.standard_input.empty()) program.Write(c.standard_input);
    const RunResult run = program.Finish();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("korvel: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.earlier) {
      EXPECT_EQ(ReadFile(c.destination), *c.earlier);
      fs::remove(c.destination);
    } else if (!c.destination.empty()) {
      EXPECT_FALSE(fs::exists(c.destination));
    }
    EXPECT_EQ(TemporaryOutputsUnder(folder.path), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::is_empty(existing_folder));
  EXPECT_EQ(ReadFile(folder.path / "plain.txt"), "a file, not a folder\n");
  EXPECT_TRUE(fs::is_symlink(dangling_link));
}

// An output that replaces a file keeps what the user set on it: its permissions, and a symbolic
// link that names it (the link is written through, never replaced by a file). A file the user
// may not write is not replaced, though its folder would allow the rename.
TEST(ProgramDecode, ReplacedOutputKeepsItsPermissionsAndLinks) {
  ScratchFolder folder;
  const std::string listing = RunKorvel({"--quiet", "decode", Example().string()}).out;
  ASSERT_FALSE(listing.empty());
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  };

  const fs::path private_file = folder.path / "private.txt";
  WriteFile(private_file, "earlier\n");
  fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
  RunResult run = RunKorvel({"--quiet", "decode", Example().string(), "-o", private_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(private_file), listing);
  EXPECT_EQ(mode(private_file), 0600u);

  const fs::path target = folder.path / "target.txt";
  const fs::path link = folder.path / "link.txt";
  WriteFile(target, "earlier\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target.filename(), link);
  run = RunKorvel({"--quiet", "decode", Example().string(), "--frames", "-o", link});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target.filename());
  EXPECT_EQ(ReadFile(target), RunKorvel({"--quiet", "decode", Example().string(), "--frames"}).out);
  EXPECT_EQ(mode(target), 0640u);

  const fs::path read_only = folder.path / "read_only.txt";
  WriteFile(read_only, "earlier\n");
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
  run = RunKorvel({"--quiet", "decode", Example().string(), "-o", read_only});
  if (geteuid() == 0) {
    // Root may write any file, so korvel may replace it, as a shell's redirection would.
    std::printf("read-only output: running as root, who may write it; only its mode is checked\n");
    EXPECT_EQ(run.status, 0) << run.err;
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "korvel: cannot write " + read_only.string() + ": Permission denied\n");
    EXPECT_EQ(ReadFile(read_only), "earlier\n");
  }
  EXPECT_EQ(mode(read_only), 0440u);
  std::vector<std::string> entries = folder.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<std::string>{"link.txt", "private.txt", "read_only.txt", "target.txt"}));
}

// Progress goes to standard error only when it is a terminal, or when asked for; the phases of
// reading, decoding and exporting each show their line.
TEST(ProgramProgress, ShownWhenAskedAndOtherwiseNotOnAPipe) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool shown;
  };
  const Case cases[] = {
      {"standard error is a pipe", {}, false},
      {"--progress forces it", {"--progress"}, true},
      {"--quiet silences it", {"--quiet"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.flags;
    arguments.insert(arguments.end(), {"decode", Example().string()});
    const RunResult run = RunKorvel(arguments);
    EXPECT_EQ(run.status, 0);
    for (const char* phase : {"reading ", "decoding ", "exporting"}) {
      EXPECT_EQ(run.err.find(phase) != std::string::npos, c.shown) << phase;
    }
  }
}

// One bar over the whole run: its percentage never falls (the export used to start again from
// 0 % after the analysis's 98 %) and its phase never goes back to an earlier one.
TEST(ProgramProgress, PercentageOnlyGrowsAndPhasesNeverGoBack) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"a listing written beside the analysis", {"decode", Example().string()}},
      {"a frame table written after it", {"decode", Example().string(), "--frames"}},
      {"settings detected from a capture read whole", {"decode", Example().string(), "--detect"}},
      {"a recording on standard input", {"decode", "-"}},
  };
  // The phases in the order a run passes them, by the start of their label.
  const std::vector<std::string> phases = {"reading ", "decoding ", "exporting", "listing ",
                                           "summing up "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--progress"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Program program(arguments);
    if (c.arguments.back() == "-") program.Write(ReadFile(Example()));
    const RunResult run = program.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    int percent = -1;
    std::size_t phase = 0;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < run.err.size()) {
      std::size_t end = run.err.find_first_of("\r\n", start);
      if (end == std::string::npos) end = run.err.size();
      const std::string line = run.err.substr(start, end - start);
      start = end + 1;
      const auto named = std::find_if(phases.begin(), phases.end(),
                                      [&](const std::string& p) { return line.starts_with(p); });
      if (named == phases.end()) continue;
      ++lines;
      const std::size_t index = static_cast<std::size_t>(named - phases.begin());
      EXPECT_GE(index, phase) << line;
      phase = std::max(phase, index);
      const std::size_t sign = line.find('%');
      if (sign == std::string::npos) continue;
      const int now = std::stoi(line.substr(line.rfind(' ', sign - 1) + 1));
      EXPECT_GE(now, percent) << line;
      percent = std::max(percent, now);
    }
    EXPECT_GE(lines, 2u) << run.err;
  }
}

// ---------------------------------------------------------------------------------------------
// The end of a run: the summary, the hints and --fail-on-error.

// A VCD of SPI transactions in the TRF7970A's mode (CPOL 0, CPHA 1, CS active low), one sample a
// microsecond: each transaction's bytes, then `extra_bits` more clock cycles before the release.
// `outside_bits` clock cycles follow with CS high, as another device on the bus would make them.
std::string SpiVcd(const std::vector<std::vector<int>>& transactions, int extra_bits = 0,
                   int outside_bits = 0) {
  std::string vcd =
      "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" MOSI $end\n"
      "$var wire 1 # MISO $end\n$var wire 1 $ CS $end\n$enddefinitions $end\n#0 0! 0\" 0# 1$\n";
  long time = 10;
  const auto bit = [&](int level) {
    vcd += "#" + std::to_string(time) + " 1! " + std::to_string(level) + "\"\n";
    vcd += "#" + std::to_string(time + 2) + " 0!\n";
    time += 4;
  };
  for (const std::vector<int>& bytes : transactions) {
    vcd += "#" + std::to_string(time) + " 0$\n";
    time += 4;
    for (const int byte : bytes) {
      for (int i = 7; i >= 0; --i) bit((byte >> i) & 1);
    }
    for (int i = 0; i < extra_bits; ++i) bit(1);
    vcd += "#" + std::to_string(time) + " 1$\n";
    time += 10;
  }
  for (int i = 0; i < outside_bits; ++i) bit(i % 2);
  vcd += "#" + std::to_string(time + 10) + "\n";
  return vcd;
}

// Words wider than 32 bits are decoded by their low 32 bits, but shown whole: they used to be
// cut to those bits (0x0123456789ABCDEF shown as 89ABCDEF), losing the rest without a word.
TEST(ProgramDecode, WordsWiderThan32BitsAreShownWhole) {
  ScratchFolder folder;
  const fs::path capture = folder.path / "wide_words.vcd";
  // One transaction of two 64-bit words: a single write of register 0x00, and its data.
  WriteFile(capture, SpiVcd({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45,
                              0x67, 0x89, 0xAB, 0xCD, 0xEF}}));
  // Hexadecimal with at least two digits, as for bytes.
  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::string holds;
  } cases[] = {
      {"the listing's bytes", {}, "00 123456789ABCDEF "},
      {"the listing's operation", {}, "Write( 0x00 /*Chip Status Control*/, [123456789ABCDEF] )"},
      {"the listing's data byte", {}, "* Chip Status Control=0x123456789ABCDEF =>"},
      {"the bubbles", {"--bubbles"}, "Chip Status Control=0x123456789ABCDEF =>"},
      {"the operations' JSON Lines bytes", {"--json"}, "\"bytes\":\"00 123456789ABCDEF\""},
      {"the operations' JSON Lines value", {"--json"}, "\"value\":81985529216486895"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run =
        RunKorvel(Concat({"--quiet", "decode", capture.string(), "--bits", "64"}, c.flags));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.holds), std::string::npos) << run.out;
  }
}

TEST(ProgramSummary, CleanCaptureIsSummedUpAndPassesFailOnError) {
  const RunResult run = RunKorvel({"decode", Example().string(), "--fail-on-error"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "korvel: lines: clock = \"CLK\" (line 0), MOSI = \"MOSI\" (line 1), MISO = \"MISO\" "
            "(line 2), enable = \"CS\" (line 3)\n"
            "korvel: summary: 24 transactions, 62 words, 26 operations\n"
            "korvel: summary: no error frames, no operation cut short, no word dropped\n");
  const fs::path expected =
      fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.txt";
  EXPECT_EQ(run.out, ReadFile(expected));
  // --quiet: no summary, and the same status.
  const RunResult quiet = RunKorvel({"-q", "decode", Example().string(), "--fail-on-error"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Wrong settings each give a hint that names the setting that fits the capture; the exit status
// stays 0 without --fail-on-error and is 4 with it, and the output is written either way.
struct HintCase {
  const char* name;
  fs::path capture;
  std::vector<std::string> settings;
  const char* hint;  // the end of the hint line
  std::vector<std::string> summary;
};

TEST(ProgramSummary, WrongSettingsGiveAHintNamingTheRightOne) {
  const fs::path adxl = Captures() / "adxl345_registers.vcd";
  const std::vector<std::string> adxl_lines = {"--clock", "0", "--mosi",   "1",
                                               "--miso",  "2", "--enable", "3"};
  const HintCase cases[] = {
      {"clock polarity 1 on the sample",
       Example(),
       {"--cpol", "1"},
       "the clock was low at 24 of 24 chip selects, where --cpol 1 has it idle high; try --cpol 0",
       {"korvel: summary: 24 transactions, 0 words, 0 operations",
        "korvel: summary: 24 error frames: transactions skipped because the clock was not at its "
        "idle level when the enable line became active",
        "korvel: summary: 62 words dropped: 62 in the error frames' transactions",
        "korvel: summary: the first error at 0.0000100000 s (an error frame)"}},
      {"enable active high on the sample",
       Example(),
       {"--enable-active", "high"},
       "992 of 992 clock edges came while the enable line was low, its inactive level with "
       "--enable-active high; try --enable-active low",
       {"korvel: summary: 0 transactions, 0 words, 0 operations",
        "korvel: summary: no error frames, no operation cut short, no word dropped",
        "korvel: summary: 62 words were clocked while the enable line was inactive (not "
        "decoded)"}},
      {"clock phase 0 on the sample",
       Example(),
       {"--cpha", "0"},
       "the data lines changed at 128 of 128 clock edges where --cpha 0 reads them (the rising "
       "edges), where data must hold still; try --cpha 1",
       {}},
      {"clock phase 0 without an enable line",
       Example(),
       {"--cpha", "0", "--enable", "none"},
       "try --cpha 1",
       {}},
      {"both the enable level and the polarity wrong",
       Example(),
       {"--enable-active", "high", "--cpol", "1"},
       "together: --enable-active low --cpol 0",
       {}},
      {"a real capture whose clock idles high, decoded with CPOL 0",
       adxl,
       adxl_lines,
       "the clock was high at 57 of 57 chip selects, where --cpol 0 has it idle low; try --cpol 1",
       {"korvel: summary: 57 error frames: transactions skipped because the clock was not at its "
        "idle level when the enable line became active"}},
      {"a real capture in mode 0, decoded with CPHA 1",
       Captures() / "cc1101-read-write.vcd",
       {},
       "where --cpha 1 reads them (the falling edges), where data must hold still; try --cpha 0",
       {}},
      {"a long real capture in mode 0, decoded with CPHA 1",
       Captures() / "enc28j60-init-and-ping.vcd",
       {},
       "try --cpha 0",
       {}},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> arguments = Concat({"decode", c.capture.string()}, c.settings);
    const RunResult plain = RunKorvel(arguments);
    EXPECT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> hints = LinesStartingWith(plain.err, "korvel: hint: ");
    ASSERT_FALSE(hints.empty()) << plain.err;
    const std::string end = c.hint;
    EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [&](const std::string& line) {
      return line.size() >= end.size() &&
             line.compare(line.size() - end.size(), end.size(), end) == 0;
    })) << plain.err;
    // Last, korvel detect for all the settings at once.
    EXPECT_EQ(hints.back(), "korvel: hint: korvel detect " + c.capture.string() +
                                " proposes all the settings from the capture's lines (--detect "
                                "applies them)");
    const std::vector<std::string> summary = LinesStartingWith(plain.err, "korvel: summary: ");
    for (const std::string& line : c.summary) {
      EXPECT_NE(std::find(summary.begin(), summary.end(), line), summary.end()) << line << "\n"
                                                                                << plain.err;
    }
    const RunResult failing = RunKorvel(Concat(arguments, {"--fail-on-error"}));
    EXPECT_EQ(failing.status, 4) << failing.err;
    EXPECT_EQ(failing.out, plain.out);
    EXPECT_NE(failing.err.find("korvel: --fail-on-error: "), std::string::npos) << failing.err;
    // --quiet keeps only the line that explains the status.
    const RunResult quiet = RunKorvel(Concat(Concat({"-q"}, arguments), {"--fail-on-error"}));
    EXPECT_EQ(quiet.status, 4);
    EXPECT_EQ(LinesStartingWith(quiet.err, "korvel: ").size(), 1u) << quiet.err;
  }
}

// The real captures with the settings their README gives: no hint.
TEST(ProgramSummary, RightSettingsGiveNoHint) {
  for (const CaptureCase& c : CAPTURES) {
    SCOPED_TRACE(c.name);
    const fs::path capture = Captures() / (std::string(c.stem) + ".vcd");
    const RunResult run = RunKorvel(Concat({"decode", capture.string()}, c.flags));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LinesStartingWith(run.err, "korvel: hint").size(), 0u) << run.err;
    EXPECT_EQ(LinesStartingWith(run.err, "korvel: summary: ").empty(), false) << run.err;
  }
}

// The captures derived from the bundled one: cut short, sampled too slowly (see their README).
fs::path Derived(const char* name) {
  return fs::path(TestPaths::DataDir()) / "plausibility" / name;
}

// Whether the capture is what the settings assume: real captures of other chips, and TRF7970A
// traffic read right and wrong. Each gets its note and the reading that fixes it, measured;
// the right settings on the chip's own traffic stay quiet.
TEST(ProgramSummary, SaysWhenTheCaptureIsNotWhatTheSettingsAssume) {
  struct Case {
    const char* name;
    fs::path capture;
    std::vector<std::string> settings;
    const char* note;     // a line of standard error, after "korvel: "; empty for none
    const char* reading;  // the hint of a better reading, empty for none
    int failing_status;   // with --fail-on-error
  };
  const fs::path listen = fs::path(TestPaths::DataDir()) / "trf7970a_target_listen_md.vcd";
  const std::string other_chip = "this does not look like TRF7970A traffic: ";
  const Case cases[] = {
      // The chip's own traffic, read right: quiet.
      {"bundled sample", Example(), {}, "", "", 0},
      {"target listen", listen, {}, "", "", 0},
      // Read wrong: the note, and the option that reads it right.
      {"data lines swapped",
       Example(),
       {"--mosi", "MISO", "--miso", "MOSI"},
       "this does not look like TRF7970A traffic: MISO carries data during 20 of 24 address "
       "bytes, where the chip sends none; check the lines and the mode, or `korvel detect`",
       "hint: decoded with --mosi MOSI --miso MISO, 95 % of 24 operations are ones the chip "
       "knows; try --mosi MOSI --miso MISO",
       4},
      {"target listen, data lines swapped",
       listen,
       {"--mosi", "MISO", "--miso", "MOSI"},
       "this does not look like TRF7970A traffic: MISO carries data during 19 of 20 address "
       "bytes, where the chip sends none; check the lines and the mode, or `korvel detect`",
       "hint: decoded with --mosi MOSI --miso MISO, 100 % of 20 operations are ones the chip "
       "knows; try --mosi MOSI --miso MISO",
       4},
      {"LSB first",
       Example(),
       {"--bit-order", "lsb"},
       "this does not look like TRF7970A traffic: 65 % of 29 operations are ones the chip knows; "
       "check the lines and the mode, or `korvel detect`",
       "hint: decoded with --bit-order msb, 95 % of 24 operations are ones the chip knows; try "
       "--bit-order msb",
       4},
      {"16-bit words",
       Example(),
       {"--bits", "16"},
       "this does not look like TRF7970A traffic: 15 % of 20 operations are ones the chip knows; "
       "check the lines and the mode, or `korvel detect`",
       "hint: decoded with --bits 8, 95 % of 24 operations are ones the chip knows; try --bits 8",
       4},
      {"CPHA 0 on mode-1 traffic",
       Example(),
       {"--cpha", "0"},
       "this does not look like TRF7970A traffic: 86 % of 23 operations are ones the chip knows; "
       "check the lines and the mode, or `korvel detect`",
       "hint: decoded with --cpha 1, 95 % of 24 operations are ones the chip knows; try --cpha 1",
       4},
      // The capture itself.
      {"cut inside a transaction",
       Derived("trf7970a_inventory_cut_mid_transaction.vcd"),
       {},
       "summary: the capture ends inside a transaction at 0.010218 s; its last word is "
       "incomplete",
       "",
       4},
      {"sampled at 4 MHz",
       Derived("trf7970a_inventory_sampled_at_4mhz.vcd"),
       {},
       "the sample rate is too low for the clock: 789 clock pulses of one sample at 4 MHz (a "
       "clock near 1.86 MHz); record at 20 MHz or more",
       "",
       4},
      // Other chips with the settings their README gives.
      {"ST25R3916",
       Captures() / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd",
       CAPTURES[0].flags,
       "this does not look like TRF7970A traffic: 81 % of 146 operations are ones the chip "
       "knows; check the lines and the mode, or `korvel detect`",
       "", 4},
      {"CC1101", Captures() / "cc1101-read-write.vcd", CAPTURES[1].flags,
       "this does not look like TRF7970A traffic: 42 % of 14 operations are ones the chip knows, "
       "MISO carries data during 9 of 14 address bytes, where the chip sends none; check the "
       "lines and the mode, or `korvel detect`",
       "", 4},
      {"ADXL345", Captures() / "adxl345_registers.vcd", CAPTURES[5].flags,
       "this does not look like TRF7970A traffic: 28 % of 57 operations are ones the chip knows; "
       "check the lines and the mode, or `korvel detect`",
       "", 4},
      {"ENC28J60", Captures() / "enc28j60-init-and-ping.vcd", CAPTURES[6].flags,
       "this does not look like TRF7970A traffic: 41 % of 248 operations are ones the chip "
       "knows; check the lines and the mode, or `korvel detect`",
       "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> arguments = Concat({"decode", c.capture.string()}, c.settings);
    const RunResult plain = RunKorvel(arguments);
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto has = [&plain](const std::string& line) {
      return !LinesStartingWith(plain.err, "korvel: " + line).empty();
    };
    if (*c.note != '\0') {
      EXPECT_TRUE(has(c.note)) << plain.err;
    } else {
      EXPECT_FALSE(has(other_chip)) << plain.err;
      EXPECT_FALSE(has("the sample rate is too low")) << plain.err;
    }
    if (*c.reading != '\0') {
      EXPECT_TRUE(has(c.reading)) << plain.err;
    } else {
      EXPECT_FALSE(has("hint: decoded with")) << plain.err;
    }
    // The capture's end is not the enable line's release.
    if (c.name == std::string("cut inside a transaction")) {
      EXPECT_EQ(plain.err.find("enable line's release"), std::string::npos) << plain.err;
    }
    const RunResult failing = RunKorvel(Concat(arguments, {"--fail-on-error"}));
    EXPECT_EQ(failing.status, c.failing_status) << failing.err;
    EXPECT_EQ(failing.out, plain.out);
  }
}

// registers and diff decode too: they tell what says the traffic is not the chip's (and no
// summary); with the right settings they stay quiet.
TEST(ProgramSummary, RegistersAndDiffSayWhenTheTrafficIsNotTheChips) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* note;  // empty for none
  };
  const std::string example = Example().string();
  const Case cases[] = {
      {"registers, right settings", {"registers", example}, ""},
      {"registers, LSB first",
       {"registers", example, "--bit-order", "lsb"},
       "korvel: hint: decoded with --bit-order msb, 95 % of 24 operations are ones the chip "
       "knows; try --bit-order msb"},
      {"diff, right settings", {"diff", example, example}, ""},
      {"diff, LSB first", {"diff", example, example, "--bit-order", "lsb"}, "korvel: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvel(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> other =
        LinesStartingWith(run.err, std::string("korvel: ") +
                                       (c.arguments[0] == "diff" ? example + ": " : std::string()) +
                                       "this does not look like TRF7970A traffic: ");
    EXPECT_EQ(other.size(), *c.note == '\0' ? 0u : c.arguments[0] == "diff" ? 2u : 1u) << run.err;
    if (*c.note != '\0') {
      EXPECT_FALSE(LinesStartingWith(run.err, c.note).empty()) << run.err;
    }
    EXPECT_TRUE(LinesStartingWith(run.err, "korvel: summary: ").empty()) << run.err;
  }
}

// What --fail-on-error fails on, each on a small capture of its own; and what it does not.
TEST(ProgramSummary, FailOnErrorCatchesEveryKindOfLoss) {
  struct Case {
    const char* name;
    std::string vcd;
    std::vector<std::string> command;  // before the capture
    int status;
    const char* summary;  // a line of the summary
  };
  const Case cases[] = {
      {"one command, nothing lost",
       SpiVcd({{0x83}}),
       {"decode"},
       0,
       "korvel: summary: no error frames, no operation cut short, no word dropped"},
      {"a single write without its data word",
       SpiVcd({{0x83}, {0x0B}}),
       {"decode"},
       4,
       "korvel: summary: 1 operation cut short: a single read or write whose transaction ended "
       "before its data word"},
      {"a partial word at the enable's release",
       SpiVcd({{0x83}}, 3),
       {"decode"},
       4,
       "korvel: summary: 1 word dropped: 1 cut off by the enable line's release mid-word"},
      {"words of another device, clocked with CS high",
       SpiVcd({{0x83}}, 0, 16),
       {"decode"},
       0,
       "korvel: summary: 2 words were clocked while the enable line was inactive (not decoded)"},
      {"the frame table fails the same way",
       SpiVcd({{0x83}, {0x0B}}),
       {"decode", "--frames"},
       4,
       "korvel: summary: 2 transactions, 2 words, 2 operations"},
      {"the view fails the same way",
       SpiVcd({{0x83}}, 3),
       {"view", "-o", "-"},
       4,
       "korvel: summary: 1 transaction, 1 word, 1 operation"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path capture = folder.path / "capture.vcd";
    WriteFile(capture, c.vcd);
    std::vector<std::string> arguments = {c.command.front(), capture.string()};
    arguments.insert(arguments.end(), c.command.begin() + 1, c.command.end());
    const RunResult failing = RunKorvel(Concat(arguments, {"--fail-on-error"}));
    EXPECT_EQ(failing.status, c.status) << failing.err;
    const std::vector<std::string> summary = LinesStartingWith(failing.err, "korvel: summary: ");
    EXPECT_NE(std::find(summary.begin(), summary.end(), c.summary), summary.end()) << failing.err;
    EXPECT_FALSE(failing.out.empty());
    // Without the option the status is that of a run that went well.
    EXPECT_EQ(RunKorvel(arguments).status, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Help with typos, korvel help, and the smaller answers.

TEST(ProgramHelp, TyposAreAnsweredWithTheNearestNames) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // the whole of standard error
  };
  const std::string example = Example().string();
  const Case cases[] = {
      {"command one letter short",
       {"decod", "x.vcd"},
       "korvel: unknown command \"decod\"; did you mean decode? (see korvel help)\n"},
      {"command with two letters swapped",
       {"veiw", "x.vcd"},
       "korvel: unknown command \"veiw\"; did you mean view? (see korvel help)\n"},
      {"command like none",
       {"frobnicate"},
       "korvel: unknown command \"frobnicate\"; the commands: decode, registers, lint, diff, "
       "detect, view, simulate, settings, info or help (see korvel help)\n"},
      {"option one letter long",
       {"decode", example, "--cpoll", "1"},
       "korvel: unknown option --cpoll of korvel decode; did you mean --cpol? (see korvel help "
       "decode)\n"},
      {"option with its value after =",
       {"decode", example, "--cpoll=1"},
       "korvel: unknown option --cpoll of korvel decode; did you mean --cpol? (see korvel help "
       "decode)\n"},
      {"option two names are near",
       {"decode", example, "--cpxl", "1"},
       "korvel: unknown option --cpxl of korvel decode; did you mean --cpol? (see korvel help "
       "decode)\n"},
      {"option of the program",
       {"--quite"},
       "korvel: unknown option --quite; did you mean --quiet? (see korvel --help)\n"},
      {"option of the program after the command",
       {"decode", example, "--quite"},
       "korvel: unknown option --quite of korvel decode; did you mean --quiet? (see korvel help "
       "decode)\n"},
      {"option like none", {"--bogus"}, "korvel: unknown option --bogus (see korvel --help)\n"},
      {"help for a mistyped command",
       {"help", "setings"},
       "korvel: help setings: no such command; did you mean settings?\n"},
      {"no command",
       {},
       "korvel: give a command: decode, registers, lint, diff, detect, view, simulate, settings, "
       "info, help (see korvel help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvel(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  // korvel help [COMMAND] is --help.
  const RunResult help = RunKorvel({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, RunKorvel({"--help"}).out);
  for (const char* command : {"decode", "detect", "view", "simulate", "settings", "info"}) {
    SCOPED_TRACE(command);
    const RunResult command_help = RunKorvel({"help", command});
    EXPECT_EQ(command_help.status, 0);
    EXPECT_EQ(command_help.out, RunKorvel({command, "--help"}).out);
  }
}

// The help states each setting's default: the same string as when none is given.
TEST(ProgramHelp, ShownDefaultsAreThePluginsOwn) {
  const std::string help = RunKorvel({"decode", "--help"}).out;
  std::vector<std::string> given = {"settings", "--clock", "0",        "--mosi", "1",
                                    "--miso",   "2",       "--enable", "3"};
  for (const std::string option :
       {"--bit-order", "--bits", "--cpol", "--cpha", "--enable-active"}) {
    SCOPED_TRACE(option);
    const std::size_t line = help.find("  " + option + " ");
    ASSERT_NE(line, std::string::npos) << help;
    const std::size_t mark = help.find("(default ", line);
    ASSERT_NE(mark, std::string::npos);
    const std::size_t value = mark + std::string("(default ").size();
    ASSERT_LT(mark, help.find('\n', line));
    given.push_back(option);
    given.push_back(help.substr(value, help.find(')', value) - value));
  }
  const RunResult defaults =
      RunKorvel({"settings", "--clock", "0", "--mosi", "1", "--miso", "2", "--enable", "3"});
  const RunResult stated = RunKorvel(given);
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_EQ(stated.out, defaults.out);
  // Every option with a value names its default, on its line or the next (a long name pushes
  // the description there).
  std::vector<std::string> lines;
  std::istringstream text(help);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("  --", 0) != 0 && line.rfind("  -o", 0) != 0) continue;
    if (line.find("--frames") != std::string::npos || line.find("--bubbles") != std::string::npos ||
        line.find("--settings") != std::string::npos) {
      continue;  // flags and settings strings, off unless given
    }
    const std::string entry = line + (i + 1 < lines.size() ? lines[i + 1] : "");
    EXPECT_NE(entry.find("default"), std::string::npos) << line;
  }
}

TEST(ProgramHelp, SmallerQuestionsGetTheirAnswers) {
  ScratchFolder folder;
  const std::string example = Example().string();
  // A line given for two roles is named as such.
  const RunResult mosi_on_clock = RunKorvel({"decode", example, "--mosi", "clk"});
  EXPECT_EQ(mosi_on_clock.status, 2);
  EXPECT_EQ(mosi_on_clock.err,
            "korvel: --mosi clk: \"CLK\" (line 0) is already the clock's line (by its name), and "
            "the clock needs a line of its own; give MOSI another line, or name the clock's line "
            "with --clock\n");
  const RunResult clock_on_mosi = RunKorvel({"decode", example, "--clock", "MOSI"});
  EXPECT_NE(clock_on_mosi.err.find("korvel: --clock MOSI: \"MOSI\" (line 1) is named like the "
                                   "MOSI line, which is left without a line; give it one with "
                                   "--mosi\n"),
            std::string::npos)
      << clock_on_mosi.err;

  // -V is --version.
  const RunResult version = RunKorvel({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("korvel ", 0), 0u) << version.out;
  EXPECT_EQ(RunKorvel({"-V"}).out, version.out);

  // korvel settings without lines refuses, naming them.
  const RunResult settings = RunKorvel({"settings", "--cpol", "1"});
  EXPECT_EQ(settings.status, 2);
  EXPECT_EQ(settings.out, "");
  EXPECT_EQ(settings.err,
            "korvel: no line is given for the clock, MOSI, MISO and enable: give the lines by "
            "index with --clock, --mosi, --miso and --enable (none for no line), or give a "
            "CAPTURE to find them by name\n");
  EXPECT_EQ(RunKorvel({"settings", "--mosi", "1"}).status, 2);

  // view without -o writes CAPTURE.html beside the capture and says so.
  const fs::path capture = folder.path / "bus.vcd";
  fs::copy_file(Example(), capture);
  const RunResult view = RunKorvel({"view", capture.string()});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, "");
  EXPECT_NE(view.err.find("korvel: wrote the page to " + (folder.path / "bus.html").string()),
            std::string::npos)
      << view.err;
  EXPECT_EQ(ReadFile(folder.path / "bus.html"),
            RunKorvel({"-q", "view", capture.string(), "-o", "-"}).out);
  const RunResult view_of_input = RunKorvel({"view", "-"});
  EXPECT_EQ(view_of_input.status, 2);
  EXPECT_NE(view_of_input.err.find("-o FILE.html"), std::string::npos) << view_of_input.err;

  // --sample-rate in sigrok's spellings.
  const std::string frames = RunKorvel({"-q", "decode", example, "--frames"}).out;
  for (const char* rate :
       {"25000000", "25m", "25M", "25MHz", "25 MHz", "25e6", "25000k", "0.025G", "25mhz"}) {
    SCOPED_TRACE(rate);
    const RunResult run = RunKorvel({"-q", "decode", example, "--frames", "--sample-rate", rate});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, frames);
  }
  EXPECT_NE(RunKorvel({"-q", "decode", example, "--frames", "--sample-rate", "50m"}).out, frames);
  for (const char* rate : {"25x", "25 m Hz", "0.5", "1e-3", "5G", "m", "", "-1", "25MHzz"}) {
    SCOPED_TRACE(rate);
    const RunResult run = RunKorvel({"-q", "decode", example, "--sample-rate", rate});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
