// Wireshark's own reader over our pcapng files: tshark must read each one without a word on
// standard error, name the ISO 14443 frames (REQA, ATQA, Select, SAK, ...), show one ISO 14443
// data packet per ISO 14443 frame of the trace and the trace's times as the packets' times.
// Files come from the Linux driver's real sequences, from built ISO14443 exchanges and from
// `korvel decode --pcap` on capture files. Without tshark the test is skipped (exit status 77).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "radio/radio_tracer.h"
#include "radio/trace_format.h"
#include "radio/trace_pcapng.h"
#include "support/paths.h"
#include "support/radio_operations.h"

namespace {

namespace fs = std::filesystem;
using namespace KorvelRadio;
using namespace TestRadio;

std::string g_tshark;  // the program, from the command line

// Dissect USER0 packets as plain data, so that they draw no "not handled" note.
const std::string USER0_AS_DATA = R"x(uat:user_dlts:"User 0 (DLT=147)","data","0","","0","")x";
// tshark says this on standard error whoever runs it as root; it is about the machine, not
// the file.
const std::string ROOT_NOTE =
    "Running as user \"root\" and group \"root\". This could be dangerous.";

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;  // without the root note
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A scratch folder that is also tshark's home: it makes no profile in the user's home.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "korvel-tshark-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `arguments` with standard output and error in files of the scratch folder.
RunResult Run(const Scratch& scratch, std::vector<std::string> arguments,
              std::vector<std::string> environment) {
  const std::string out_path = (scratch.Path() / "run.out").string();
  const std::string err_path = (scratch.Path() / "run.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& word : environment) envp.push_back(word.data());
  envp.push_back(nullptr);
  RunResult run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << arguments.front();
    return run;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = ReadFile(out_path);
  std::istringstream err(ReadFile(err_path));
  for (std::string line; std::getline(err, line);) {
    if (line != ROOT_NOTE) run.err += line + "\n";
  }
  return run;
}

// tshark with the scratch folder as its home, so that it makes no profile in the user's.
RunResult Tshark(const Scratch& scratch, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), g_tshark);
  const std::string home = scratch.Path().string();
  return Run(scratch, std::move(arguments),
             {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "LC_ALL=C.UTF-8",
              "PATH=/usr/bin:/bin"});
}

RunResult Korvel(const Scratch& scratch, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TestPaths::ProgramPath());
  const std::string home = scratch.Path().string();
  return Run(scratch, std::move(arguments), {"HOME=" + home, "LC_ALL=C.UTF-8"});
}

std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cells.push_back(line.substr(start, tab - start));
    }
    cells.push_back(line.substr(start));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// "-0.0000360000" or "0.999964000" in nanoseconds; digits past the ninth must be zeros.
std::int64_t Nanoseconds(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  EXPECT_EQ(fraction.find_first_not_of('0', std::min<std::size_t>(fraction.size(), 9)),
            std::string::npos)
      << text << " is finer than a nanosecond";
  fraction.resize(9, '0');
  const std::int64_t value = std::stoll(whole) * 1'000'000'000 + std::stoll(fraction.substr(0, 9));
  return negative ? -value : value;
}

bool IsIso14443Frame(const TraceEntry& entry) {
  return entry.kind == TraceEntry::Kind::FRAME && !entry.frame.data.empty() &&
         (entry.frame.protocol == Protocol::ISO14443A ||
          entry.frame.protocol == Protocol::ISO14443B);
}

struct TsharkCase {
  const char* name;
  std::vector<SpiOperation> operations;
  TraceTimebase timebase;
  // The Info column of each packet on the ISO 14443 interface, as Wireshark names it.
  std::vector<std::string> names;
  std::int64_t lead_nanoseconds = 0;  // where the trigger sits when entries come before it
};

