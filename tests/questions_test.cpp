// The everyday questions as a user asks them of the built korvel on the bundled sample: only
// some operations (the filters), what happened to each register (registers), and whether two
// captures are the same (diff), with their refusals and exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program through the shell, once or more per case, and compares its exit status,
// standard output and standard error with what a user should see. Korvel() quotes the arguments,
// sends both outputs to files in a scratch folder and reads them back into this struct; small
// helpers then cut the listings into lines and columns. The cases lean on one bundled capture and
// its saved listing, so their counts, times and labels all belong to that sample. Tests that need
// other input write it into a scratch folder of their own first. The last test also runs the bash
// completion script the program prints and searches the zsh and fish ones as text.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps every byte as written, so the outputs can be compared exactly. A file that
// cannot be opened gives an empty string, which a caller sees as no text rather than as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the whole text is in
  // the file before a program started next reads it. A file already there is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  // Inside single quotes the shell takes everything literally except the quote itself, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. This lets
  // paths and arguments with spaces, such as "iso control", reach the program as one word.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A scratch folder of the test's own, removed afterwards.
class Scratch {
 public:
  Scratch() {
    // The process id keeps test programs running side by side apart, and the counter keeps apart
    // the folders of one process. The second is needed within a single test: Korvel() makes its
    // own Scratch while the test's is still in use.
    path = fs::temp_directory_path() /
           ("korvel-questions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  // Runs on every way out of the scope, including the return a failed ASSERT makes, so a path
  // taken from the object must not be used after it. Symbolic links inside are removed themselves,
  // without following them to their targets.
  ~Scratch() { fs::remove_all(path); }
  fs::path operator/(const std::string& name) const { return path / name; }

 private:
  static inline int counter = 0;
  fs::path path;
};

// Runs korvel with `arguments`, with -q unless the notes are to be seen.
enum class Notes { QUIET, TOLD };
// The arguments are passed on in order, each quoted. The -q goes before them, as an option of the
// program and not of the command, so tests of notes on standard error have to ask for Notes::TOLD.
RunResult Korvel(const std::vector<std::string>& arguments, Notes notes = Notes::QUIET) {
  const Scratch scratch;
  std::string command = Quoted(TestPaths::ProgramPath()) + (notes == Notes::QUIET ? " -q" : "");
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  // The two streams go to separate files, so a test can require that a refusal writes nothing to
  // standard output.
  command += " >" + Quoted((scratch / "out").string()) + " 2>" + Quoted((scratch / "err").string());
  const int status = std::system(command.c_str());
  RunResult result;
  // std::system returns a wait status, not the exit code itself, so it has to be unpacked. A
  // process that did not exit normally gives -1, which no case expects.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(scratch / "out");
  result.err = ReadFile(scratch / "err");
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // std::getline drops the newline, and the one that ends the text adds no empty entry: "a\n\nb\n"
  // gives "a", "" and "b". Empty lines in the middle stay, so callers that look at the first
  // character must allow for them.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> OperationLines(const std::string& listing) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(listing)) {
    // An operation's own line begins with its bracketed label, as in "[000C]", while the lines
    // that explain its data bytes are indented. Counting these lines therefore counts operations.
    if (!line.empty() && line[0] == '[') lines.push_back(line);
  }
  return lines;
}

// The path is built on the first call and kept in a static, so the reference stays valid for the
// whole run and can be used in the case tables.
const std::string& Sample() {
  static const std::string path =
      TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.vcd";
  return path;
}

// The saved listing of Sample(). The two must be renewed together: the diff tests expect no
// difference between them, and the filter tests look up decoded lines of the capture in this text.
const std::string& SampleListing() {
  static const std::string path =
      TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.txt";
  return path;
}

// The bundled sample again with one byte changed: the ISO Control write of 0x02 becomes 0x00.
void WriteChangedSample(const fs::path& vcd, const fs::path& sequences) {
  const std::string examples = TestPaths::SourceDir() + "/examples/";
  nlohmann::json entries =
      nlohmann::json::parse(ReadFile(examples + "trf7970a_driver_sequences.json"));
  int changed = 0;
  for (nlohmann::json& entry : entries) {
    // Compares the whole array, so a longer transfer that merely begins with these two bytes is
    // not touched.
    if (entry["mosi"] == nlohmann::json::array({"0x01", "0x02"})) {
      entry["mosi"][1] = "0x00";
      ++changed;
    }
  }
  // Exactly one write may change, since the diff test expects a single changed operation. A failed
  // ASSERT leaves only this function and not the test that called it; it also needs a function
  // that returns void.
  ASSERT_EQ(changed, 1);
  WriteFile(sequences, entries.dump(1));
  const std::string command = "python3 " + Quoted(examples + "make_sample_capture.py") +
                              " --sequences " + Quoted(sequences.string()) + " -o " +
                              Quoted(vcd.string());
  // The script builds the capture from the edited sequences, so the changed file is a complete
  // capture of its own and not a patched copy of the sample.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The operation's time in the listing, in seconds.
double LineTime(const std::string& line) { return std::stod(line.substr(8, 12)); }

// Each case checks both a count and a condition on every line. The condition alone would hold for
// an empty listing, and the count alone would accept the wrong operations.
TEST(Filters, KeepOnlyTheOperationsAsked) {
  const std::string whole = ReadFile(SampleListing());
  const struct {
    const char* name;
    std::vector<std::string> options;
    // The counts fit together: 7 reads and 19 commands or writes make up the sample's 26
    // operations.
    std::size_t operations;
    // A plain function pointer, which works because none of the lambdas captures anything.
    bool (*keeps)(const std::string& line);
  } cases[] = {
      {"FIFO traffic",
       {"--fifo"},
       2,
       [](const std::string& line) {
         // The request's FIFO bytes are the tail of a continuous write that starts at 0x1D, so
         // that line names the first register and not the FIFO. It has to be recognised by its
         // start.
         return line.find("FIFO I/O register") != std::string::npos ||
                line.find("WriteCont( 0x1D") != std::string::npos;
       }},
      {"reads",
       {"--op", "read"},
       7,
       [](const std::string& line) { return line.find(" Read") != std::string::npos; }},
      {"commands or writes",
       {"--op", "command", "--op", "write"},
       19,
       [](const std::string& line) { return line.find(" Read") == std::string::npos; }},
      {"a register by number",
       {"--register", "0x01"},
       1,
       [](const std::string& line) { return line.find("ISO Control") != std::string::npos; }},
      {"a register by name in any case",
       {"--register", "iso control"},
       1,
       [](const std::string& line) { return line.find("ISO Control") != std::string::npos; }},
      {"a register reached by a continuous write",
       {"--register", "TX_length_byte2"},
       1,
       [](const std::string& line) { return line.find("WriteCont( 0x1D") != std::string::npos; }},
      {"a window in ms",
       {"--from", "1.2ms", "--to", "1.4ms"},
       5,
       [](const std::string& line) {
         // Both ends belong to the window. The ISO Control write at 0.0013706400 s, for one, lies
         // between 0.0012 and 0.0014. The time is taken from the listing's own text, so the check
         // does not depend on how the program parsed the options.
         return LineTime(line) >= 1.2e-3 && LineTime(line) <= 1.4e-3;
       }},
      {"the same window in us and plain seconds",
       {"--from", "1200us", "--to", "1.4e-3"},
       5,
       [](const std::string& line) {
         // The same bounds in other spellings, 1200us and 1.4e-3 without a unit, must keep the
         // same 5 operations.
         return LineTime(line) >= 1.2e-3 && LineTime(line) <= 1.4e-3;
       }},
      {"a window that ends on an operation's time",
       {"--to", "0.0000616800"},
       3,
       [](const std::string& line) { return LineTime(line) <= 0.0000616800; }},
      {"writes in a window",
       {"--op", "write", "--from", "1.2ms", "--to", "1.4ms"},
       3,
       [](const std::string& line) { return line.find(" Write") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"decode", Sample()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = Korvel(arguments);
    // Without a good run there are no lines worth checking, so this ends the test, later cases
    // included. The EXPECT checks below it carry on after a failure.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = OperationLines(run.out);
    EXPECT_EQ(lines.size(), c.operations) << run.out;
    for (const std::string& line : lines) {
      EXPECT_TRUE(c.keeps(line)) << line;
      // Decoded as in the whole listing: the same bytes and text at the same moment.
      EXPECT_NE(whole.find(line.substr(7, 13)), std::string::npos) << line;
      // From column 36 on stand the bytes and the decoded text. The check before this one covers
      // the time in columns 8 to 19; the gap column between the two is left out of the comparison.
      EXPECT_NE(whole.find(line.substr(36)), std::string::npos) << line;
    }
    // Each kept operation keeps its data bytes' lines.
    for (const std::string& line : Lines(run.out)) {
      // Indented lines belong to the operation above them. For an empty line, index 0 of a
      // std::string is the terminating zero, so the line is skipped without a test of its own.
      if (line[0] == ' ') {
        EXPECT_NE(whole.find(line), std::string::npos) << line;
      }
    }
  }
}

// The JSON Lines of the operations keep the same operations as the filtered listing.
TEST(Filters, ApplyToTheOperationsJsonLines) {
  const struct {
    const char* name;
    std::vector<std::string> filters;
  } cases[] = {
      {"one register", {"--register", "0x01"}},
      {"FIFO reads", {"--fifo", "--op", "read"}},
      {"a window", {"--from", "1.3ms", "--to", "3ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Here -q stands after the command, while Korvel() also puts one before it, so the option has
    // to be accepted in both places at once.
    std::vector<std::string> listing_arguments = {"decode", Sample(), "-q"};
    listing_arguments.insert(listing_arguments.end(), c.filters.begin(), c.filters.end());
    // Copied after the filters were added, so the two runs differ in nothing but --json.
    std::vector<std::string> json_arguments = listing_arguments;
    json_arguments.push_back("--json");
    const RunResult listing = Korvel(listing_arguments);
    const RunResult json = Korvel(json_arguments);
    ASSERT_EQ(listing.status, 0) << listing.err;
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> listed;
    for (const std::string& line : Lines(listing.out)) {
      // The first six characters are the label with its brackets, such as "[000C]", enough to tell
      // which operations were kept and in what order.
      if (!line.empty() && line[0] == '[') listed.push_back(line.substr(0, 6));
    }
    std::vector<std::string> objects;
    for (const std::string& line : Lines(json.out)) {
      const std::string label = nlohmann::json::parse(line).at("label").get<std::string>();
      // An operation without a label has four blanks between the brackets in the listing but an
      // empty string in JSON. Rebuilding the listing's form makes both comparable.
      objects.push_back(label.empty() ? "[    ]" : "[" + label + "]");
    }
    // Two empty lists would be equal, so a filter that dropped everything in both forms has to be
    // caught here.
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(objects, listed);
  }
}

// The radio trace keeps the frames and events that a chosen operation takes part in; the chip
// model still saw every operation, so each kept entry is as the whole trace has it.
TEST(Filters, NarrowTheRadioTrace) {
  // The unfiltered trace is the reference: every line of a filtered run must be found in it
  // unchanged.
  const RunResult whole = Korvel({"decode", Sample(), "--trace", "--json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> whole_lines = Lines(whole.out);
  const struct {
    const char* name;
    std::vector<std::string> filters;
    // In the order of the trace. An empty list means that the run still succeeds but writes no
    // JSON line.
    std::vector<std::string> entries;  // each entry's summary
  } cases[] = {
      {"the FIFO traffic: the request and the answer",
       {"--fifo"},
       {"Inventory", "Inventory response"}},
      {"ISO Control: the protocol it set", {"--register", "iso control"}, {"Protocol changed"}},
      {"Chip Status Control: the field", {"--register", "0x00"}, {"RF field on", "RF field off"}},
      {"direct commands", {"--op", "command"}, {"Software initialization"}},
      {"a window around the request", {"--from", "2ms", "--to", "4ms"}, {"Inventory"}},
      // The answer began with the IRQ read before the window; its drain lies inside.
      {"a window from the answer's drain",
       {"--from", "5.1ms"},
       {"Inventory response", "RF field off"}},
      {"nothing in the window", {"--from", "20ms"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"decode", Sample(), "--trace", "--json"};
    arguments.insert(arguments.end(), c.filters.begin(), c.filters.end());
    const RunResult run = Korvel(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> summaries;
    for (const std::string& line : Lines(run.out)) {
      // A line that is not JSON, or has no summary, makes the library throw, which fails the test
      // as well.
      summaries.push_back(nlohmann::json::parse(line).at("summary").get<std::string>());
      // Whole lines are compared, not just summaries. If filtering hid earlier operations from the
      // chip model, an entry could keep its summary and still change in its other fields, and this
      // would show it.
      EXPECT_NE(std::find(whole_lines.begin(), whole_lines.end(), line), whole_lines.end()) << line;
    }
    EXPECT_EQ(summaries, c.entries);

    // The text trace keeps the same entries.
    arguments.erase(arguments.begin() + 3);  // --json
    // With --json gone from index 3, the filters that followed it move up by one place and stay in
    // force, so this run asks for the same entries as text.
    const RunResult text = Korvel(arguments);
    ASSERT_EQ(text.status, 0) << text.err;
    // One line per entry after the header, so the case with nothing in its window still gives
    // exactly 1 line.
    EXPECT_EQ(Lines(text.out).size(), 1 + c.entries.size()) << text.out;  // and its header
  }
}

// A refusal means status 2, a message on standard error that names the trouble, and no output at
// all. The cases that name a capture which does not exist pin the order of the checks: the message
// has to be about the option, which is possible only if the option is judged before the file is
// opened.
TEST(Filters, RefuseWhatTheyCannotDo) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // Only a telling part of the message, so the wording around it may change. For a name shared
    // by several registers, the part is one of the candidates the user is offered.
    const char* message;
  } cases[] = {
      {"a register the chip lacks", {"decode", Sample(), "--register", "0x40"}, "no register 0x40"},
      {"a name no register has",
       {"decode", Sample(), "--register", "bogus"},
       "no register is named"},
      {"a name several registers share",
       {"decode", Sample(), "--register", "fifo"},
       "0x1C \"FIFO status\""},
      {"a time without a unit we know", {"decode", Sample(), "--from", "3parsec"}, "not a time"},
      {"a window that ends before it begins",
       {"decode", Sample(), "--from", "2ms", "--to", "1ms"},
       "ends before it begins"},
      {"an operation kind there is not", {"decode", Sample(), "--op", "erase"}, "erase"},
      {"frames instead of operations", {"decode", Sample(), "--fifo", "--frames"}, "--frames"},
      {"the frame list, without MISO",
       {"decode", Sample(), "--miso", "none", "--fifo"},
       "both data lines"},
      {"--at with a window", {"registers", Sample(), "--at", "1ms", "--from", "0"}, "--at"},
      // Refused before the capture is read: the capture named here does not exist.
      {"a name no register has, before the capture",
       {"decode", "no-such-capture.vcd", "--register", "bogus"},
       "--register bogus: no register is named"},
      {"a register the chip lacks, before the capture",
       {"registers", "no-such-capture.vcd", "--register", "0x40"},
       "no register 0x40"},
      {"a time that is none, before the capture",
       {"decode", "no-such-capture.vcd", "--to", "3parsec"},
       "--to 3parsec: not a time"},
      {"a window that ends before it begins, before the capture",
       {"registers", "no-such-capture.vcd", "--from", "2ms", "--to", "1ms"},
       "ends before it begins"},
      {"--at with a window, before the capture",
       {"registers", "no-such-capture.vcd", "--at", "1ms", "--op", "write"},
       "--at shows every register"},
      {"--at that is no time, before the capture",
       {"registers", "no-such-capture.vcd", "--at", "soon"},
       "--at soon: not a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Korvel(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A command that wrote part of its result before refusing would leave a user with a file that
    // looks finished, so even one character here is a failure.
    EXPECT_EQ(run.out, "");
  }
}

// A window wholly outside the capture leaves nothing to write: the user is told why.
TEST(Filters, AWindowOutsideTheCaptureIsNoted) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // The whole note with its line end, including the option as the user typed it and the
    // capture's own start or end. For "1s" the note repeats "1s" and does not convert it.
    const char* note;  // "" for none
  } cases[] = {
      {"--from past the end",
       {"decode", Sample(), "--from", "20ms"},
       "korvel: --from 20ms: the capture ends at 0.0152218800 s; no operation begins in the "
       "window\n"},
      {"--from past the end, registers",
       {"registers", Sample(), "--from", "1s"},
       "korvel: --from 1s: the capture ends at 0.0152218800 s; no operation begins in the "
       "window\n"},
      {"--to before the start",
       {"decode", Sample(), "--to", "-1ms"},
       "korvel: --to -1ms: the capture starts at 0.0000000000 s; no operation begins in the "
       "window\n"},
      {"a window inside the capture", {"decode", Sample(), "--from", "2ms", "--to", "4ms"}, ""},
      {"a window from the capture's last operation", {"decode", Sample(), "--from", "15ms"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The note is one of those -q silences, so this run must go without it.
    const RunResult run = Korvel(c.arguments, Notes::TOLD);
    // A window that holds nothing is no error: the note explains the empty result and the status
    // stays 0.
    EXPECT_EQ(run.status, 0) << run.err;
    // Looks for the part that all these notes share, so a case that expects none fails on either
    // kind. The window from 15ms is the close one: the capture ends at about 15.22 ms, so an
    // operation still begins inside.
    const bool noted = run.err.find("no operation begins in the window") != std::string::npos;
    if (*c.note == '\0') {
      EXPECT_FALSE(noted) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    }
  }
}

// The value `registers --at` shows for a register, or "" when it is not listed.
std::string StateValue(const std::string& state, const std::string& address) {
  for (const std::string& line : Lines(state)) {
    // The two spaces after the address tie the match to the table's first column, and asking for
    // position 0 keeps an address elsewhere in a line from matching.
    if (line.rfind(address + "  ", 0) == 0) {
      // The value starts at column 52. Register names contain spaces, so counting words from the
      // start of the line would not find it; from this column on, the first word is the value and
      // any text after it is left alone.
      std::istringstream words(line.substr(52));
      std::string value;
      words >> value;
      return value;
    }
  }
  // No case expects an empty value, so a register missing from the table fails its comparison
  // instead of passing as "unknown".
  return "";
}

// The plug-in names 0x10 and 0x11 alike in its listing; the register table tells them apart by
// the data sheet's numbers, and --register takes those titles too. The listing's texts stay.
TEST(Registers, AlikeNamesAreToldApart) {
  const std::string capture =
      TestPaths::SourceDir() +
      "/tests/data/captures/"
      "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // The title cases end in a space or a colon where the name ends, so a longer name does not
    // match by accident. The decode case expects the listing's own shared name, although the
    // register was chosen by its title.
    const char* shows;  // in standard output, or standard error for a refusal
  } cases[] = {
      {"the table at the end",
       {"registers", capture, "--at", "end"},
       0,
       "0x10  Special Function Register 1 "},
      {"the second of them",
       {"registers", capture, "--at", "end"},
       0,
       "0x11  Special Function Register 2 "},
      {"the history names the first by its title",
       {"registers", capture},
       0,
       "0x10 Special Function Register 1: "},
      {"--register by a title",
       {"decode", capture, "--register", "special function register 1"},
       0,
       "Write( 0x10 /*Special Function Register, Preset 0x00*/, [00] )"},
      {"--register by the shared name",
       {"decode", capture, "--register", "Special Function Register, Preset 0x00"},
       2,
       "0x10 \"Special Function Register 1\", 0x11 \"Special Function Register 2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Korvel(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Chosen by the status the case expects, not the one the run returned, so after a wrong status
    // the text is still looked for where it should have been.
    const std::string& text = c.status == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
  }
}

TEST(Registers, ShowEveryRegistersHistory) {
  const RunResult run = Korvel({"registers", Sample()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Checks a heading together with the row below it: time, transaction label, kind, value and
  // decoded fields. The heading's counts have to agree with the rows, here 1 write and no reads.
  EXPECT_NE(run.out.find("0x01 ISO Control: 1 write, 0 reads\n"
                         "  0.0013706400  [000C]  write  0x02  [ISO15693 high bit rate, 26.48 "
                         "kbps, one subcarrier, 1 out of 4]"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("0x00 Chip Status Control: 4 writes, 0 reads\n"), std::string::npos);
  // A later operation of a transaction is named by its transaction; FIFO bytes go in one row.
  EXPECT_NE(run.out.find("  0.0024879200  [0010]  write  [26 01 00]\n"), std::string::npos);
  // Ten bytes reported as waiting, with the raw value 0x0A beside them, so number and explanation
  // are checked as a pair.
  EXPECT_NE(run.out.find("  0.0050952400  [0014]  read   0x0A  [Bytes in the FIFO to read "
                         "out: 10]\n"),
            std::string::npos);

  // The filters narrow the history: only register 0x1E, though its write began at 0x1D.
  const RunResult one = Korvel({"registers", Sample(), "--register", "0x1E"});
  ASSERT_EQ(one.status, 0) << one.err;
  // The complete output is compared, so neither 0x1D nor the FIFO may appear, though both belong
  // to the same transaction [0010]. The value fits the rows above: the upper nibble of 0x30 is 3,
  // and three bytes, 26 01 00, went into the FIFO.
  EXPECT_EQ(one.out,
            "0x1E TX length byte2: 1 write, 0 reads\n"
            "  0.0024879200  [0010]  write  0x30  [Bits of the last broken byte: 0] [Low Nibble "
            "of Complete Bytes: 03]\n");
}

TEST(Registers, ShowTheStateAtAMoment) {
  // An operation counts from the moment it begins. The write at 0.0013706400 s already shows 0x02
  // when asked for at that very time, and is still unknown 40 ns earlier, one sample before. At
  // 1.3ms register 0x00 holds the value of an earlier write, 0x02, and not the 0x00 it ends with.
  const struct {
    const char* name;
    std::string at;
    // Pairs of address and expected value. Only the registers a case is about are listed; the
    // others are covered by the line count alone.
    std::vector<std::pair<std::string, std::string>> values;
  } cases[] = {
      // The last value of every register written, and unknown for those never set.
      {"at the end",
       "end",
       {{"0x00", "0x00"},
        {"0x01", "0x02"},
        {"0x09", "0x01"},
        {"0x0B", "0x01"},
        {"0x10", "0x00"},
        {"0x14", "0x0F"},
        {"0x18", "0x00"},
        {"0x1D", "0x00"},
        {"0x1E", "0x30"},
        {"0x02", "unknown"},
        {"0x11", "unknown"},
        {"0x1F", "unknown"}}},
      {"after the end", "1s", {{"0x01", "0x02"}, {"0x00", "0x00"}}},
      // More samples than a count holds: it used to be shown as "at 737869762948.38 s".
      {"far past the end", "1e13", {{"0x01", "0x02"}, {"0x1E", "0x30"}}},
      {"between two writes of 0x00", "1.3ms", {{"0x00", "0x02"}, {"0x01", "unknown"}}},
      {"at the moment a write begins", "0.0013706400", {{"0x01", "0x02"}}},
      {"one sample before it", "0.0013706000", {{"0x01", "unknown"}}},
      {"before anything", "0", {{"0x00", "unknown"}, {"0x0B", "unknown"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Korvel({"registers", Sample(), "--at", c.at});
    ASSERT_EQ(run.status, 0) << run.err;
    // One heading and 32 further lines, whichever moment is asked for. Registers without a known
    // value keep their line, so an early moment does not shorten the table.
    EXPECT_EQ(Lines(run.out).size(), 33u) << run.out;
    for (const auto& [address, value] : c.values) {
      EXPECT_EQ(StateValue(run.out, address), value) << address << "\n" << run.out;
    }
  }
  // A moment past the end is named as such, with the end's time.
  for (const char* at : {"1s", "1e13"}) {
    SCOPED_TRACE(at);
    const RunResult past = Korvel({"registers", Sample(), "--at", at});
    // The heading repeats the moment as it was typed, 1s or 1e13, and gives the true end beside
    // it. The comparison is exact, so a very large time must not turn into some other number on
    // its way through the sample count.
    EXPECT_EQ(Lines(past.out).front(), std::string("registers at ") + at +
                                           ", past the end of the capture (0.0152218800 s), "
                                           "after every operation that began by then");
  }
  // Every register written shows the value of its last write in the history.
  const RunResult history = Korvel({"registers", Sample(), "--op", "write"});
  const RunResult end = Korvel({"registers", Sample(), "--at", "end"});
  // The loop keeps the register whose rows it is passing and the value of the latest row. Each new
  // heading first settles the register before it.
  std::string address, last;
  for (const std::string& line : Lines(history.out)) {
    if (line.rfind("0x", 0) == 0) {
      // There is no earlier register at the first heading. 0x1F is left out because its rows show
      // a list of bytes and its state is "unknown", so there is no single value to compare.
      if (!address.empty() && address != "0x1F") {
        EXPECT_EQ(StateValue(end.out, address), last) << address;
      }
      address = line.substr(0, 4);
    } else if (line.size() > 36) {
      // A row has two blanks, 12 characters of time, a 6 character label and a 5 character kind,
      // each followed by two blanks, which puts the value at column 31. Every later row overwrites
      // it, leaving the last write.
      last = line.substr(31, 4);
    }
  }
  // The loop compares only when a next heading arrives and would compare nothing for an empty
  // history. This fixed value holds without it.
  EXPECT_EQ(StateValue(end.out, "0x1E"), "0x30");
}

// Status 0 means the same and 1 means different, whatever form the two sides come in: a capture, a
// saved listing or saved JSON Lines. The changed capture is therefore decoded into both saved
// forms before the table is run.
TEST(Diff, SameCapturesExitZeroAndChangedOnesShowTheOperation) {
  const Scratch scratch;
  const fs::path changed = scratch / "changed.vcd";
  WriteChangedSample(changed, scratch / "sequences.json");
  const fs::path changed_listing = scratch / "changed.txt";
  ASSERT_EQ(Korvel({"decode", changed.string(), "-o", changed_listing.string()}).status, 0);
  // The operations' JSON Lines, of the sample and of the changed capture.
  const fs::path sample_json = scratch / "sample.jsonl";
  // Ends in .json while the sample's file ends in .jsonl, so both endings have to be taken as JSON
  // Lines.
  const fs::path changed_json = scratch / "changed.json";
  ASSERT_EQ(Korvel({"decode", Sample(), "--json", "-o", sample_json.string()}).status, 0);
  ASSERT_EQ(Korvel({"decode", changed.string(), "--json", "-o", changed_json.string()}).status, 0);

  const struct {
    const char* name;
    std::string first, second;
    int status;
  } cases[] = {
      {"a capture with itself", Sample(), Sample(), 0},
      {"a capture with its saved listing", Sample(), SampleListing(), 0},
      {"a listing with its capture", SampleListing(), Sample(), 0},
      {"a capture with a changed one", Sample(), changed.string(), 1},
      {"a saved listing with a changed capture", SampleListing(), changed.string(), 1},
      {"a capture with a changed listing", Sample(), changed_listing.string(), 1},
      {"a capture with its saved JSON Lines", Sample(), sample_json.string(), 0},
      {"saved JSON Lines with the listing", sample_json.string(), SampleListing(), 0},
      {"a listing with changed JSON Lines", SampleListing(), changed_json.string(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Korvel({"diff", c.first, c.second});
    // The expected output depends on the status, so a wrong one ends the test here.
    ASSERT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    // One text serves all the differing pairs, since each has the changed side second and the
    // three forms must give the same diff. The hunk counts operations, not lines: [0009] is the
    // tenth, and three operations before [000C] and three after it make 7. Times are not printed,
    // because they are not compared by default.
    EXPECT_EQ(run.out,
              "--- " + c.first + "\n+++ " + c.second +
                  "\n"
                  "@@ -10,7 +10,7 @@\n"
                  " [0009] 99 Command( 0x19 /*Test external RF (RSSI at RX input with TX on)*/ )\n"
                  " [000A] 4F 40 Read( 0x0F /*RSSI levels and oscillator status*/ ) => [40]\n"
                  "        * RSSI levels and oscillator status=0x40 => [??]\n"
                  " [000B] 00 00 Write( 0x00 /*Chip Status Control*/, [00] )\n"
                  "        * Chip Status Control=0x00 => [3V Oper] [Receiv Auto-enable] [AGC "
                  "Off] [Main RX Input] [Full power] [RF out Not active] [Direct mode 2] "
                  "[Active Mode]\n"
                  "-[000C] 01 02 Write( 0x01 /*ISO Control*/, [02] )\n"
                  "-       * ISO Control=0x02 => [ISO15693 high bit rate, 26.48 kbps, one "
                  "subcarrier, 1 out of 4] [RFID Mode] [Direct Mode 0] [RX CRC (CRC is present "
                  "in the response)]\n"
                  "+[000C] 01 00 Write( 0x01 /*ISO Control*/, [00] )\n"
                  "+       * ISO Control=0x00 => [ISO15693 low bit rate, 6.62 kbps, one "
                  "subcarrier, 1 out of 4] [RFID Mode] [Direct Mode 0] [RX CRC (CRC is present "
                  "in the response)]\n"
                  " [000D] 09 01 Write( 0x09 /*Modulator and SYS_CLK control*/, [01] )\n"
                  "        * Modulator and SYS_CLK control=0x01 => [OOK 100%] [SYS_CLK "
                  "disabled]\n"
                  " [000E] 00 20 Write( 0x00 /*Chip Status Control*/, [20] )\n"
                  "        * Chip Status Control=0x20 => [3V Oper] [Receiv Auto-enable] [AGC "
                  "Off] [Main RX Input] [Full power] [RF out Active] [Direct mode 2] [Active "
                  "Mode]\n"
                  " [000F] 6C 00 00 ReadCont( 0x0C /*IRQ status*/ ) => [00 00]\n"
                  "        * IRQ status=0x00 =>\n"
                  "        * Collision position and interrupt mask register=0x00 =>\n");
  }
}

// Listings edited as a user might: an operation missing, one moved in time, or a damaged line.
TEST(Diff, AlignsOperationsComparesGapsAndRefusesBadInput) {
  const Scratch scratch;
  std::vector<std::string> lines = Lines(ReadFile(SampleListing()));
  // Two edited copies are built in one pass: one lacks an operation, the other has all of them
  // with a single time moved.
  std::string without_one, shifted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // [0009] (a command with no data lines) goes; [000C] comes 50 us later.
    if (lines[i].rfind("[0009]", 0) != 0) without_one += lines[i] + "\n";
    std::string line = lines[i];
    // The new time has the same 12 characters of width, so the later columns stay in place:
    // 0.0013706400 plus 50 us is 0.0014206400. The gap printed further along the line is left as
    // it was. The --timing cases still see the move, so gaps must be worked out from the times.
    if (line.rfind("[000C]", 0) == 0) line.replace(8, 12, "0.0014206400");
    shifted += line + "\n";
  }
  WriteFile(scratch / "without_one.txt", without_one);
  WriteFile(scratch / "shifted.txt", shifted);
  WriteFile(scratch / "damaged.txt", "[0000]  0.0000110000     +11.000us  83  Command\nbogus\n");
  // Common number parsers accept the first two words, and the third is beyond the range of a
  // double. Any of them let through as a time would spoil the gap arithmetic, so each gets its own
  // file and has to be refused by name.
  for (const char* time : {"nan", "inf", "1e999"}) {
    WriteFile(scratch / (std::string(time) + ".txt"),
              std::string("[0000]  ") + time + "     +11.000us  83  Command( 0x03 )\n");
  }
  // Valid JSON, but without the fields an operation needs, which sets it apart from the broken
  // file below.
  WriteFile(scratch / "operations.jsonl", "{\"label\": \"0000\"}\n");
  // A folder, an endless device and a line past the captures' limit used to be read as the
  // end of the file (the folder "the same", status 0) or without bound.
  fs::create_directories(scratch / "folder.txt");
  // The device never ends and never sends a newline, so the run can finish only if the reader
  // stops at its limit on line length.
  fs::create_symlink("/dev/zero", scratch / "zeros.txt");
  // 8 << 20 is 8388608 bytes, which is 8 MiB. The zeros alone pass that by one, and the label in
  // front adds 8 more.
  WriteFile(scratch / "long_line.txt", "[0000]  " + std::string((8 << 20) + 1, '0') + "\n");
  WriteFile(
      scratch / "broken.json",
      "{\"label\":\"0000\",\"time\":0,\"bytes\":\"83\",\"text\":\"x\",\"values\":[]}\n{\"la\n");
  // Well-formed JSON Lines of another kind: entries of the radio trace instead of operations. They
  // are refused with status 2, while damaged or unreadable input gives 3.
  ASSERT_EQ(
      Korvel({"decode", Sample(), "--trace", "--json", "-o", (scratch / "trace.jsonl").string()})
          .status,
      0);

  // The --timing cases rest on one move of 50 us, which changes two gaps. The gap before [000C]
  // grows from 30.4 to 80.4 us, and the one before [000D] falls from 30.6 to -19.4 us. A tolerance
  // of 60us covers both changes, while 50% of a gap near 30 us does not.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string second;
    int status;
    // Looked for in standard output when the status is 1 and in standard error when it is higher.
    // With status 0 the output must be empty and this is not used.
    std::string shows;
  } cases[] = {
      {"a missing operation is one hunk", {}, "without_one.txt", 1, "@@ -7,7 +7,6 @@\n"},
      {"times are ignored by default", {}, "shifted.txt", 0, ""},
      {"--timing sees the moved operation and the next",
       {"--timing"},
       "shifted.txt",
       1,
       "-[000C] +30.400us 01 02 Write( 0x01 /*ISO Control*/, [02] )\n"},
      {"within an absolute tolerance", {"--timing", "--tolerance", "60us"}, "shifted.txt", 0, ""},
      {"outside a relative one",
       {"--timing", "--tolerance", "50%"},
       "shifted.txt",
       1,
       "+[000D] -19.400us 09 01"},
      {"a damaged listing", {}, "damaged.txt", 3, "damaged.txt:2"},
      {"a time that is not a number", {}, "nan.txt", 3, "nan.txt:1: 'nan' is not a time"},
      {"an infinite time", {}, "inf.txt", 3, "inf.txt:1: 'inf' is not a time"},
      {"a time past a double's range", {}, "1e999.txt", 3, "1e999.txt:1: '1e999' is not a time"},
      {"JSON Lines without an operation's time",
       {},
       "operations.jsonl",
       3,
       "operations.jsonl:1: no number \"time\""},
      {"JSON Lines that are not JSON", {}, "broken.json", 3, "broken.json:2: not a JSON object"},
      {"a radio trace's JSON Lines", {}, "trace.jsonl", 2, "a line of a radio trace"},
      {"a folder named as a listing",
       {},
       "folder.txt",
       3,
       "folder.txt: cannot be read: Is a "
       "directory"},
      {"an endless device named as a listing",
       {},
       "zeros.txt",
       3,
       "zeros.txt:1: a line longer than 8 MiB (not a line of a korvel listing)"},
      {"a line longer than 8 MiB",
       {},
       "long_line.txt",
       3,
       "long_line.txt:1: a line longer than 8 MiB"},
      {"a file that is not there", {}, "missing.vcd", 3, "missing.vcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"diff", SampleListing(), (scratch / c.second).string()};
    // The options follow the two files, so they have to be accepted after the names as well.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = Korvel(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, "");
    }
    if (c.status == 1) {
      EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
    }
    if (c.status > 1) {
      EXPECT_NE(run.err.find(c.shows), std::string::npos) << run.err;
    }
  }
  // The missing operation is the only one shown removed.
  const RunResult run = Korvel({"diff", SampleListing(), (scratch / "without_one.txt").string()});
  std::size_t removed = 0;
  // Only an operation's own line begins with "-[". The "--- " line that names the first file and
  // the removed explanation lines start differently and are not counted.
  for (const std::string& line : Lines(run.out)) removed += line.rfind("-[", 0) == 0 ? 1 : 0;
  EXPECT_EQ(removed, 1u) << run.out;
}

// The summary on standard error says in words how many operations differ, and on which side.
TEST(Diff, SummaryCountsTheOperationsThatDiffer) {
  const Scratch scratch;
  std::string without_one, changed, with_two_more;
  for (const std::string& line : Lines(ReadFile(SampleListing()))) {
    // [0009] (a command with no data lines) goes, or becomes another command, or comes thrice.
    const bool command = line.rfind("[0009]", 0) == 0;
    if (!command) without_one += line + "\n";
    // Works on a copy, because the unchanged line is still needed for the third file. The replaced
    // word has the same length, so the columns keep their places.
    changed +=
        (command ? std::string(line).replace(line.find("Command"), 7, "Kommand") : line) + "\n";
    with_two_more += line + "\n";
    // Together with the line just added this makes three equal operations in a row, so this
    // listing has 26 + 2 = 28.
    if (command) with_two_more += line + "\n" + line + "\n";
  }
  WriteFile(scratch / "without_one.txt", without_one);
  WriteFile(scratch / "changed.txt", changed);
  WriteFile(scratch / "with_two_more.txt", with_two_more);
  const std::string sample = SampleListing();
  const std::string none = (scratch / "without_one.txt").string();
  const std::string other = (scratch / "changed.txt").string();
  const std::string more = (scratch / "with_two_more.txt").string();
  // The count is always told from the side that has the operations the other lacks, so swapping a
  // shorter file with a longer one leaves the sentence as it is. In the last case the single
  // "Kommand" has no twin among three "Command" lines, which gives 1 on one side and 3 on the
  // other.
  const struct {
    const char* name;
    std::string first, second;
    std::string summary;  // after "korvel: FIRST and SECOND differ in 1 place: "
  } cases[] = {
      {"one operation changed", sample, other, "1 of 26 operations differs\n"},
      {"one operation missing from the second", sample, none,
       "1 of " + sample + "'s 26 operations is not in " + none + "\n"},
      {"one operation missing from the first", none, sample,
       "1 of " + sample + "'s 26 operations is not in " + none + "\n"},
      {"two operations more in the second", sample, more,
       "2 of " + more + "'s 28 operations are not in " + sample + "\n"},
      {"one changed among two more", other, more,
       "1 of " + other + "'s 26 operations is not in " + more + ", and 3 of " + more +
           "'s 28 are not in " + other + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The summary is a note that -q would silence.
    const RunResult run = Korvel({"diff", c.first, c.second}, Notes::TOLD);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string head = "korvel: " + c.first + " and " + c.second + " differ in 1 place: ";
    const std::size_t at = run.err.find(head);
    ASSERT_NE(at, std::string::npos) << run.err;
    // Takes everything after the opening words up to the end, so the summary must also be the last
    // thing written.
    EXPECT_EQ(run.err.substr(at + head.size()), c.summary) << run.err;
  }
}

// Two long listings far apart: 10,000 operations against the 2,001 of them a second file kept.
// Every operation the second kept is aligned with its twin, however many edits lie between.
TEST(Diff, LongListingsFarApartAreAlignedOperationByOperation) {
  const Scratch scratch;
  std::string all, kept;
  for (int i = 0; i < 10000; ++i) {
    // Large enough for the longest line: the labels stop at 270F, four digits, and the times at
    // 9.9990000000. The number at the end makes each operation's text unique, so each has at most
    // one possible twin.
    char line[96];
    std::snprintf(line, sizeof line, "[%04X]  %.10f     +1.000ms  8F  Command( 0x0F ) %d\n", i,
                  i * 0.001, i);
    all += line;
    // Every fifth operation from 0 to 9995 is 2,000, and the very last one makes 2,001. Keeping
    // the last gives the two files a common end as well as a common start.
    if (i % 5 == 0 || i == 9999) kept += line;
  }
  WriteFile(scratch / "all.txt", all);
  WriteFile(scratch / "kept.txt", kept);
  const RunResult run =
      Korvel({"diff", (scratch / "all.txt").string(), (scratch / "kept.txt").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  std::size_t removed = 0, added = 0;
  for (const std::string& line : Lines(run.out)) {
    removed += line.rfind("-[", 0) == 0 ? 1 : 0;
    added += line.rfind("+[", 0) == 0 ? 1 : 0;
  }
  // 10,000 - 2,001 = 7,999. A search that gave up early and replaced whole blocks would show kept
  // operations as both removed and added, and so miss this number and the 0 below.
  EXPECT_EQ(removed, 7999u);
  EXPECT_EQ(added, 0u);
}

}  // namespace

namespace {

// The names of every option a help text lists ("-h", "--help", "--bits"), in its order.
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(help)) {
    // Takes only lines indented by exactly two blanks before a dash, so wrapped descriptions and
    // headings are passed over.
    if (line.rfind("  -", 0) != 0) continue;
    // The names run from column 2 to the next blank and are parted by commas: "  -h,--help  Print"
    // gives "-h" and "--help".
    std::istringstream names_of_line(line.substr(2, line.find(' ', 2) - 2));
    for (std::string name; std::getline(names_of_line, name, ',');) names.push_back(name);
  }
  return names;
}

// The commands the program's help lists under "Subcommands:".
std::vector<std::string> HelpCommands(const std::string& help) {
  std::vector<std::string> names;
  bool listed = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Subcommands:") listed = true;
    // Names are indented by exactly two blanks; a third blank marks a continued description. The
    // length is tested first so that index 2 exists.
    if (listed && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// Sorting comes first because std::unique removes only neighbours that are equal. Lists treated
// this way compare as sets, whatever their order or repeats.
std::vector<std::string> Sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// What bash offers after the words typed so far and the word begun (`cur`), with the script
// loaded as bash-completion loads it.
std::vector<std::string> BashOffers(const std::string& script_path,
                                    const std::vector<std::string>& words, const std::string& cur) {
  // Rebuilds what bash hands a completion function. For the words {"help"} and the beginning "re",
  // COMP_WORDS is (korvel help 're') and COMP_CWORD is 2, the index of the word being typed, as
  // the program's name takes index 0. The words go in unquoted, so they must be plain ones without
  // blanks.
  std::string array = "korvel";
  for (const std::string& word : words) array += " " + word;
  const std::string program = "source " + script_path + "; COMP_WORDS=(" + array + " '" + cur +
                              "'); COMP_CWORD=" + std::to_string(words.size() + 1) +
                              "; _korvel; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const Scratch scratch;
  WriteFile(scratch / "offers.sh", program);
  // The two options keep the user's own startup files from changing the result. Standard error
  // goes into the same file, so a complaint from bash turns up as an offer and fails the
  // comparison.
  const std::string command = "bash --norc --noprofile " + (scratch / "offers.sh").string() +
                              " > " + (scratch / "out").string() + " 2>&1";
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> offers;
  for (const std::string& line : Lines(ReadFile(scratch / "out"))) {
    // With no offers at all, printf still prints one empty line, which must not count as an offer.
    if (!line.empty()) offers.push_back(line);
  }
  return Sorted(offers);
}

}  // namespace

// Each shell's completions, written from the program's own tables, offer every command the help
// lists and, for each command, every option its help lists, with the program's own options.
TEST(Completions, OfferEveryCommandAndEveryOptionOfACommand) {
  const RunResult program_help = Korvel({"--help"});
  ASSERT_EQ(program_help.status, 0);
  const std::vector<std::string> commands = HelpCommands(program_help.out);
  const std::vector<std::string> program_options = HelpOptions(program_help.out);
  // Lower bounds, so that a changed help layout which the two parsers no longer understand fails
  // here. Otherwise the loops below would run over nothing and pass.
  ASSERT_GE(commands.size(), 9u) << program_help.out;
  ASSERT_GE(program_options.size(), 6u) << program_help.out;
  // The command that writes them is the build's own: the help does not list it.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "completions"), 0);

  const Scratch scratch;
  std::map<std::string, std::string> scripts;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const RunResult run = Korvel({"completions", shell});
    EXPECT_EQ(run.status, 0) << run.err;
    scripts[shell] = run.out;
  }
  // An unknown shell has to be refused; which status it gives is left open.
  EXPECT_NE(Korvel({"completions", "tcsh"}).status, 0);
  WriteFile(scratch / "korvel.bash", scripts["bash"]);
  const std::string bash_script = (scratch / "korvel.bash").string();

  // Before a command: the commands, and the program's own options.
  EXPECT_EQ(BashOffers(bash_script, {}, ""), Sorted(commands));
  EXPECT_EQ(BashOffers(bash_script, {}, "-"), Sorted(program_options));
  // After "help" a command's name is expected, and only one begins with "re", so this checks both
  // the place and the narrowing by the part typed.
  EXPECT_EQ(BashOffers(bash_script, {"help"}, "re"), std::vector<std::string>{"registers"});
  for (const std::string& zsh_command : commands) {
    EXPECT_NE(scripts["zsh"].find("    '" + zsh_command + ":"), std::string::npos) << zsh_command;
    // The blank after the name keeps a command from being found merely as the beginning of a
    // longer one.
    EXPECT_NE(scripts["fish"].find("__fish_use_subcommand -a " + zsh_command + " "),
              std::string::npos)
        << zsh_command;
  }

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const RunResult help = Korvel({command, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<std::string> options = HelpOptions(help.out);
    ASSERT_FALSE(options.empty()) << help.out;
    // An option such as --help may stand in both lists. Sorted() removes the repeat for bash, and
    // the loops for zsh and fish just check it twice.
    std::vector<std::string> offered = options;
    offered.insert(offered.end(), program_options.begin(), program_options.end());

    // bash, run: the command's options and the program's, and nothing else.
    EXPECT_EQ(BashOffers(bash_script, {command}, "-"), Sorted(offered));
    // A program option in front and a file name behind must not hide which command is being
    // completed.
    EXPECT_EQ(BashOffers(bash_script, {"-q", command, "x"}, "-"), Sorted(offered));

    // zsh: the command's branch of the script names each option in an _arguments spec.
    const std::string& zsh = scripts["zsh"];
    // The line break and the indentation tie the match to the start of a branch, so the name
    // inside another command's text does not count.
    const std::size_t branch = zsh.find("\n        " + command + ") _arguments");
    ASSERT_NE(branch, std::string::npos);
    // The match begins at the line break, so the line itself starts one further on and ends before
    // the next break. With breaks at 100 and 180 this takes 79 characters from 101. All of a
    // command's options must stand on this one line.
    const std::string zsh_line = zsh.substr(branch + 1, zsh.find('\n', branch + 1) - branch - 1);
    for (const std::string& option : offered) {
      // The quote before and the bracket after mark the full name, so --to is not found inside
      // --tolerance.
      EXPECT_NE(zsh_line.find(" '" + option + "["), std::string::npos) << "zsh " << option;
    }

    // fish: each option on a line of its own, for this command or for every command.
    const std::string& fish = scripts["fish"];
    for (const std::string& option : offered) {
      // fish takes names without dashes: "--json" becomes " -l json" and "-q" becomes " -s q".
      const std::string flag =
          option.rfind("--", 0) == 0 ? " -l " + option.substr(2) : " -s " + option.substr(1);
      bool found = false;
      for (const std::string& line : Lines(fish)) {
        // A line counts when its condition names this command, the closing quote ending the name,
        // or when it has no condition and so holds everywhere.
        const bool for_it =
            line.find("-n '__fish_seen_subcommand_from " + command + "'") != std::string::npos ||
            line.find(" -n ") == std::string::npos;
        // The blank added to the line lets a flag at its very end match, and the one after the
        // flag keeps " -l to" from matching " -l tolerance".
        found = found || (for_it && (line + " ").find(flag + " ") != std::string::npos);
      }
      EXPECT_TRUE(found) << "fish " << option;
    }
  }
}
