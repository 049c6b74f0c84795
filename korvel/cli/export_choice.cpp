// The plug-in's export options found by their roles.
#include "cli/export_choice.h"

#include "program_error.h"

// Goes from the flags of a command line to a row of EXPORT_CHOICES, from that row to the plug-in
// option declaring the same role, and from an option back to its flags.
const ExportChoice& ChooseExport(bool trace, bool json, bool pcap) {
  for (const ExportChoice& choice : EXPORT_CHOICES) {
    if (choice.trace == trace && choice.json == json && choice.pcap == pcap) return choice;
  }
  // A combination without a row of its own, such as trace with pcap, gets the listing.
  return EXPORT_CHOICES[0];
}

const AnalyzerSettings::ExportOption& FindExportOption(const AnalyzerSettings& settings,
                                                       const ExportChoice& choice) {
  const auto& options = settings.GetExportOptions();
  if (options.empty()) throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in offers no export");
  for (const AnalyzerSettings::ExportOption& option : options) {
    if (option.role == choice.role) return option;
  }
  // Compares addresses, so `choice` must refer into the table itself, as ChooseExport's result
  // does; a copy of the listing row would miss the fallback.
  if (&choice == &EXPORT_CHOICES[0]) return options.front();
  throw ProgramError(EXIT_RUNTIME_FAILURE, std::string("the plug-in offers no export for ") +
                                               choice.flags + " (an export option with role \"" +
                                               choice.role + "\")");
}

std::string FlagsForExportOption(const AnalyzerSettings::ExportOption& option) {
  for (const ExportChoice& choice : EXPORT_CHOICES) {
    if (option.role == choice.role) return choice.flags;
  }
  return {};
}
