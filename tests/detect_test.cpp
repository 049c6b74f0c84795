// korvel detect over generated captures of every SPI format and over real captures: each row
// either finds the known settings or says it is unsure with the known settings among its
// candidates; a confident wrong answer fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

using Options = std::map<std::string, std::string>;

struct Detection {
  int status = -1;
  std::string output;
  Options chosen;
  std::vector<Options> candidates;  // when unsure
};

Options ParseOptions(const std::string& words) {
  std::istringstream in(words);
  Options options;
  for (std::string name, value; in >> name >> value;) options[name] = value;
  return options;
}

Detection Detect(const fs::path& capture, const std::string& extra = "") {
  const std::string command = "'" + TestPaths::ProgramPath() + "' --quiet detect '" +
                              capture.string() + "' " + extra + " 2>&1";
  Detection detection;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return detection;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    detection.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  detection.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(detection.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("options: ", 0) == 0) detection.chosen = ParseOptions(line.substr(9));
    if (line.rfind("candidate: ", 0) == 0) {
      // "candidate: SCORE OPTIONS..."
      const std::string rest = line.substr(11);
      detection.candidates.push_back(ParseOptions(rest.substr(rest.find(' ') + 1)));
    }
  }
  return detection;
}

// Whether the detected options hold every known one (a known option missing from the table may
// be anything: the capture cannot tell).
bool Matches(const Options& detected, const Options& known) {
  for (const auto& [name, value] : known) {
    const auto found = detected.find(name);
    if (found == detected.end() || found->second != value) return false;
  }
  return true;
}

// Confident: the known settings. Unsure: the known settings among the candidates.
void ExpectDetected(const Detection& detection, const Options& known) {
  // 1: too close to call; 5: what the waveform alone cannot settle left open. Both list the
  // candidates.
  ASSERT_TRUE(detection.status == 0 || detection.status == 1 || detection.status == 5)
      << detection.output;
  if (detection.status == 0) {
    EXPECT_TRUE(Matches(detection.chosen, known)) << "a confident wrong answer:\n"
                                                  << detection.output;
    return;
  }
  bool listed = false;
  for (const Options& candidate : detection.candidates)
    listed = listed || Matches(candidate, known);
  EXPECT_TRUE(listed) << "unsure, without the known settings among the candidates:\n"
                      << detection.output;
}

// Writes the capture as a VCD, its lines in the given order under the given names.
void WriteVcd(const fs::path& path, const CaptureData& capture, const std::vector<U32>& order,
              const std::vector<std::string>& names) {
  std::ofstream out(path);
  out << "$comment\n  Acquisition with " << order.size() << "/" << order.size()
      << " channels at 10 MHz\n$end\n$timescale 100 ns $end\n$scope module spi $end\n";
  for (std::size_t i = 0; i < order.size(); ++i) {
    out << "$var wire 1 " << static_cast<char>('!' + i) << " " << names[i] << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";
  std::map<U64, std::string> changes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const char id = static_cast<char>('!' + i);
    BitState level = capture.GetInitialLevel(order[i]);
    changes[0] += std::string(level == BIT_HIGH ? "1" : "0") + id + "\n";
    for (U64 k = 0; k < capture.GetEdgeCount(order[i]); ++k) {
      level = Invert(level);
      changes[capture.GetEdge(order[i], k)] +=
          std::string(level == BIT_HIGH ? "1" : "0") + id + "\n";
    }
  }
  for (const auto& [sample, text] : changes) out << "#" << sample << "\n" << text;
  out << "#" << capture.GetEndSample() << "\n";
}

// TRF7970A start-up traffic: direct commands, single and continuous register accesses.
const std::vector<std::vector<SpiWord>> TRF7970A_TRAFFIC = {
    {{0x83, 0x00}},
    {{0x80, 0x00}},
    {{0x0B, 0x00}, {0x01, 0x00}},
    {{0x00, 0x00}, {0x21, 0x00}},
    {{0x41, 0x00}, {0x00, 0x02}},
    {{0x6C, 0x00}, {0x00, 0x80}, {0x00, 0x00}},
    {{0x8F, 0x00}},
    {{0x91, 0x00}},
    {{0x3D, 0x00}, {0x00, 0x00}, {0x30, 0x00}, {0x26, 0x00}, {0x01, 0x00}, {0x00, 0x00}},
    {{0x09, 0x00}, {0x31, 0x00}},
    {{0x7F, 0x00}, {0x00, 0xE0}, {0x00, 0x04}, {0x00, 0x7A}},
    {{0x4C, 0x00}, {0x00, 0x40}},
};

