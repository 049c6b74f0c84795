// The exports the results offer, as data: by export id, the menu text a host shows, the role a
// host that chooses exports from elsewhere than a menu goes by, and the file types of each.
#pragma once

#include "sdk/types.h"

namespace KorvelExports {

// The export ids the host hands back to GenerateExportFile.
enum ExportId : U32 {
  // The operation listing, or the frame list when a data line is not assigned.
  LISTING = 0,
  // The frames on air between reader and tag, and the events around them.
  RADIO_TRACE = 1,
  RADIO_TRACE_JSON_LINES = 2,
  // One JSON object per operation of the listing.
  OPERATIONS_JSON_LINES = 3,
  // The radio trace for Wireshark: ISO14443 frames behind their pseudo-header, the rest USER0.
  RADIO_TRACE_PCAPNG = 4,
};

struct ExportOptionRow {
  ExportId id;
  const char* text;
  const char* role;
};

struct ExportExtensionRow {
  ExportId id;
  const char* description;
  const char* extension;
};

// clang-format off
inline constexpr ExportOptionRow EXPORT_OPTIONS[] = {
  // id                      menu text                                   role
  {LISTING,                  "Export as text/csv file",                  "listing"},
  {RADIO_TRACE,              "Export NFC radio trace",                   "radio-trace"},
  {RADIO_TRACE_JSON_LINES,   "Export NFC radio trace (JSON Lines)",      "radio-trace-json"},
  {OPERATIONS_JSON_LINES,    "Export TRF7970A operations (JSON Lines)",  "operations-json"},
  {RADIO_TRACE_PCAPNG,       "Export NFC radio trace (pcapng)",          "radio-trace-pcapng"},
};

inline constexpr ExportExtensionRow EXPORT_EXTENSIONS[] = {
  // id                      description    extension
  {LISTING,                  "text",        "txt"},
  {LISTING,                  "csv",         "csv"},
  {RADIO_TRACE,              "text",        "txt"},
  {RADIO_TRACE_JSON_LINES,   "JSON Lines",  "jsonl"},
  {OPERATIONS_JSON_LINES,    "JSON Lines",  "jsonl"},
  {RADIO_TRACE_PCAPNG,       "pcapng",      "pcapng"},
};
// clang-format on

}  // namespace KorvelExports