std::vector<SpiOperation> Group(const std::string& group, std::vector<SpiOperation> setup = {}) {
  const std::vector<SpiOperation> operations = SequenceGroup(group);
  EXPECT_FALSE(operations.empty()) << group;
  setup.insert(setup.end(), operations.begin(), operations.end());
  return setup;
}

std::vector<TsharkCase> Cases() {
  constexpr std::uint32_t RATE = 25'000'000;
  Ops iso14443a;
  iso14443a.Write(0x01, {0x08});
  Ops iso15693;
  iso15693.Write(0x01, {0x02});
  const Bytes uid_cl1 = {0x88, 0x04, 0xA1, 0xB2,
                         static_cast<std::uint8_t>(0x88 ^ 0x04 ^ 0xA1 ^ 0xB2)};
  const Bytes read_answer =
      WithCrc(CrcKind::CRC_A, Hex("04 A1 B2 C3 D4 E5 F6 07 18 29 3A 4B 5C 6D 7E 8F"));

  std::vector<TsharkCase> cases;
  // The driver's real sequences.
  cases.push_back({"driver: ISO15693 inventory (all on USER0)",
                   Group("linux:iso15693-inventory"),
                   {0, RATE},
                   {}});
  cases.push_back({"driver: ISO15693 write with EOF",
                   Group("linux:iso15693-write-option-eof", iso15693.operations),
                   {0, RATE},
                   {}});
  cases.push_back(
      {"driver: 200-byte I-block over two FIFO fills",
       Group("linux:long-frame-fifo-refill", iso14443a.operations),
       {0, RATE},
       {"I-block, No chaining, Block number 1", "I-block, No chaining, Block number 0"}});
  cases.push_back({"driver: card emulation, the reader's REQA",
                   Group("linux:target-listen-md"),
                   {0, RATE},
                   {"Field on", "REQA"}});
  cases.push_back({"driver: noise while idle", Group("linux:noise-block-rx"), {0, RATE}, {}});
  {
    Ops ops;
    ops.Write(0x01, {0x88}).Write(0x00, {0x20});
    ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F).Irq(0x40).Drain(uid_cl1);
    ops.Write(0x01, {0x08});
    ops.Transmit(0x11, 0x00, 0x70, Hex("93 70 CD 81 5F 76 65")).Irq(0x80).Command(0x0F);
    ops.Irq(0x40).Drain({0x00});
    ops.Transmit(0x11, 0x00, 0x20, {0xE0, 0x80}).Irq(0x80).Command(0x0F);
    ops.Irq(0x40).Drain(Hex("05 78 80 70 02"));
    ops.Write(0x00, {0x00});
    cases.push_back({"built: REQA, ATQA, anticollision, select, SAK, RATS, ATS, field off",
                     ops.operations,
                     {0, RATE},
                     {"Field on", "REQA", "ATQA", "Anticollision", "UID", "Select", "SAK", "RATS",
                      "ATS", "Field off"}});
  }
  {
    Ops ops;
    ops.Write(0x01, {0x88});
    ops.Transmit(0x11, 0x00, 0x20, {0x30, 0x04}).Irq(0x80).Command(0x0F).Irq(0x40);
    ops.Drain(read_answer);
    ops.Transmit(0x10, 0x00, 0x40, Hex("50 00 57 CD")).Irq(0x80).Command(0x0F);
    // Wireshark's ISO 14443 dissector knows no Type 2 commands: READ and its answer go unnamed
    // (the packet comment holds Korvel's explanation), HLTA is named.
    cases.push_back({"built: Type 2 READ with the answer's CRC in the FIFO, HLTA with its own",
                     ops.operations,
                     {0, RATE},
                     {"", "", "HLTA"}});
  }
  {
    Ops ops;
    ops.Write(0x01, {0x0C}).Transmit(0x11, 0x00, 0x30, Hex("05 00 00")).Irq(0x80);
    ops.Command(0x0F).Irq(0x40).Drain(Hex("50 11 22 33 44 00 00 00 00 00 81 71"));
    cases.push_back(
        {"built: ISO14443B REQB and ATQB", ops.operations, {0, RATE}, {"REQB", "ATQB"}});
  }
  {
    // The Ops builder puts operation n at 1000 * (n + 1): the REQA goes at sample 3000, before a
    // trigger at sample 30000; the trigger then sits one second after the epoch.
    Ops ops;
    ops.Write(0x01, {0x88});
    ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    cases.push_back({"built: REQA and ATQA before the trigger",
                     ops.operations,
                     {30'000, RATE},
                     {"REQA", "ATQA"},
                     1'000'000'000});
  }
  return cases;
}

TEST(PcapngTshark, ReadsNamesCountsAndTimes) {
  const Scratch scratch;
  for (const TsharkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<TraceEntry> entries = TraceOperations(c.operations);
    const std::vector<std::uint8_t> bytes = FormatPcapng(entries, c.timebase);
    const std::string file = (scratch.Path() / "trace.pcapng").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    const RunResult plain = Tshark(scratch, {"-r", file});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");

    const RunResult fields = Tshark(scratch, {"-r", file,
                                              "-o", USER0_AS_DATA,
                                              "-T", "fields",
                                              "-E", "separator=/t",
                                              "-E", "occurrence=f",
                                              "-e", "frame.interface_id",
                                              "-e", "iso14443.event",
                                              "-e", "frame.time_epoch",
                                              "-e", "frame.comment",
                                              "-e", "_ws.col.Info",
                                              "-e", "_ws.malformed"});
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.err, "");
    const auto rows = Rows(fields.out);
    ASSERT_EQ(rows.size(), entries.size()) << fields.out;
    std::vector<std::string> names;
    std::size_t data_packets = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i + 1));
      const auto& row = rows[i];
      ASSERT_EQ(row.size(), 6u) << fields.out;
      const PcapngPacket packet = PcapngPacketOf(entries[i]);
      EXPECT_EQ(row[0], std::to_string(packet.interface));
      EXPECT_EQ(row[3], packet.comment);
      EXPECT_EQ(row[5], "") << "malformed";
      const std::uint64_t sample = packet.sample;
      EXPECT_EQ(Nanoseconds(row[2]) - c.lead_nanoseconds,
                Nanoseconds(FormatTraceTime(sample, c.timebase)))
          << row[2] << " against " << FormatTraceTime(sample, c.timebase);
      if (packet.interface == PCAPNG_ISO14443_INTERFACE) {
        names.push_back(row[4]);
        if (row[1] != "0xfc" && row[1] != "0xfd") ++data_packets;
      }
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(data_packets, static_cast<std::size_t>(
                                std::count_if(entries.begin(), entries.end(), IsIso14443Frame)));

    const RunResult verbose = Tshark(scratch, {"-r", file, "-V"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err, "");
    // The detail names each frame as the Info column does ("I-block" before its flags).
    for (const std::string& name : c.names) {
      if (name.empty()) continue;
      const std::string word = name.substr(0, name.find(','));
      EXPECT_NE(verbose.out.find(word), std::string::npos) << word << " not in tshark -V";
    }
  }
}

