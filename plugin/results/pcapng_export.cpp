// The radio trace for Wireshark: the trace of the listing's operations (radio_trace.h) as one
// pcapng file.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "radio/trace_format.h"
#include "radio/trace_pcapng.h"
#include "results/export_file.h"
#include "results/exports.h"
#include "results/radio_trace.h"
#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"

namespace {

// The file is handed to the host in pieces of this size.
constexpr std::size_t WRITE_CHUNK = 64 * 1024;

}  // namespace

void ExportRadioTracePcapng(const ExportRequest& request) {
  const KorvelExportFile::ExportFile export_file(request.file);
  if (!export_file.IsOpen()) return;
  if (request.settings.mosi_line == NO_CHANNEL || request.settings.miso_line == NO_CHANNEL) {
    return;
  }

  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries =
      TraceListing(request.results, request.timebase);
  if (!entries) return;
  const KorvelRadio::TraceTimebase timebase{request.timebase.trigger_sample,
                                            request.timebase.sample_rate};
  // The timestamps' resolution depends on every entry, so the file is made whole, then written
  // in pieces the host's file helper takes.
  const std::vector<std::uint8_t> bytes = KorvelRadio::FormatPcapng(*entries, timebase);
  for (std::size_t done = 0; done < bytes.size(); done += WRITE_CHUNK) {
    const std::size_t size = std::min(WRITE_CHUNK, bytes.size() - done);
    AnalyzerHelpers::AppendToFile(bytes.data() + done, static_cast<U32>(size), export_file.Get());
  }
  const U64 frame_count = request.results.GetNumFrames();
  request.results.UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}
