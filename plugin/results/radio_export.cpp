// The exports made from the listing's decoding walk: the radio trace (text or JSON Lines) and
// the JSON Lines of the operations. None decodes on its own: each listens to the walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "radio/radio_tracer.h"
#include "radio/trace_format.h"
#include "radio/trace_pcapng.h"
#include "radio/trace_selection.h"
#include "results/export_file.h"
#include "results/korvel_analyzer_results.h"
#include "results/radio_operations.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/command_names.h"
#include "trf7970a/register_map.h"
#include "trf7970a/register_names.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;
using Json = nlohmann::ordered_json;

// The trace is written in pieces of about this size.
constexpr std::size_t WRITE_CHUNK = 64 * 1024;

double Seconds(U64 sample, U64 from_sample, U32 sample_rate) {
  if (sample_rate == 0) return 0.0;
  const double distance = sample >= from_sample ? static_cast<double>(sample - from_sample)
                                                : -static_cast<double>(from_sample - sample);
  return distance / sample_rate;
}

Json Named(U32 number, const char* name) {
  Json named;
  named["number"] = number;
  named["name"] = name;
  return named;
}

const char* OperationName(const TransactionDecoder::Status& status) {
  if (status.is_command) return "Command";
  if (status.is_read) return status.is_continuous ? "ReadCont" : "Read";
  return status.is_continuous ? "WriteCont" : "Write";
}

// One JSON object per operation, as the listing shows it: its label, times, bytes, what it is,
// and each data byte with the register it went to and that register's fields.
class OperationsJsonLines : public ListingObserver {
 public:
  OperationsJsonLines(U64 trigger_sample, U32 sample_rate)
      : trigger_sample(trigger_sample), sample_rate(sample_rate) {}

  void OperationBegun(const ListingOperationStart& start,
                      const TransactionDecoder& decoder) override {
    const TransactionDecoder::Status& status = decoder.GetStatus();
    std::string bytes = decoder.GetDataText();
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    line = Json::object();
    line["label"] = RadioLabel(start.label);
    line["transaction"] = start.transaction;
    line["time"] = Seconds(start.first_sample, trigger_sample, sample_rate);
    line["elapsed"] = Seconds(start.first_sample, start.previous_row_sample, sample_rate);
    line["bytes"] = bytes;
    line["operation"] = OperationName(status);
    const U32 code = status.mosi_value & CODE_MASK;
    if (status.is_command) {
      line["command"] = Named(code, code <= LAST_NAMED_COMMAND ? COMMAND_NAMES[code] : "??");
    } else {
      line["register"] = Named(code, REGISTER_NAMES[code]);
    }
    line["text"] = decoder.GetOperationText();
    line["values"] = Json::array();
    first_frame = status.current_frame;
    last_frame = status.current_frame;
    open = true;
  }

  void DataByte(TransactionDecoder::DecodeResult result,
                const TransactionDecoder& decoder) override {
    const TransactionDecoder::Status& status = decoder.GetStatus();
    const U32 value =
        result == TransactionDecoder::DECODE_READ_DATA ? status.miso_value : status.mosi_value;
    Json byte;
    byte["register"] = Named(status.data_register, REGISTER_NAMES[status.data_register]);
    byte["value"] = value;
    byte["fields"] = RegisterValueFieldTexts(status.data_register, value);
    line["values"].push_back(std::move(byte));
    last_frame = status.current_frame;
  }

  void OperationEnded(bool cut_short) override {
    if (!open) return;
    open = false;
    Json frames;
    frames["first"] = first_frame;
    frames["last"] = last_frame;
    line["frames"] = std::move(frames);
    line["cut_short"] = cut_short;
    // Names come from our tables; a byte that is not UTF-8 would still not stop the export.
    last_line_start = output.size();
    output += line.dump(-1, ' ', false, Json::error_handler_t::replace);
    output += '\n';
  }