std::vector<std::vector<SpiWord>> CountingTraffic(U32 bits) {
  std::vector<std::vector<SpiWord>> transactions;
  U64 value = 0x5A3;
  const U64 mask = (U64{1} << bits) - 1;
  for (U32 t = 0; t < 12; ++t) {
    std::vector<SpiWord> words;
    for (U32 w = 0; w <= t % 3; ++w) {
      value = (value * 2654435761u + 12345) & 0xFFFFFFFF;
      words.push_back({value & mask, (value >> 7) & mask});
    }
    transactions.push_back(words);
  }
  return transactions;
}

struct GeneratedCase {
  S32 cpol, cpha, lsb;
  const char* enable;  // "low", "high" or "none"
  U32 bits;
  bool unusual;  // lines in another order under names that say nothing
};

std::string CaseName(const GeneratedCase& c) {
  return "cpol" + std::to_string(c.cpol) + "_cpha" + std::to_string(c.cpha) +
         (c.lsb ? "_lsb" : "_msb") + "_enable_" + c.enable + "_" + std::to_string(c.bits) + "bit" +
         (c.unusual ? "_unusual" : "");
}

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("korvel_detect_test_" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// Every mode, bit order, enable polarity (and none), word length, and the lines in another
// order under names that tell nothing.
TEST_F(DetectTest, GeneratedCapturesOfEveryFormat) {
  std::vector<GeneratedCase> cases;
  for (S32 cpol : {0, 1}) {
    for (S32 cpha : {0, 1}) {
      for (S32 lsb : {0, 1}) {
        for (const char* enable : {"low", "high", "none"}) {
          for (U32 bits : {8u, 12u, 16u}) {
            for (bool unusual : {false, true})
              cases.push_back({cpol, cpha, lsb, enable, bits, unusual});
          }
        }
      }
    }
  }
  int confident = 0;
  for (const GeneratedCase& c : cases) {
    SCOPED_TRACE(CaseName(c));
    SpiFormat format;
    format.clock_polarity = c.cpol;
    format.clock_phase = c.cpha;
    format.bit_order = c.lsb;
    format.bits_per_transfer = c.bits;
    format.has_enable = std::string(c.enable) != "none";
    format.enable_active_level = std::string(c.enable) == "high" ? 1 : 0;
    SpiTiming timing;
    timing.data_after_shift_edge = true;
    CaptureBuilder bus(format, timing);
    const auto traffic = c.bits == 8 ? TRF7970A_TRAFFIC : CountingTraffic(c.bits);
    for (int round = 0; round < 3; ++round) {
      for (const auto& transaction : traffic) bus.Transaction(transaction);
    }
    const std::shared_ptr<CaptureData> capture = bus.Finish();
    // The builder's lines: MOSI, MISO, clock, then the enable.
    std::vector<U32> order = {0, 1, 2};
    std::vector<std::string> names = {"MOSI", "MISO", "SCLK"};
    if (format.has_enable) {
      order.push_back(3);
      names.push_back(c.enable == std::string("high") ? "CS" : "CS#");
    }
    if (c.unusual) {
      // Enable first, then MISO, the clock, MOSI, all named by their probe.
      std::vector<U32> unusual_order;
      if (format.has_enable) unusual_order.push_back(3);
      unusual_order.insert(unusual_order.end(), {1, 2, 0});
      order = unusual_order;
      names.clear();
      for (std::size_t i = 0; i < order.size(); ++i) names.push_back("probe" + std::to_string(i));
    }
    const auto name_of = [&](U32 line) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == line) return names[i];
      }
      return std::string("none");
    };
    const fs::path file = folder / (CaseName(c) + ".vcd");
    WriteVcd(file, *capture, order, names);

    Options known = {{"--clock", name_of(2)},
                     {"--mosi", name_of(0)},
                     {"--miso", name_of(1)},
                     {"--enable", format.has_enable ? name_of(3) : "none"},
                     {"--cpol", std::to_string(c.cpol)},
                     {"--cpha", std::to_string(c.cpha)},
                     {"--bit-order", c.lsb ? "lsb" : "msb"},
                     {"--bits", std::to_string(c.bits)}};
    if (format.has_enable) known["--enable-active"] = c.enable;
    const Detection detection = Detect(file);
    ExpectDetected(detection, known);
    confident += detection.status == 0 ? 1 : 0;
  }
  // With a chip select, the TRF7970A traffic tells the bit order, the data lines and the word
  // length, and the data's changes the phase: those rows are all confident.
  EXPECT_GE(confident, 4 * 2 * 2 * 2);
}