// The check above must catch a broken file: tshark complains about one cut short.
TEST(PcapngTshark, ComplainsAboutACutFile) {
  const Scratch scratch;
  Ops ops;
  ops.Write(0x01, {0x88});
  ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
  std::vector<std::uint8_t> bytes = FormatPcapng(TraceOperations(ops.operations), {0, 25'000'000});
  bytes.resize(bytes.size() - 6);
  const std::string file = (scratch.Path() / "cut.pcapng").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const RunResult run = Tshark(scratch, {"-r", file});
  EXPECT_TRUE(run.status != 0 || !run.err.empty()) << "tshark took a cut file in silence";
}

// ---- The program -----------------------------------------------------------------------------

struct CaptureCase {
  const char* name;
  std::string capture;
  std::vector<std::string> names;  // the Info column of the ISO 14443 packets
};

// `korvel decode --pcap` on real capture files: the bundled sample (ISO15693, all USER0) and
// the driver's card-emulation sequence recorded as a capture (tests/data, made by
// examples/make_sample_capture.py --group linux:target-listen-md). Its packets are checked
// against the trace's JSON Lines, which `korvel decode --trace --json` writes of the same
// capture: one packet per line, the line's sample as the packet's time.
TEST(PcapngTshark, KorvelDecodePcap) {
  const Scratch scratch;
  const CaptureCase cases[] = {
      {"bundled sample: ISO15693 inventory",
       TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd",
       {}},
      {"card emulation: the reader's REQA",
       TestPaths::DataDir() + "/trf7970a_target_listen_md.vcd",
       {"Field on", "REQA"}},
  };
  constexpr std::int64_t NANOSECONDS_PER_SAMPLE = 40;  // both are 25 MHz recordings
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (scratch.Path() / "capture.pcapng").string();
    const RunResult decode = Korvel(scratch, {"decode", c.capture, "--pcap", file});
    ASSERT_EQ(decode.status, 0) << decode.err;
    const RunResult trace = Korvel(scratch, {"decode", c.capture, "--trace", "--json"});
    ASSERT_EQ(trace.status, 0) << trace.err;
    std::vector<nlohmann::json> records;
    std::istringstream lines(trace.out);
    for (std::string line; std::getline(lines, line);) {
      records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(records.empty());

    const RunResult plain = Tshark(scratch, {"-r", file});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const RunResult fields = Tshark(scratch, {"-r", file,
                                              "-o", USER0_AS_DATA,
                                              "-T", "fields",
                                              "-E", "separator=/t",
                                              "-E", "occurrence=f",
                                              "-e", "frame.interface_id",
                                              "-e", "iso14443.event",
                                              "-e", "frame.time_epoch",
                                              "-e", "frame.comment",
                                              "-e", "_ws.col.Info"});
    EXPECT_EQ(fields.err, "");
    const auto rows = Rows(fields.out);
    ASSERT_EQ(rows.size(), records.size()) << fields.out;
    std::vector<std::string> names;
    std::size_t iso14443_frames = 0;
    std::size_t iso14443_data_packets = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i + 1));
      ASSERT_EQ(rows[i].size(), 5u);
      const nlohmann::json& record = records[i];
      EXPECT_EQ(Nanoseconds(rows[i][2]),
                record["sample"].get<std::int64_t>() * NANOSECONDS_PER_SAMPLE);
      EXPECT_NE(rows[i][3].find(record["text"].get<std::string>()), std::string::npos)
          << rows[i][3] << " against " << record["text"];
      const bool iso14443 = record["protocol"] == "ISO14443A" || record["protocol"] == "ISO14443B";
      if (record["kind"] == "frame" && iso14443 && record["data"] != "") ++iso14443_frames;
      if (rows[i][0] == "0") {
        names.push_back(rows[i][4]);
        if (rows[i][1] != "0xfc" && rows[i][1] != "0xfd") ++iso14443_data_packets;
      }
    }
    EXPECT_EQ(iso14443_data_packets, iso14443_frames);
    EXPECT_EQ(names, c.names);
  }
}

