// The results object's own calls: the export chosen by its id, and the radio trace's records.
// Each export is a function in a file of its own; the other kinds of record and the dispatch by
// kind are in operation_records.cpp.
#include "results/korvel_analyzer_results.h"

#include <string>
#include <vector>

#include "results/exports.h"
#include "results/lint_records.h"
#include "results/radio_entry_records.h"
#include "settings/export_options.h"
#include "settings/korvel_analyzer_settings.h"

namespace {

struct ExportRow {
  KorvelExports::ExportId id;
  void (*write)(const ExportRequest& request);
};

// The listing needs both data lines; without one of them, the frames are listed instead.
void ExportListingOrFrameList(const ExportRequest& request) {
  if (request.settings.mosi_line == NO_CHANNEL || request.settings.miso_line == NO_CHANNEL) {
    ExportFrameList(request);
    return;
  }
  ExportTransactionListing(request);
}

// clang-format off
constexpr ExportRow EXPORTS[] = {
    // id                                     write
    {KorvelExports::LISTING,                  ExportListingOrFrameList},
    {KorvelExports::RADIO_TRACE,              ExportRadioTraceText},
    {KorvelExports::RADIO_TRACE_JSON_LINES,   ExportRadioTraceJsonLines},
    {KorvelExports::OPERATIONS_JSON_LINES,    ExportOperationsJsonLines},
    {KorvelExports::RADIO_TRACE_PCAPNG,       ExportRadioTracePcapng},
};
// clang-format on
static_assert(std::size(EXPORTS) == std::size(KorvelExports::EXPORT_OPTIONS));

}  // namespace

KorvelAnalyzerResults::KorvelAnalyzerResults(Analyzer* analyzer, KorvelAnalyzerSettings* settings)
    : settings(settings), analyzer(analyzer), bubble_decoder() {}

KorvelAnalyzerResults::~KorvelAnalyzerResults() = default;

ListingTimebase KorvelAnalyzerResults::Timebase() {
  return ListingTimebase{analyzer->GetTriggerSample(), analyzer->GetSampleRate()};
}

void KorvelAnalyzerResults::GenerateExportFile(const char* file, DisplayBase display_base,
                                               U32 export_type_user_id) {
  const ExportRequest request{*this, *settings, Timebase(), file, display_base};
  for (const ExportRow& row : EXPORTS) {
    if (row.id == export_type_user_id) {
      row.write(request);
      return;
    }
  }
  // Whatever a host asks under an id that was never declared gets the listing.
  ExportListingOrFrameList(request);
}

void KorvelAnalyzerResults::VisitLintFindingRecords(
    const std::function<bool(const Record&)>& visit) {
  // The rules read the operations of the listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  VisitLintFindings(*this, Timebase(), visit);
}

void KorvelAnalyzerResults::VisitRadioEntryRecords(
    const RecordQuery& query, const std::function<bool(const Record&)>& visit) {
  // The trace is made from the operations of the listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  VisitRadioEntries(*this, Timebase(), query, visit);
}
