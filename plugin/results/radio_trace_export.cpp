// The radio trace export, as a fixed-width text table or as JSON Lines: the trace of the
// listing's operations (radio_trace.h), written in pieces.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "radio/trace_format.h"
#include "results/export_file.h"
#include "results/exports.h"
#include "results/radio_trace.h"
#include "settings/korvel_analyzer_settings.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;

// The trace is written in pieces of about this size.
constexpr std::size_t WRITE_CHUNK = 64 * 1024;

void ExportRadioTrace(const ExportRequest& request, bool json_lines) {
  const ExportFile export_file(request.file);
  if (!export_file.IsOpen()) return;
  // The trace is made from the operations of the listing, which needs both data lines; without
  // them the file stays empty (korvel refuses before it asks).
  if (request.settings.mosi_line == NO_CHANNEL || request.settings.miso_line == NO_CHANNEL) {
    return;
  }

  // A cancelled trace is not written at all: its last frames would be missing unseen.
  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries =
      TraceListing(request.results, request.timebase);
  if (!entries) return;
  const U64 frame_count = request.results.GetNumFrames();

  const KorvelRadio::TraceTimebase timebase{request.timebase.trigger_sample,
                                            request.timebase.sample_rate};
  std::string output;
  std::uint64_t previous_frame_sample = timebase.trigger_sample;
  if (!json_lines) KorvelRadio::AppendTextHeader(output);
  for (const KorvelRadio::TraceEntry& entry : *entries) {
    if (json_lines) {
      KorvelRadio::AppendJsonLine(entry, timebase, output);
    } else {
      KorvelRadio::AppendTextLine(entry, timebase, previous_frame_sample, output);
    }
    if (output.size() >= WRITE_CHUNK) AppendOutput(output, export_file.Get());
  }
  AppendOutput(output, export_file.Get());
  request.results.UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}

}  // namespace

void ExportRadioTraceText(const ExportRequest& request) { ExportRadioTrace(request, false); }

void ExportRadioTraceJsonLines(const ExportRequest& request) { ExportRadioTrace(request, true); }
