// korvel registers: what every register went through, access by access, in the plug-in's own
// words; or, with --at, what the chip's registers held at one moment.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "analysis/session.h"
#include "cli/operation_filter.h"
#include "cli/shared_options.h"
#include "cli/text_output.h"
#include "commands/command.h"
#include "output/output_file.h"
#include "program_error.h"
#include "records/operations.h"

namespace {

// Filled in while the command line is parsed and read by RunRegisters. The text of at selects the
// mode: empty gives the history, "end" the last state, and anything else is parsed as a time.
struct RegistersOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  FilterOptions filters;
  std::string at;      // a time: the state of every register then; empty: the history
  std::string output;  // empty or "-": standard output
};

constexpr std::size_t NAME_WIDTH = 47;
constexpr std::size_t VALUE_WIDTH = 8;
constexpr std::size_t SOURCE_WIDTH = 15;

// Writes at least two digits and more where the value needs them: 5 gives "0x05", or "05" without
// the prefix, and 0x1A3 gives "0x1A3". The longest result is 18 characters, which fits the buffer.
std::string Hex(U64 value, bool prefix = true) {
  char text[24];
  std::snprintf(text, sizeof text, prefix ? "0x%02llX" : "%02llX",
                static_cast<unsigned long long>(value));
  return text;
}

// Fills up with spaces on the right. A text already at or over the width comes back whole, so a
// long title pushes the later columns to the right instead of being cut.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string TimeText(const Timebase& time, U64 sample) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10f", time.Seconds(sample));
  return text;
}

// For a text of spaces only, or an empty one, find_last_not_of returns npos. Adding 1 wraps that
// to 0, so erase clears the whole text.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// One access of one register: the bytes an operation moved through it, and their texts.
struct Access {
  std::string time;
  std::string label;
  OperationKind kind;
  // Runs parallel to fields: History appends one entry to both for every byte, with an empty text
  // where the operation has none.
  std::vector<U64> values;
  std::vector<std::string> fields;
};

// A single byte is shown as "0x1F", several as a list such as "[1F 00]". The empty field texts are
// skipped, so no stray "; " appears, and Trimmed removes the padding left at the end when there
// are no fields.
std::string AccessRow(const Access& access) {
  std::string value;
  if (access.values.size() == 1) {
    value = Hex(access.values.front());
  } else {
    for (const U64 byte : access.values) value += (value.empty() ? "" : " ") + Hex(byte, false);
    value = "[" + value + "]";
  }
  std::string fields;
  for (const std::string& text : access.fields) {
    if (!text.empty()) fields += (fields.empty() ? "" : "; ") + text;
  }
  // The blank after "read" makes both words five characters wide, so the values line up.
  const char* kind = access.kind == OperationKind::READ ? "read " : "write";
  return Trimmed("  " + access.time + "  " + access.label + "  " + kind + "  " + Padded(value, 4) +
                 "  " + fields) +
         '\n';
}

