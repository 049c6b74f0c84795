// Which of the plug-in's exports `korvel decode` writes: chosen by the role the plug-in declares
// for each export option, never by its menu text.
#pragma once

#include <string>

#include "sdk/settings.h"

struct ExportChoice {
  const char* role;       // the role the plug-in declares for the export option
  bool trace;             // chosen by --trace ...
  bool json;              // ... and --json
  bool pcap;              // chosen by --pcap FILE
  const char* flags;      // how `korvel decode` asks for it, for messages and `korvel info`
  bool needs_data_lines;  // made from the operation listing, which needs MOSI and MISO
};

// clang-format off
inline constexpr ExportChoice EXPORT_CHOICES[] = {
  // role                trace  json   pcap   flags             needs data lines
  {"listing",            false, false, false, "",               false},
  {"radio-trace",        true,  false, false, "--trace",        true},
  {"radio-trace-json",   true,  true,  false, "--trace --json", true},
  {"operations-json",    false, true,  false, "--json",         true},
  {"radio-trace-pcapng", false, false, true,  "--pcap FILE",    true},
};
// clang-format on

const ExportChoice& ChooseExport(bool trace, bool json, bool pcap = false);
// The plug-in's option for `choice`; throws ProgramError when it declares none. The listing
// falls back to the first option of a plug-in that declares no roles.
const AnalyzerSettings::ExportOption& FindExportOption(const AnalyzerSettings& settings,
                                                       const ExportChoice& choice);
// The decode flags that choose an export option ("--trace"), empty for the default or none.
std::string FlagsForExportOption(const AnalyzerSettings::ExportOption& option);