// The Lua dissector installed with the program, loaded with -X lua_script: each USER0 packet's
// protocol, direction, CRC status, bytes, explanation and SPI operation as fields a display
// filter can choose by, and an event's name; with it, no packet is left "not handled".
struct DissectorCase {
  const char* name;
  std::string capture;                   // a capture for `korvel decode --pcap`, or
  std::vector<SpiOperation> operations;  // a trace built from operations
  std::string filter;
  std::vector<std::vector<std::string>> rows;  // protocol, direction, crc, data, operation, event
};

TEST(PcapngTshark, TheLuaDissectorShowsUser0Packets) {
  const Scratch scratch;
  const std::string script = TestPaths::SourceDir() + "/share/wireshark/korvel.lua";
  // Hand-made: a FeliCa polling sent with the chip's CRC, and the answer's first bytes only
  // (the capture ends), under 0x01 = 1A.
  Ops felica;
  felica.Write(0x01, {0x1A}).Write(0x00, {0x20});
  felica.Transmit(0x11, 0x00, 0x60, Hex("06 00 FF FF 01 00")).Irq(0x80);
  const DissectorCase cases[] = {
      {"the bundled sample's ISO15693 frames",
       TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd",
       {},
       "korvel.protocol == \"ISO15693\"",
       {{"ISO15693", "reader-to-tag", "chip-added", "26 01 00", "0010", ""},
        {"ISO15693", "tag-to-reader", "chip-ok", "00 00 3a 9b 2f 66 08 01 04 e0", "0015", ""}}},
      {"the bundled sample's field events",
       TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd",
       {},
       "korvel.event contains \"RF field\"",
       {{"", "", "", "", "000E", "RF field on"}, {"", "", "", "", "0017", "RF field off"}}},
      {"a FeliCa polling by its CRC status",
       "",
       felica.operations,
       "korvel.protocol == \"FeliCa\" && korvel.crc == \"chip-added\"",
       {{"FeliCa", "reader-to-tag", "chip-added", "06 00 ff ff 01 00", "0004", ""}}},
  };
  for (const DissectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (scratch.Path() / "dissected.pcapng").string();
    if (!c.capture.empty()) {
      const RunResult decode = Korvel(scratch, {"decode", c.capture, "--pcap", file});
      ASSERT_EQ(decode.status, 0) << decode.err;
    } else {
      const std::vector<std::uint8_t> bytes =
          FormatPcapng(TraceOperations(c.operations), {0, 1'000'000});
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const RunResult verbose = Tshark(scratch, {"-X", "lua_script:" + script, "-r", file, "-V"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err, "");
    EXPECT_EQ(verbose.out.find("not handled"), std::string::npos) << verbose.out;
    const RunResult fields = Tshark(scratch, {"-X", "lua_script:" + script,
                                              "-r", file,
                                              "-Y", c.filter,
                                              "-T", "fields",
                                              "-E", "separator=/t",
                                              "-e", "korvel.protocol",
                                              "-e", "korvel.direction",
                                              "-e", "korvel.crc",
                                              "-e", "korvel.data",
                                              "-e", "korvel.operation",
                                              "-e", "korvel.event"});
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.err, "");
    EXPECT_EQ(Rows(fields.out), c.rows) << fields.out;
  }
}

// The export is the plug-in's option 4, chosen by its role; --pcap takes no other output.
TEST(PcapngTshark, KorvelOffersAndGuardsThePcapExport) {
  const Scratch scratch;
  const RunResult info = Korvel(scratch, {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("4  \"Export NFC radio trace (pcapng)\", pcapng (.pcapng)  (decode "
                          "--pcap FILE)"),
            std::string::npos)
      << info.out;
  const std::string sample = TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd";
  const std::string file = (scratch.Path() / "refused.pcapng").string();
  struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const RefusalCase cases[] = {
      {"with --trace", {"--trace"}, "--trace excludes --pcap"},
      {"with --json", {"--json"}, "--json excludes --pcap"},
      {"with -o", {"-o", file + ".txt"}, "excludes --pcap"},
      {"with --frames", {"--frames"}, "--frames excludes --pcap"},
      {"without a data line", {"--miso", "none"}, "--pcap FILE needs both data lines"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"decode", sample, "--pcap", file};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = Korvel(scratch, arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_tshark = argc > 1 ? argv[1] : "";
  if (g_tshark.empty() || access(g_tshark.c_str(), X_OK) != 0) {
    std::cout << "tshark is not installed (scripts/install-deps installs it): the pcapng files "
                 "are not read by Wireshark's reader\n";
    return 77;
  }
  return RUN_ALL_TESTS();
}
