// The filters on what the commands write (--register, --op, --from, --to, --fifo): parsed once,
// then asked operation by operation over the facts the plug-in declares for each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "records/operations.h"
#include "sdk/results.h"
#include "sdk/types.h"

namespace CLI {
class App;
}  // namespace CLI

struct FilterOptions {
  std::vector<std::string> registers;  // numbers or names; any of them
  std::vector<std::string> kinds;      // command, read, write; any of them
  std::string from, to;                // times from the trigger, empty for none
  bool fifo = false;

  bool AnyGiven() const;
  // Whether any filter other than --register was given.
  bool AnyBesidesRegisters() const {
    return !kinds.empty() || !from.empty() || !to.empty() || fifo;
  }
};

// The filters' options, under the heading `group` of the command's help.
void AddFilterOptions(CLI::App& command, FilterOptions& options,
                      const std::string& group = "Filters (which operations are written)");

// Seconds from the trigger: a number with an optional unit, "1.5ms", "20us", "2e-3", "-1s".
// Throws ProgramError with EXIT_USAGE naming `option` when it is not one.
double ParseSeconds(const std::string& option, const std::string& text);

// A capture's time base, to place samples on the listing's time axis.
struct Timebase {
  U64 trigger_sample = 0;
  U32 sample_rate = 0;

  double Seconds(U64 sample) const;
  // The last sample at or before `seconds` (the first sample for a time before it).
  U64 SampleAt(double seconds) const;
};

// Checks the filters before the capture is read, so that a mistyped option is refused at once
// rather than after minutes of reading: the times, the window's order, and each register named,
// looked up in the register table of an analyzer of `plugin`'s own, set up over no capture.
// Throws ProgramError with EXIT_USAGE as OperationFilter does.
void CheckFilterOptions(const PluginLibrary& plugin, const FilterOptions& options);

class OperationFilter {
 public:
  // Register names are looked up among the analyzer's registers (ReadRegisterState). Throws
  // ProgramError with EXIT_USAGE for a register that the analyzer does not name, a window whose
  // end comes before its start, and the like.
  OperationFilter(const FilterOptions& options, AnalyzerResults& results, const Timebase& time);

  bool Keeps(const DecodedOperation& operation) const;
  // Whether --register leaves this register in view (true when it was not given).
  bool ShowsRegister(U32 address) const;
  // A note when the window lies wholly outside the capture, which ends at `end_sample` (the
  // listing is then empty, and the user should know it is the window's doing); else empty.
  std::string WindowOutsideCapture(U64 end_sample) const;

 private:
  std::vector<U32> registers;
  std::vector<OperationKind> kinds;
  std::optional<double> from, to;
  std::string from_text, to_text;
  bool fifo = false;
  Timebase time;
};

// Has every export of `results` consult `filter` while it lives; every export option asks, so
// the listing and the plug-in's other exports are filtered alike.
class ScopedExportFilter {
 public:
  ScopedExportFilter(AnalyzerResults& results, const OperationFilter& filter);
  ~ScopedExportFilter();
  ScopedExportFilter(const ScopedExportFilter&) = delete;
  ScopedExportFilter& operator=(const ScopedExportFilter&) = delete;

 private:
  AnalyzerResults& results;
};
