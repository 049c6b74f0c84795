// What the filters mean: an operation is kept when it passes every filter given; --register and
// --op keep an operation that matches any of their values.
#include "cli/operation_filter.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/control.h"
#include "program_error.h"
#include "settings/plugin_settings.h"

namespace {

// Turns the text of the filter options into checked values and tests decoded operations against
// them. ParseWindow reads the times, ResolveRegister looks registers up in the plug-in's table,
// and OPERATION_KINDS translates the kinds. CheckFilterOptions runs times and registers through
// these helpers without a capture, and the OperationFilter constructor runs them again on the real
// results. Keeps then judges one operation, with Timebase placing its first sample on the time
// axis, and ScopedExportFilter hooks that judgement into the exports while it lives.
struct TimeUnit {
  const char* suffix;
  double seconds;
};

// ParseSeconds compares the whole rest of the text with each suffix, so "ms" is not mistaken for
// "s" and the order of rows is free. The empty suffix makes a bare number seconds.
constexpr TimeUnit TIME_UNITS[] = {
    {"", 1.0}, {"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"\u00b5s", 1e-6}, {"ns", 1e-9},
};

// The keys must cover the values that --op accepts in AddFilterOptions, because the constructor
// looks them up with at(), which throws for an unknown key.
const std::map<std::string, OperationKind> OPERATION_KINDS = {
    {"command", OperationKind::COMMAND},
    {"read", OperationKind::READ},
    {"write", OperationKind::WRITE},
};

// Names compared without case, blanks and punctuation: "irq status", "IRQ_status", "IRQStatus".
std::string NameKey(const std::string& name) {
  std::string key;
  for (const char c : name) {
    // The cast matters for bytes above 0x7F: where char is signed they would reach isalnum as
    // negative values, which is undefined.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return key;
}

// Pads to two digits and grows as needed: 5 gives 0x05, 0x1234 stays 0x1234.
std::string Hex(U32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Nothing means "not a number", and ResolveRegister then tries the text as a name.
std::optional<U32> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // Eight digits fit 32 bits in either base (0xFFFFFFFF, 99999999), so stoul cannot overflow and
  // the cast loses nothing. A bare "0x" is too short to count as hex and fails here on its x.
  if (digits.empty() || digits.size() > 8 ||
      digits.find_first_not_of(allowed) != std::string::npos) {
    return std::nullopt;
  }
  // The base is given outright, so a leading zero does not mean octal: "010" is 10.
  return static_cast<U32>(std::stoul(digits, nullptr, hex ? 16 : 10));
}

// A number is tried first and checked against the table; other text is matched as a name, which
// must settle on a single register or the option is refused.
U32 ResolveRegister(const std::string& given, const std::vector<RegisterEntry>& known) {
  const std::string option = "--register " + given;
  if (const std::optional<U32> number = ParseNumber(given)) {
    // With an empty table there is nothing to check against, so the number is taken as given.
    const bool exists =
        known.empty() || std::any_of(known.begin(), known.end(),
                                     [&](const auto& entry) { return entry.address == *number; });
    if (!exists) {
      throw ProgramError(EXIT_USAGE, option + ": the chip has no register " + Hex(*number) +
                                         " (its registers are " + Hex(known.front().address) +
                                         " to " + Hex(known.back().address) + ")");
    }
    return *number;
  }
  if (known.empty()) {
    throw ProgramError(EXIT_USAGE, option + ": the plug-in names no registers; give a number");
  }
  const std::string key = NameKey(given);
  std::vector<const RegisterEntry*> exact, partial;
  for (const RegisterEntry& entry : known) {
    // The plug-in's name, or the title that tells alike names apart.
    const std::string name = NameKey(entry.name), title = NameKey(entry.title);
    if (name == key || title == key) exact.push_back(&entry);
    // An empty key, from text that is all punctuation, would be found inside every name; the guard
    // keeps it out of the partial matches.
    if (!key.empty() &&
        (name.find(key) != std::string::npos || title.find(key) != std::string::npos)) {
      partial.push_back(&entry);
    }
  }
  // Exact matches win: "status" picks a register named "Status" even when "IRQ Status" contains
  // the key too. Partial ones count only when there is no exact one.
  const auto& matches = exact.empty() ? partial : exact;
  if (matches.size() == 1) return matches.front()->address;
  if (matches.empty()) {
    throw ProgramError(EXIT_USAGE, option + ": no register is named so (korvel registers " +
                                       "CAPTURE --at 0 lists them)");
  }
  std::string list;
  for (const RegisterEntry* entry : matches) {
    list += (list.empty() ? "" : ", ") + Hex(entry->address) + " \"" + entry->title + "\"";
  }
  throw ProgramError(EXIT_USAGE, option + " names several registers: " + list + "; give one " +
                                     "of their numbers or more of the name");
}

// An empty side is open: no limit in that direction.
struct Window {
  std::optional<double> from, to;
};

Window ParseWindow(const FilterOptions& options) {
  Window window;
  if (!options.from.empty()) window.from = ParseSeconds("--from", options.from);
  if (!options.to.empty()) window.to = ParseSeconds("--to", options.to);
  // Equal ends pass, since both are inclusive in Keeps.
  if (window.from && window.to && *window.to < *window.from) {
    throw ProgramError(EXIT_USAGE, "--from " + options.from + " --to " + options.to +
                                       ": the window ends before it begins");
  }
  return window;
}

std::string SecondsText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10f", seconds);
  return text;
}

}  // namespace

bool FilterOptions::AnyGiven() const {
  return !registers.empty() || !kinds.empty() || !from.empty() || !to.empty() || fifo;
}

void AddFilterOptions(CLI::App& command, FilterOptions& options, const std::string& group) {
  // CLI11 writes into `options` when it parses, so the struct must outlive that. Without
  // allow_extra_args(false) a vector option could also swallow the words after its value, such as
  // a file name.
  command
      .add_option("--register", options.registers,
                  "Only operations that access register REG (a number such as 0x01, or a name "
                  "such as \"ISO Control\"); may be given more than once (default: every register)")
      ->type_name("REG")
      ->allow_extra_args(false)
      ->group(group);
  command
      .add_option("--op", options.kinds,
                  "Only operations of this kind: command, read or write; may be given more "
                  "than once (default: every kind)")
      ->check(CLI::IsMember({"command", "read", "write"}))
      ->type_name("KIND")
      ->allow_extra_args(false)
      ->group(group);
  // Times are stored as typed and parsed later by ParseSeconds, so that messages can quote the
  // user's own text.
  command
      .add_option("--from", options.from,
                  "Only operations that begin at or after TIME (seconds from the trigger, "
                  "with an optional unit: 1.5ms, 20us, 2e-3) (default: the capture's start)")
      ->type_name("TIME")
      ->group(group);
  command
      .add_option("--to", options.to,
                  "Only operations that begin at or before TIME (default: the capture's end)")
      ->type_name("TIME")
      ->group(group);
  command
      .add_flag("--fifo", options.fifo,
                "Only FIFO traffic: operations whose data goes "
                "into or comes out of the FIFO (default: off)")
      ->group(group);
}

double ParseSeconds(const std::string& option, const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // Stops at the first character that is not part of the number: "1.5ms" gives 1.5 and leaves
  // "ms", so the result is 0.0015.
  const double number = std::strtod(start, &end);
  // Refuses text with no number at the front, and also "inf", "nan" and values too large for a
  // double.
  if (end != start && std::isfinite(number)) {
    const std::string suffix = end;
    for (const TimeUnit& unit : TIME_UNITS) {
      if (suffix == unit.suffix) return number * unit.seconds;
    }
  }
  throw ProgramError(EXIT_USAGE, option + " " + text + ": not a time; give seconds, with an " +
                                     "optional unit s, ms, us or ns (1.5ms, 20us, 2e-3)");
}

double Timebase::Seconds(U64 sample) const {
  if (sample_rate == 0) return 0.0;
  // Subtracts the smaller sample from the larger, as the unsigned difference would wrap otherwise.
  // With the trigger at 1000 and 1 MHz, sample 500 is at -0.0005 s.
  return sample >= trigger_sample ? static_cast<double>(sample - trigger_sample) / sample_rate
                                  : -static_cast<double>(trigger_sample - sample) / sample_rate;
}

// Estimates the sample by arithmetic, then corrects it against Seconds. With the trigger at 100
// and a rate of 1000 Hz, 0.5004 s comes to 600.4, hence sample 600.
U64 Timebase::SampleAt(double seconds) const {
  const double estimate = std::floor(seconds * sample_rate + static_cast<double>(trigger_sample));
  // Written as a negation so that NaN also ends here.
  if (!(estimate > 0.0)) return 0;
  // Just below 2^64 (about 1.845e19); converting a larger double to U64 would be undefined.
  if (estimate >= 1.8e19) return ~U64{0};
  U64 sample = static_cast<U64>(estimate);
  // The estimate may be off by one where the product rounds; the listing's own times decide.
  while (sample > 0 && Seconds(sample) > seconds) --sample;
  while (sample < ~U64{0} && Seconds(sample + 1) <= seconds) ++sample;
  return sample;
}

void CheckFilterOptions(const PluginLibrary& plugin, const FilterOptions& options) {
  // Called only for what it throws; the window itself is not needed here.
  ParseWindow(options);
  if (options.registers.empty()) return;
  // The register table is the plug-in's: its state at the first sample of no frames at all
  // names every register, with the data lines on their default lines so that it keeps state.
  const PluginLibrary::AnalyzerPointer analyzer = plugin.CreateAnalyzer();
  AnalyzerSettings* settings = HostControl::GetSettings(*analyzer);
  auto* analyzer2 = dynamic_cast<Analyzer2*>(analyzer.get());
  // Returning early leaves the register names unchecked here; the OperationFilter constructor
  // resolves them again.
  if (settings == nullptr || analyzer2 == nullptr) return;
  ApplySettings(*settings, SettingsRequest{}, nullptr, ChannelFallback::DEFAULT_INDICES,
                [](const std::string&) {});
  analyzer2->SetupResults();
  AnalyzerResults* results = HostControl::GetResults(*analyzer);
  if (results == nullptr) return;
  const std::vector<RegisterEntry> known = ReadRegisterState(*results, 0);
  for (const std::string& given : options.registers) ResolveRegister(given, known);
}

OperationFilter::OperationFilter(const FilterOptions& options, AnalyzerResults& results,
                                 const Timebase& time)
    : from_text(options.from), to_text(options.to), fifo(options.fifo), time(time) {
  if (!options.registers.empty()) {
    const std::vector<RegisterEntry> known = ReadRegisterState(results, 0);
    for (const std::string& given : options.registers) {
      registers.push_back(ResolveRegister(given, known));
    }
  }
  for (const std::string& kind : options.kinds) kinds.push_back(OPERATION_KINDS.at(kind));
  const Window window = ParseWindow(options);
  from = window.from;
  to = window.to;
}

std::string OperationFilter::WindowOutsideCapture(U64 end_sample) const {
  const double end = time.Seconds(end_sample);
  if (from && *from > end) {
    return "--from " + from_text + ": the capture ends at " + SecondsText(end) +
           " s; no operation begins in the window";
  }
  // Negative when the trigger comes after the first sample: with the trigger at 1000 and 1 MHz the
  // capture starts at -0.001 s, so --to -2ms gets this note.
  const double start = time.Seconds(0);
  if (to && *to < start) {
    return "--to " + to_text + ": the capture starts at " + SecondsText(start) +
           " s; no operation begins in the window";
  }
  return "";
}

bool OperationFilter::ShowsRegister(U32 address) const {
  return registers.empty() ||
         std::find(registers.begin(), registers.end(), address) != registers.end();
}

bool OperationFilter::Keeps(const DecodedOperation& operation) const {
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), operation.kind) == kinds.end()) {
    return false;
  }
  if (fifo && !operation.fifo) return false;
  if (!registers.empty()) {
    // An access cut short before its data still names the register it began at.
    const bool access = operation.kind != OperationKind::COMMAND;
    // A command's code is not compared, because it is no register address: a command with code
    // 0x01 does not pass for register 0x01 on that account.
    const bool touches = std::any_of(registers.begin(), registers.end(), [&](U32 wanted) {
      return (access && operation.code == wanted) ||
             std::find(operation.registers.begin(), operation.registers.end(), wanted) !=
                 operation.registers.end();
    });
    if (!touches) return false;
  }
  // Only the beginning counts: an operation that starts inside the window is kept even if it ends
  // after --to.
  if (from || to) {
    const double start = time.Seconds(operation.first_sample);
    if (from && start < *from) return false;
    if (to && start > *to) return false;
  }
  return true;
}

ScopedExportFilter::ScopedExportFilter(AnalyzerResults& results, const OperationFilter& filter)
    : results(results) {
  // The filter chooses among operations; whatever else an export would write stays.
  HostControl::SetExportFilter(results, [&filter](const Record& record) {
    // The kind is tested first, so FromRecord is only given operation records. The lambda holds
    // `filter` by reference, so the filter must outlive this object.
    return record.kind != "operation" || filter.Keeps(DecodedOperation::FromRecord(record));
  });
}

// Clears the filter rather than restoring an earlier one, so two of these must not overlap on the
// same results.
ScopedExportFilter::~ScopedExportFilter() { HostControl::SetExportFilter(results, nullptr); }
