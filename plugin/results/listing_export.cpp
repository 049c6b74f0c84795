// The transaction listing: a fixed-width line per TRF7970A operation and one per data byte,
// written into the export file as the listing's walk goes.
#include <cstddef>
#include <string>
#include <string_view>

#include "listing_time/listing_time.h"
#include "results/export_file.h"
#include "results/exports.h"
#include "results/listing_text.h"
#include "results/operation_record.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;

// Listing columns, counted from 1: the elapsed time ends at ELAPSED_END_COLUMN, the data starts
// right after it, and the explanation (or an annotation's asterisk) follows the blanks that fill
// the line up to EXPLANATION_FILL_COLUMN, one blank further on.
constexpr std::size_t ELAPSED_END_COLUMN = 36;
constexpr std::size_t EXPLANATION_FILL_COLUMN = 65;
constexpr const char* ANNOTATION_MARK = " * ";
// The blanks between the elapsed time and the data.
constexpr std::string_view ELAPSED_GAP = "  ";

void PadTo(std::string& line, std::size_t line_start, std::size_t length) {
  const std::size_t current = line.size() - line_start;
  if (current < length) {
    line.append(length - current, ' ');
  }
}

// The listing text, handed to the export file at every step of the walk.
class ListingFile final : public ListingText {
 public:
  ListingFile(AnalyzerResults& results, const ListingTimebase& timebase, void* file)
      : ListingText(results, timebase), file(file), frame_count(results.GetNumFrames()) {}

  bool StepDone(U64 next_frame) override {
    if (results.UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
    AppendOutput(output, file);
    return true;
  }

  // The frame count when the export began, the total its progress is reported against.
  U64 FrameCount() const { return frame_count; }

 private:
  void* file;
  U64 frame_count;
};

}  // namespace

void ListingText::OperationBegun(const ListingOperationStart& start,
                                 const TransactionDecoder& decoder) {
  char time_text[KorvelListingTime::TIME_TEXT_SIZE];
  char elapsed_text[KorvelListingTime::TIME_TEXT_SIZE];
  KorvelListingTime::WriteTime(start.first_sample, timebase.trigger_sample, timebase.sample_rate,
                               time_text, sizeof time_text);
  const int elapsed_length =
      KorvelListingTime::WriteElapsed(start.previous_row_sample, start.first_sample,
                                      timebase.sample_rate, elapsed_text, sizeof elapsed_text);

  operation_start = output.size();
  output += start.label;
  output += ' ';
  output += time_text;
  output += ' ';
  const std::size_t elapsed_size = static_cast<std::size_t>(elapsed_length) + ELAPSED_GAP.size();
  if (elapsed_size < ELAPSED_END_COLUMN) {
    PadTo(output, operation_start, ELAPSED_END_COLUMN - elapsed_size);
  }
  output += elapsed_text;
  output += ELAPSED_GAP;
  output += decoder.GetDataText();
  PadTo(output, operation_start, EXPLANATION_FILL_COLUMN);
  output += ' ';
  output += decoder.GetOperationText();
  output += '\n';
}

void ListingText::DataByte(TransactionDecoder::DecodeResult result,
                           const TransactionDecoder& decoder) {
  const bool read = result == TransactionDecoder::DECODE_READ_DATA;
  output.append(EXPLANATION_FILL_COLUMN, ' ');
  output += ANNOTATION_MARK;
  output += read ? decoder.GetMisoText() : decoder.GetMosiText();
  output += '\n';
}

bool ListingText::OperationEnded(const WalkedOperation& operation) {
  if (ShouldExportOperation(results, operation)) return true;
  // Left out: its lines go, and the next line's elapsed time counts from the last kept.
  output.resize(operation_start);
  return false;
}

void ExportTransactionListing(const ExportRequest& request) {
  const ExportFile export_file(request.file);
  if (!export_file.IsOpen()) {
    return;  // the host holds the error; the export is not reported as complete
  }
  ListingFile listing(request.results, request.timebase, export_file.Get());
  if (ListingWalk(request.results, request.timebase).Run(listing)) {
    request.results.UpdateExportProgressAndCheckForCancel(listing.FrameCount(),
                                                          listing.FrameCount());
  }
}
