// The JSON Lines of the operations: one JSON object per operation of the listing, as the listing
// shows it (label, times, bytes, what it is) with each data byte, the register it went to and
// that register's fields. Written as the listing's walk goes.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "listing_time/listing_time.h"
#include "results/export_file.h"
#include "results/exports.h"
#include "results/listing_walk.h"
#include "results/operation_record.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/command_names.h"
#include "trf7970a/register_map.h"
#include "trf7970a/register_names.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;
using KorvelListingTime::Seconds;
using Json = nlohmann::ordered_json;

Json Named(U32 number, const char* name) {
  Json named;
  named["number"] = number;
  named["name"] = name;
  return named;
}

const char* OperationName(const KorvelRadio::SpiOperation& operation) {
  switch (operation.kind) {
    case KorvelRadio::OperationKind::REGISTER_READ:
      return operation.continuous ? "ReadCont" : "Read";
    case KorvelRadio::OperationKind::REGISTER_WRITE:
      return operation.continuous ? "WriteCont" : "Write";
    case KorvelRadio::OperationKind::DIRECT_COMMAND:
      break;
  }
  return "Command";
}

// One JSON object per operation, as the listing shows it: its label, times, bytes, what it is,
// and each data byte with the register it went to and that register's fields.
class OperationsJsonLines final : public ListingListener {
 public:
  OperationsJsonLines(AnalyzerResults& results, const ListingTimebase& timebase, void* file)
      : results(results), timebase(timebase), file(file), frame_count(results.GetNumFrames()) {}

  // Where the operation stands in the listing, which the whole operation does not say.
  void OperationBegun(const ListingOperationStart& start,
                      const TransactionDecoder& /*decoder*/) override {
    transaction = start.transaction;
    time = Seconds(start.first_sample, timebase.trigger_sample, timebase.sample_rate);
    elapsed = Seconds(start.first_sample, start.previous_row_sample, timebase.sample_rate);
  }

  // Writes the operation's line unless the host's filter leaves it out.
  bool OperationEnded(const WalkedOperation& operation) override {
    if (!ShouldExportOperation(results, operation)) return false;
    const KorvelRadio::SpiOperation& facts = operation.facts;
    std::string bytes = operation.bytes;
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    Json line;
    line["label"] = facts.label;
    line["transaction"] = transaction;
    line["time"] = time;
    line["elapsed"] = elapsed;
    line["bytes"] = bytes;
    line["operation"] = OperationName(facts);
    const U32 code = facts.code;
    if (facts.kind == KorvelRadio::OperationKind::DIRECT_COMMAND) {
      line["command"] = Named(code, code <= LAST_NAMED_COMMAND ? COMMAND_NAMES[code] : "??");
    } else {
      line["register"] = Named(code, REGISTER_NAMES[code]);
    }
    line["text"] = operation.text;
    line["values"] = Json::array();
    for (std::size_t i = 0; i < facts.words.size(); ++i) {
      const U32 address = facts.registers[i];
      const auto value = static_cast<U32>(facts.words[i]);
      Json byte;
      byte["register"] = Named(address, REGISTER_NAMES[address]);
      // The whole word: one wider than 32 bits is decoded by its low 32 bits, but kept whole.
      byte["value"] = facts.words[i];
      byte["fields"] = RegisterValueFieldTexts(address, value);
      line["values"].push_back(std::move(byte));
    }
    Json frames;
    frames["first"] = facts.first_frame;
    frames["last"] = facts.last_frame;
    line["frames"] = std::move(frames);
    line["cut_short"] = operation.ended_early;
    // Names come from our tables; a byte that is not UTF-8 would still not stop the export.
    output += line.dump(-1, ' ', false, Json::error_handler_t::replace);
    output += '\n';
    return true;
  }

  bool StepDone(U64 next_frame) override {
    if (results.UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
    AppendOutput(output, file);
    return true;
  }

  // The frame count when the export began, the total its progress is reported against.
  U64 FrameCount() const { return frame_count; }

 private:
  AnalyzerResults& results;
  ListingTimebase timebase;
  void* file;
  U64 frame_count;
  // The lines of the operations ended since the last step.
  std::string output;
  // The current operation's place in the listing.
  U32 transaction = 0;
  double time = 0.0;
  double elapsed = 0.0;
};

}  // namespace

void ExportOperationsJsonLines(const ExportRequest& request) {
  const ExportFile export_file(request.file);
  if (!export_file.IsOpen()) return;
  // The operations are those of the listing, which needs both data lines.
  if (request.settings.mosi_line == NO_CHANNEL || request.settings.miso_line == NO_CHANNEL) {
    return;
  }

  OperationsJsonLines lines(request.results, request.timebase, export_file.Get());
  if (ListingWalk(request.results, request.timebase).Run(lines)) {
    request.results.UpdateExportProgressAndCheckForCancel(lines.FrameCount(), lines.FrameCount());
  }
}
