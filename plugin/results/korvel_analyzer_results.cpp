// The results object's own calls: the export chosen by its id, the operations that a host lists
// beside the frames, and the records by kind. Each export, and each kind of record, is a
// function in a file of its own.
#include "results/korvel_analyzer_results.h"

#include <string>
#include <vector>

#include "results/exports.h"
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

AnalyzerResults::Operation KorvelAnalyzerResults::ListedOperation(const WalkedOperation& walked) {
  std::string bytes = walked.bytes;
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  // The label without the space that separates it from the time in the listing.
  return Operation{walked.facts.first_frame,
                   walked.label.substr(0, walked.label.find_last_not_of(' ') + 1),
                   walked.text,
                   bytes,
                   walked.facts,
                   walked.values};
}

std::vector<AnalyzerResults::Operation> KorvelAnalyzerResults::GetOperations() {
  std::vector<Operation> operations;
  // The operations are those of the transaction listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return operations;
  OperationListener listener([&](const WalkedOperation& walked) {
    operations.push_back(ListedOperation(walked));
    return true;
  });
  ListingWalk(*this, Timebase(), ListingWalk::ValueTexts::INCLUDED).Run(listener);
  return operations;
}

void KorvelAnalyzerResults::VisitOperations(const std::function<bool(const Operation&)>& visit,
                                            ValueTexts values) {
  // The operations are those of the transaction listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  // One at a time: a count over a long capture keeps nothing.
  bool stopped = false;
  OperationListener listener(
      [&](const WalkedOperation& walked) {
        if (!stopped) stopped = !visit(ListedOperation(walked));
        return true;
      },
      [&stopped](U64) { return !stopped; });
  ListingWalk(*this, Timebase(),
              values == ValueTexts::INCLUDED ? ListingWalk::ValueTexts::INCLUDED
                                             : ListingWalk::ValueTexts::LEFT_OUT)
      .Run(listener);
}

std::vector<RecordKind> KorvelAnalyzerResults::GetRecordKinds() { return {RadioEntryRecordKind()}; }

void KorvelAnalyzerResults::VisitRecords(const RecordQuery& query,
                                         const std::function<bool(const Record&)>& visit) {
  if (query.kind == RADIO_ENTRY_RECORD) {
    VisitRadioEntryRecords(query, visit);
    return;
  }
}

void KorvelAnalyzerResults::VisitRadioEntryRecords(
    const RecordQuery& query, const std::function<bool(const Record&)>& visit) {
  // The trace is made from the operations of the listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  VisitRadioEntries(*this, Timebase(), query, visit);
}