  // Takes back the line of the operation that ended last (one the host's filter leaves out).
  void DropLastLine() { output.resize(last_line_start); }

  // The lines of the operations ended since the last call.
  std::string output;

 private:
  U64 trigger_sample;
  U32 sample_rate;
  Json line;
  U64 first_frame = 0;
  U64 last_frame = 0;
  bool open = false;
  std::size_t last_line_start = 0;
};

}  // namespace

void KorvelAnalyzerResults::ExportRadioTrace(const char* file, bool json_lines) {
  const ExportFile export_file(file);
  if (!export_file.IsOpen()) return;
  // The trace is made from the operations of the listing, which needs both data lines; without
  // them the file stays empty (korvel refuses before it asks).
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;

  // A cancelled trace is not written at all: its last frames would be missing unseen.
  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries = TraceListing();
  if (!entries) return;
  const U64 frame_count = GetNumFrames();

  const KorvelRadio::TraceTimebase timebase{analyzer->GetTriggerSample(),
                                            analyzer->GetSampleRate()};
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
  UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}

std::optional<std::vector<KorvelRadio::TraceEntry>> KorvelAnalyzerResults::TraceListing() {
  KorvelRadio::RadioTracer tracer;
  // The chip model sees every operation, or its state would not be the chip's; the filter
  // only chooses what is written.
  std::vector<KorvelRadio::SampleSpan> chosen;
  bool all_chosen = true;
  const U64 frame_count = GetNumFrames();
  const bool walked = WalkListing(
      nullptr,
      [&](const WalkedOperation& operation) {
        tracer.Feed(RadioOperation(operation.facts, operation.label));
        if (ShouldExportOperation(operation)) {
          chosen.push_back({operation.facts.first_sample, operation.facts.last_sample});
        } else {
          all_chosen = false;
        }
        return true;
      },
      [&](std::string& output, U64 next_frame) {
        output.clear();
        return !UpdateExportProgressAndCheckForCancel(next_frame, frame_count);
      },
      false);
  if (!walked) return std::nullopt;
  tracer.Finish();
  if (all_chosen) return tracer.TakeEntries();
  return KorvelRadio::SelectEntries(tracer.Entries(), chosen);
}

void KorvelAnalyzerResults::ExportRadioTracePcapng(const char* file) {
  const ExportFile export_file(file);
  if (!export_file.IsOpen()) return;
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;

  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries = TraceListing();
  if (!entries) return;
  const KorvelRadio::TraceTimebase timebase{analyzer->GetTriggerSample(),
                                            analyzer->GetSampleRate()};
  // The timestamps' resolution depends on every entry, so the file is made whole, then written
  // in pieces the host's file helper takes.
  const std::vector<std::uint8_t> bytes = KorvelRadio::FormatPcapng(*entries, timebase);
  for (std::size_t done = 0; done < bytes.size(); done += WRITE_CHUNK) {
    const std::size_t size = std::min(WRITE_CHUNK, bytes.size() - done);
    AnalyzerHelpers::AppendToFile(bytes.data() + done, static_cast<U32>(size), export_file.Get());
  }
  const U64 frame_count = GetNumFrames();
  UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}

void KorvelAnalyzerResults::ExportOperationsJsonLines(const char* file) {
  const ExportFile export_file(file);
  if (!export_file.IsOpen()) return;
  // The operations are those of the listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;

  OperationsJsonLines lines(analyzer->GetTriggerSample(), analyzer->GetSampleRate());
  const U64 frame_count = GetNumFrames();
  const bool walked = WalkListing(
      &lines,
      [&](const WalkedOperation& operation) {
        if (ShouldExportOperation(operation)) return true;
        lines.DropLastLine();
        return false;
      },
      [&](std::string& output, U64 next_frame) {
        output.clear();
        if (UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
        AppendOutput(lines.output, export_file.Get());
        return true;
      },
      false);
  if (walked) UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}
