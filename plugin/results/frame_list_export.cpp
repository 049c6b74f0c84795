// The frame list: a comma-separated line per word frame (time, packet, MOSI and MISO words), the
// export when a data line is not assigned. Written as it goes.
#include <charconv>
#include <cstring>
#include <string>

#include "results/export_file.h"
#include "results/exports.h"
#include "sdk/frame.h"
#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"

namespace {

using KorvelExportFile::AppendOutput;
using KorvelExportFile::ExportFile;

constexpr const char* FRAME_LIST_HEADER = "Time [s],Packet ID,MOSI,MISO";

// Room for the host's number and time texts, and for a packet id.
constexpr U32 HOST_TEXT_SIZE = 128;
constexpr std::size_t FIELD_TEXT_SIZE = 64;

// A number spelled as a character (ASCII display bases) may be a comma or a quote: such a field
// is quoted, its quotes doubled, so that every line keeps its four fields.
void AppendCsvField(const char* text, std::string& output) {
  if (std::strpbrk(text, ",\"\n\r") == nullptr) {
    output += text;
    return;
  }
  output += '"';
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"') output += '"';
    output += *c;
  }
  output += '"';
}

}  // namespace

void ExportFrameList(const ExportRequest& request) {
  AnalyzerResults& results = request.results;
  const KorvelAnalyzerSettings& settings = request.settings;
  const ExportFile export_file(request.file);
  if (!export_file.IsOpen()) {
    return;  // the host holds the error; the export is not reported as complete
  }
  const U64 trigger_sample = request.timebase.trigger_sample;
  const U32 sample_rate = request.timebase.sample_rate;
  // The header waits in the buffer, so that a list without frame lines stays empty.
  std::string output = FRAME_LIST_HEADER;
  output += '\n';

  const bool has_mosi = settings.mosi_line != NO_CHANNEL;
  const bool has_miso = settings.miso_line != NO_CHANNEL;
  const U64 frame_count = results.GetNumFrames();
  char mosi_number[HOST_TEXT_SIZE];
  char miso_number[HOST_TEXT_SIZE];
  char time_text[HOST_TEXT_SIZE];

  for (U64 frame_index = 0; frame_index < frame_count; ++frame_index) {
    const Frame frame = results.GetFrame(frame_index);
    if ((frame.flags & SETTINGS_MISMATCH_FLAG) != 0) {
      continue;
    }
    AnalyzerHelpers::GetTimeString(frame.first_sample, trigger_sample, sample_rate, time_text,
                                   HOST_TEXT_SIZE);
    mosi_number[0] = '\0';
    miso_number[0] = '\0';
    if (has_mosi) {
      AnalyzerHelpers::GetNumberString(frame.first_data, request.display_base,
                                       settings.bits_per_transfer, mosi_number, HOST_TEXT_SIZE);
    }
    if (has_miso) {
      AnalyzerHelpers::GetNumberString(frame.second_data, request.display_base,
                                       settings.bits_per_transfer, miso_number, HOST_TEXT_SIZE);
    }
    const U64 packet = results.GetPacketContainingFrameSequential(frame_index);

    output += time_text;
    output += ',';
    if (packet != NO_INDEX) {
      char packet_text[FIELD_TEXT_SIZE];
      const auto converted = std::to_chars(packet_text, packet_text + sizeof packet_text, packet);
      output.append(packet_text, converted.ptr);
    }
    output += ',';
    AppendCsvField(mosi_number, output);
    output += ',';
    AppendCsvField(miso_number, output);
    output += '\n';
    AppendOutput(output, export_file.Get());

    if (results.UpdateExportProgressAndCheckForCancel(frame_index, frame_count)) return;
  }

  results.UpdateExportProgressAndCheckForCancel(frame_count, frame_count);
}