// Names that contradict the edges lose to them, and the detector says so.
TEST_F(DetectTest, NamesThatContradictTheEdges) {
  CaptureBuilder bus(SpiFormat{}, SpiTiming{.data_after_shift_edge = true});
  for (int round = 0; round < 3; ++round) {
    for (const auto& transaction : TRF7970A_TRAFFIC) bus.Transaction(transaction);
  }
  const std::shared_ptr<CaptureData> capture = bus.Finish();
  const fs::path file = folder / "misnamed.vcd";
  // The clock is named MOSI and MOSI is named CLK.
  WriteVcd(file, *capture, {0, 1, 2, 3}, {"CLK", "MISO", "MOSI", "CS"});
  const Detection detection = Detect(file);
  ExpectDetected(detection, {{"--clock", "MOSI"}, {"--mosi", "CLK"}, {"--cpha", "1"}});
  EXPECT_EQ(detection.status, 0) << detection.output;

  const std::string command =
      "'" + TestPaths::ProgramPath() + "' detect '" + file.string() + "' 2>&1 >/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string notes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    notes.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(notes.find("does not behave as one"), std::string::npos) << notes;
}

std::string RunCommand(const std::string& arguments) {
  std::FILE* pipe = popen(("'" + TestPaths::ProgramPath() + "' " + arguments).c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  pclose(pipe);
  return output;
}

// decode --detect decodes as the detected options would, says what it chose, and the options
// that the user gives win over the detected ones.
TEST_F(DetectTest, DecodeWithDetectedSettings) {
  CaptureBuilder bus(SpiFormat{.clock_polarity = 1, .clock_phase = 0},
                     SpiTiming{.data_after_shift_edge = true});
  for (int round = 0; round < 3; ++round) {
    for (const auto& transaction : TRF7970A_TRAFFIC) bus.Transaction(transaction);
  }
  const std::shared_ptr<CaptureData> capture = bus.Finish();
  const fs::path file = folder / "mode2.vcd";
  WriteVcd(file, *capture, {3, 2, 1, 0}, {"D0", "D1", "D2", "D3"});
  const std::string path = "'" + file.string() + "'";
  const std::string lines = " --clock D1 --mosi D3 --miso D2 --enable D0";
  struct Case {
    const char* name;
    std::string with_detect;
    std::string explicit_options;
    bool right_settings;  // the listing shows the traffic as it was sent
  };
  const std::vector<Case> cases = {
      {"all detected", "", lines + " --cpol 1 --cpha 0", true},
      {"an explicit option wins", " --bit-order lsb", lines + " --cpol 1 --cpha 0 --bit-order lsb",
       false},
      {"explicit lines win", " --clock D1 --mosi D2 --miso D3 --enable D0",
       " --clock D1 --mosi D2 --miso D3 --enable D0 --cpol 1 --cpha 0", false},
      // One line given leaves the others to the names (which fit no role here), not to detection.
      {"one explicit line replaces all detected lines", " --clock D1",
       " --clock D1 --cpol 1 --cpha 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string detected =
        RunCommand("--quiet decode " + path + " --detect" + c.with_detect + " 2>&1");
    const std::string given = RunCommand("--quiet decode " + path + c.explicit_options + " 2>&1");
    EXPECT_EQ(detected, given);
    EXPECT_EQ(detected.find("Command( 0x03 /*Software Initialization*/ )") != std::string::npos,
              c.right_settings)
        << detected;
  }
  const std::string note = RunCommand("decode " + path + " --detect 2>&1 >/dev/null");
  EXPECT_NE(note.find("detected settings: --clock D1 --mosi D3 --miso D2 --enable D0"),
            std::string::npos)
      << note;
}

// A capture without SPI traffic: a slow square wave and a quiet line.
TEST_F(DetectTest, NoSpiTraffic) {
  const fs::path file = folder / "quiet.vcd";
  std::ofstream(file) << "$timescale 1 us $end\n$var wire 1 ! CLK $end\n$var wire 1 \" CS $end\n"
                         "$enddefinitions $end\n#0\n0!\n1\"\n#10\n1!\n#500\n0!\n#2000\n";
  const Detection detection = Detect(file);
  EXPECT_EQ(detection.status, 3) << detection.output;
  EXPECT_NE(detection.output.find("no SPI-like traffic"), std::string::npos) << detection.output;
}

// The bundled capture and the real ones, with the settings their README gives. Options left
// out of a row are those the capture cannot tell (adxl345 decodes alike in all four modes).
TEST_F(DetectTest, RealCaptures) {
  struct Case {
    const char* name;
    fs::path file;
    Options known;
    bool must_be_confident;
  };
  const fs::path captures = fs::path(TestPaths::DataDir()) / "captures";
  const Options trf_mode = {{"--cpol", "0"},
                            {"--cpha", "1"},
                            {"--bit-order", "msb"},
                            {"--bits", "8"},
                            {"--enable-active", "low"}};
  const auto with = [](Options options, const Options& more) {
    for (const auto& [name, value] : more) options[name] = value;
    return options;
  };
  const std::vector<Case> cases = {
      {"bundled TRF7970A capture",
       fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.vcd",
       with(trf_mode,
            {{"--clock", "CLK"}, {"--mosi", "MOSI"}, {"--miso", "MISO"}, {"--enable", "CS"}}),
       true},
      {"cc1101",
       captures / "cc1101-read-write.vcd",
       {{"--clock", "CLK"},
        {"--mosi", "MOSI"},
        {"--miso", "MISO"},
        {"--enable", "CS"},
        {"--cpol", "0"},
        {"--cpha", "0"},
        {"--bit-order", "msb"},
        {"--bits", "8"}},
       false},
      {"0x5a6b cs falling", captures / "spi_0x5a6b_cpol0_cpha1_trigger_cs_falling_ok.vcd",
       with(trf_mode, {{"--clock", "CLK"}, {"--enable", "CS#"}}), false},
      {"0x5a6b incomplete", captures / "spi_0x5a6b_cpol0_cpha1_trigger_none_incomplete.vcd",
       with(trf_mode, {{"--clock", "CLK"}, {"--enable", "CS#"}}), false},
      {"lsb first", captures / "spi_0x5a6b7c8d9e_cpol0_cpha1_trigger_cs_falling_lsbfirst_ok.vcd",
       with(trf_mode, {{"--clock", "CLK"}, {"--bit-order", "lsb"}}), false},
      {"adxl345",
       captures / "adxl345_registers.vcd",
       {{"--clock", "0"}, {"--enable", "3"}, {"--bit-order", "msb"}, {"--bits", "8"}},
       false},
      {"ST25R3916",
       captures / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd",
       with(trf_mode, {{"--clock", "0_CLK"},
                       {"--mosi", "2_MOSI"},
                       {"--miso", "1_MISO"},
                       {"--enable", "3_CS#"}}),
       false},
      {"enc28j60",
       captures / "enc28j60-init-and-ping.vcd",
       {{"--clock", "CLK"},
        {"--mosi", "MOSI"},
        {"--miso", "MISO"},
        {"--enable", "CS"},
        {"--cpol", "0"},
        {"--cpha", "0"},
        {"--bit-order", "msb"},
        {"--bits", "8"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection detection = Detect(c.file);
    ExpectDetected(detection, c.known);
    if (c.must_be_confident) {
      EXPECT_EQ(detection.status, 0) << detection.output;
    }
  }
}

// What the chip's vocabulary settles and what it cannot: on the chip's own 8-bit traffic the
// bit order, which the waveform alone leaves a tie; on other chips' traffic nothing, which the
// detector says (status 5) instead of answering confidently; too low a sample rate (status 1).
TEST_F(DetectTest, TheChipsVocabularySettlesWhatTheWaveformCannot) {
  struct Case {
    const char* name;
    fs::path file;
    int status;
    const char* options;    // a part of the options line
    const char* traffic;    // the start of the traffic line, empty for none
    const char* unsettled;  // the start of the unsettled (or unsure) line, empty for none
  };
  const fs::path data = TestPaths::DataDir();
  const fs::path captures = data / "captures";
  const Case cases[] = {
      {"bit-order tie settled by the chip's words",
       fs::path(TestPaths::SourceDir()) / "examples" / "trf7970a_iso15693_inventory.vcd", 0,
       "--cpha 1 --bit-order msb --bits 8", "", ""},
      {"target listen", data / "trf7970a_target_listen_md.vcd", 0,
       "--cpha 1 --bit-order msb --bits 8", "", ""},
      {"a capture cut inside a transaction",
       data / "plausibility" / "trf7970a_inventory_cut_mid_transaction.vcd", 0,
       "--cpha 1 --bit-order msb --bits 8", "", ""},
      {"another NFC reader chip's 8-bit words",
       captures / "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd", 5,
       "--bit-order msb --bits 8", "traffic: this does not look like TRF7970A traffic: at best ",
       "unsettled: the waveform alone cannot tell the bit order, and the traffic is not the "
       "TRF7970A's to settle it"},
      {"CC1101 words, some clock pulses of one sample", captures / "cc1101-read-write.vcd", 1,
       "--cpha 0 --bit-order msb --bits 8",
       "traffic: this does not look like TRF7970A traffic: at best ",
       "unsure: the sample rate is too low for the clock: 14 clock pulses of one sample at 16 MHz"},
      {"16 clocks per chip select, not the chip's words: the longest word",
       captures / "adxl345_registers.vcd", 5, "--bit-order msb --bits 16",
       "traffic: this does not look like TRF7970A traffic: at best ",
       "unsettled: the waveform alone cannot tell the bit order, the word length and which data "
       "line is MOSI"},
      {"40 clocks per chip select, LSB first on the wire: never a confident order",
       captures / "spi_0x5a6b7c8d9e_cpol0_cpha1_trigger_cs_falling_lsbfirst_ok.vcd", 5, "--bits 40",
       "traffic: too few operations (2) to tell whether this is TRF7970A traffic",
       "unsettled: the waveform alone cannot tell the bit order and the word length"},
      {"a 2 MHz clock sampled at 4 MHz",
       data / "plausibility" / "trf7970a_inventory_sampled_at_4mhz.vcd", 1, "", "",
       "unsure: the sample rate is too low for the clock: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection detection = Detect(c.file);
    EXPECT_EQ(detection.status, c.status) << detection.output;
    std::string options_line;
    std::vector<std::string> traffic;
    std::vector<std::string> open;
    std::istringstream lines(detection.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("options: ", 0) == 0) options_line = line;
      if (line.rfind("traffic: ", 0) == 0) traffic.push_back(line);
      if (line.rfind("unsettled: ", 0) == 0 || line.rfind("unsure: ", 0) == 0) {
        open.push_back(line);
      }
    }
    EXPECT_NE(options_line.find(c.options), std::string::npos) << detection.output;
    if (*c.traffic == '\0') {
      EXPECT_TRUE(traffic.empty()) << detection.output;
    } else {
      ASSERT_EQ(traffic.size(), 1u) << detection.output;
      EXPECT_EQ(traffic[0].rfind(c.traffic, 0), 0u) << detection.output;
    }
    if (*c.unsettled == '\0') {
      EXPECT_TRUE(open.empty()) << detection.output;
    } else {
      ASSERT_EQ(open.size(), 1u) << detection.output;
      EXPECT_EQ(open[0].rfind(c.unsettled, 0), 0u) << detection.output;
      EXPECT_FALSE(detection.candidates.empty()) << detection.output;
    }
  }
}

}  // namespace
