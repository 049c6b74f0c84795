// The exports, one function each, and what every one of them is handed. Each lives in a file of
// its own; GenerateExportFile picks one by export id.
#pragma once

#include "results/listing_walk.h"
#include "sdk/results.h"
#include "sdk/types.h"

class KorvelAnalyzerSettings;

struct ExportRequest {
  AnalyzerResults& results;
  const KorvelAnalyzerSettings& settings;
  ListingTimebase timebase;
  const char* file;
  DisplayBase display_base;
};

// Each writes `request.file` through the host's file helpers, reports its progress and stops when
// the host cancels. A file the host cannot open is left to the host, which holds the error.

// The fixed-width listing of the operations (listing_export.cpp); needs both data lines.
void ExportTransactionListing(const ExportRequest& request);
// The comma-separated list of the frames (frame_list_export.cpp).
void ExportFrameList(const ExportRequest& request);
// One JSON object per operation of the listing (operations_json_lines.cpp).
void ExportOperationsJsonLines(const ExportRequest& request);
// The radio trace as a text table, or as JSON Lines (radio_trace_export.cpp).
void ExportRadioTraceText(const ExportRequest& request);
void ExportRadioTraceJsonLines(const ExportRequest& request);
// The radio trace for Wireshark (pcapng_export.cpp).
void ExportRadioTracePcapng(const ExportRequest& request);