std::string Counted(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Makes one pass over the operations and groups the accesses by register, then prints the groups.
// The map sorts them by address, while inside a group they stay in the order in which the
// operations were visited.
std::string History(AnalyzerResults& results, const OperationFilter& filter, const Timebase& time) {
  // Only the titles of these entries are used below, so the sample asked for does not affect the
  // values shown.
  const std::vector<RegisterEntry> registers = ReadRegisterState(results, 0);
  std::map<U32, std::vector<Access>> history;
  std::string transaction;
  // One at a time: only the accesses are kept, not the operations' texts.
  VisitOperations(results, OperationDetails::INCLUDED, [&](const DecodedOperation& operation) {
    // A transaction's later operations carry a blank label; the table names the transaction.
    if (operation.label.find_first_not_of("[ ]") != std::string::npos) {
      // This has to happen before the filter is asked. An operation that is filtered out may carry
      // the label that the later, kept operations of its transaction need.
      transaction = operation.label;
    }
    if (operation.kind == OperationKind::COMMAND || !filter.Keeps(operation)) return true;
    // Points at the access that the next byte may join. A push_back can move the vector's
    // elements, so the pointer is set anew right after each one.
    Access* open = nullptr;
    U32 open_register = 0;
    for (std::size_t i = 0; i < operation.registers.size(); ++i) {
      const U32 address = operation.registers[i];
      if (!filter.ShowsRegister(address)) continue;
      // Neighbouring bytes for the same register share one access. Registers 5, 5, 6 give an
      // access of two bytes for 5 and an access of one byte for 6.
      if (open == nullptr || open_register != address) {
        history[address].push_back(
            Access{TimeText(time, operation.first_sample), transaction, operation.kind, {}, {}});
        open = &history[address].back();
        open_register = address;
      }
      // The index i is shared by registers and data, so data must hold a byte for every register
      // listed. The list of field texts may be shorter.
      open->values.push_back(operation.data[i]);
      open->fields.push_back(i < operation.value_fields.size() ? operation.value_fields[i] : "");
    }
    return true;
  });

  std::string text;
  for (const auto& [address, accesses] : history) {
    std::string name;
    for (const RegisterEntry& entry : registers) {
      if (entry.address == address) name = " " + entry.title;
    }
    std::size_t writes = 0;
    for (const Access& access : accesses) {
      writes += access.kind == OperationKind::WRITE ? 1 : 0;
    }
    // Builds a heading such as "0x05 TITLE: 1 write, 2 reads", with an empty line before every
    // register but the first. A register without an entry in the table is shown by its address
    // alone.
    text += (text.empty() ? "" : "\n") + Hex(address) + name + ": " + Counted(writes, "write") +
            ", " + Counted(accesses.size() - writes, "read") + '\n';
    for (const Access& access : accesses) text += AccessRow(access);
  }
  return text;
}

// The sample selects the state. The moment is only the wording for the heading, so the caller must
// keep the two in agreement.
std::string StateAt(AnalyzerResults& results, const OperationFilter& filter, U64 sample,
                    const std::string& moment) {
  const std::vector<RegisterEntry> registers = ReadRegisterState(results, sample);
  if (registers.empty()) {
    throw ProgramError(EXIT_USAGE,
                       "the plug-in keeps no register state (it needs both data lines)");
  }
  std::string text = "registers " + moment + ", after every operation that began by then\n";
  for (const RegisterEntry& entry : registers) {
    if (!filter.ShowsRegister(entry.address)) continue;
    const std::string value = entry.known ? Hex(entry.value) : "unknown";
    text +=
        Trimmed(Hex(entry.address) + "  " + Padded(entry.title, NAME_WIDTH) +
                Padded(value, VALUE_WIDTH) + Padded(entry.source, SOURCE_WIDTH) + entry.fields) +
        '\n';
  }
  return text;
}

int RunRegisters(const CommonOptions& common, const RegistersOptions& options) {
  AnalysisSession session(common);
  CheckFilterOptions(session.Loaded().plugin, options.filters);
  const bool at_end = options.at == "end";
  // The result is dropped here. The call comes this early so that a time it refuses is refused
  // before the capture is decoded.
  if (!options.at.empty() && !at_end) ParseSeconds("--at", options.at);
  if (!options.at.empty() && options.filters.AnyBesidesRegisters()) {
    throw ProgramError(EXIT_USAGE,
                       "--at shows every register at one moment; of the filters "
                       "it takes only --register");
  }
  OutputFile output(options.output, options.capture.path);
  AnalyzerResults& results =
      session.Run(options.capture, options.settings.Request(), LiveInput::REFUSED);
  const CaptureData& capture = *session.Capture();
  if (!DataLinesAssigned(session.Settings())) {
    throw ProgramError(EXIT_USAGE, "korvel registers needs both data lines (MOSI and MISO)");
  }
  const Timebase time{capture.GetTriggerSample(), capture.GetSampleRate()};
  const OperationFilter filter(options.filters, results, time);
  std::string text;
  if (!options.at.empty()) {
    const U64 end = capture.GetEndSample();
    // A moment past the capture's end (of any size: 1e13 s is past the samples a count holds)
    // sees the state at the end, and is named so.
    const bool past_end = !at_end && ParseSeconds("--at", options.at) > time.Seconds(end);
    // The past-the-end case is settled in seconds, before any conversion to samples. At 10 MHz,
    // 1e13 s would be 1e20 samples, while a U64 ends near 1.8e19.
    const U64 sample = at_end || past_end ? end : time.SampleAt(ParseSeconds("--at", options.at));
    // An ordinary time is printed back from the chosen sample, not from the text typed, so the
    // heading names the moment whose state is really shown.
    const std::string moment = at_end
                                   ? "at the end of the capture (" + TimeText(time, sample) + " s)"
                               : past_end ? "at " + options.at + ", past the end of the capture (" +
                                                TimeText(time, sample) + " s)"
                                          : "at " + TimeText(time, sample) + " s";
    text = StateAt(results, filter, sample, moment);
  } else {
    text = History(results, filter, time);
    const std::string outside = filter.WindowOutsideCapture(capture.GetEndSample());
    if (!outside.empty()) session.Note(outside);
  }
  WriteTextFile(output, text);
  session.NotePluginReports();
  session.NotePlausibility(results);
  // Comes last, so an exception from any step above leaves the output without this call.
  output.Keep();
  return EXIT_OK;
}

class Registers : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    AddCaptureFile(command, options.capture);
    AddSettingsOptions(command, options.settings);
    AddFilterOptions(command, options.filters);
    command
        .add_option("--at", options.at,
                    "Show every register's value at TIME (seconds from the trigger, 1.5ms, "
                    "20us, ...; or end) as the chip model holds it; unknown where no operation "
                    "set it")
        ->type_name("TIME");
    command.add_option("-o,--output", options.output, "Write to FILE instead of standard output")
        ->type_name("FILE");
  }
  int Run(const CommonOptions& common) override { return RunRegisters(common, options); }

 private:
  // The option parser stores into these members by reference, so the object must stay in place
  // from AddOptions until Run has read them.
  RegistersOptions options;
};

}  // namespace

Command& RegistersCommand() {
  // Built on the first call and alive until the program ends, which keeps the returned reference
  // and the parser's references to its options valid.
  static Registers command;
  return command;
}
