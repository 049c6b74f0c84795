// The waveform page: the data of one analysis packed as compact arrays (base64 of delta-coded
// 32-bit words, a table of distinct strings) inside the page template, as JSON by nlohmann-json.
#include "output/view_writer.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/control.h"
#include "output/view_page.h"
#include "sdk/results.h"
#include "sdk/settings.h"

namespace {

constexpr std::string_view DATA_PLACEHOLDER = "/*KORVEL_DATA*/";
constexpr std::string_view DETAILS_PLACEHOLDER = "/*KORVEL_DETAILS*/";
constexpr std::string_view RADIO_PLACEHOLDER = "/*KORVEL_RADIO*/";
// A delta that does not fit 32 bits is written as this word, then its low and high halves.
constexpr U32 WIDE_DELTA = 0xFFFFFFFFu;

std::string Base64(const std::vector<U8>& bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const U32 v = (U32(bytes[i]) << 16) | (U32(bytes[i + 1]) << 8) | bytes[i + 2];
    out += DIGITS[v >> 18];
    out += DIGITS[(v >> 12) & 63];
    out += DIGITS[(v >> 6) & 63];
    out += DIGITS[v & 63];
  }
  if (i < bytes.size()) {
    U32 v = U32(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= U32(bytes[i + 1]) << 8;
    out += DIGITS[v >> 18];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? DIGITS[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void PutWord(std::vector<U8>& out, U32 word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(U8(word >> shift));
}

// Counts as 32-bit words, a count that does not fit as WIDE_DELTA and its two halves.
std::string EncodeCounts(const std::vector<U64>& values) {
  std::vector<U8> out;
  out.reserve(values.size() * 4);
  for (U64 value : values) {
    if (value < WIDE_DELTA) {
      PutWord(out, U32(value));
    } else {
      PutWord(out, WIDE_DELTA);
      PutWord(out, U32(value));
      PutWord(out, U32(value >> 32));
    }
  }
  return Base64(out);
}

// Non-decreasing values as deltas from the previous one (the first from 0).
std::string EncodeAscending(const std::vector<U64>& values) {
  std::vector<U64> deltas(values.size());
  U64 previous = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    deltas[i] = values[i] - previous;
    previous = values[i];
  }
  return EncodeCounts(deltas);
}

std::string EncodeWords(const std::vector<U32>& values) {
  std::vector<U8> out;
  out.reserve(values.size() * 4);
  for (U32 value : values) PutWord(out, value);
  return Base64(out);
}

// The distinct texts of the bubbles, each stored once and referred to by its index.
class StringTable {
 public:
  U32 Index(const std::string& text) {
    auto [it, added] = indices.emplace(text, U32(texts.size()));
    if (added) texts.push_back(text);
    return it->second;
  }
  const std::vector<std::string>& Texts() const { return texts; }

 private:
  std::unordered_map<std::string, U32> indices;
  std::vector<std::string> texts;
};

// The data as JSON text for the page's script: ASCII only (a name's code points as \u escapes, a
// byte that is no UTF-8 as U+FFFD), and no "<", which could end the script element early.
std::string ScriptJson(const nlohmann::ordered_json& data) {
  const std::string text = data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Outside strings JSON has no "<"; inside one, the escape reads as the same character.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

struct ShownLine {
  std::string name;
  std::string role;
  Channel channel;
};

// The analyzer's assigned lines, in the order it registered them.
std::vector<ShownLine> ShownLines(Analyzer& analyzer, CaptureData& capture) {
  std::vector<ShownLine> shown;
  for (const auto& entry : HostControl::GetSettings(analyzer)->GetChannels()) {
    if (!entry.is_used) continue;
    const Channel& channel = *entry.channel;
    if (channel.device_id != CaptureData::DEVICE_ID ||
        channel.channel_index >= capture.GetLineCount())
      continue;
    const std::string& name = capture.GetLineName(channel.channel_index);
    const bool same = strcasecmp(name.c_str(), entry.label.c_str()) == 0;
    shown.push_back({same ? entry.label : entry.label + " " + name, entry.label, channel});
  }
  return shown;
}

struct Operations {
  std::vector<U32> frames;
  std::vector<std::string> labels;
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> fields;
};

// The plug-in's operations, each with its frame, its transaction's label, and its text followed
// by its bytes.
Operations ListOperations(AnalyzerResults& results) {
  Operations operations;
  for (const AnalyzerResults::Operation& operation : results.GetOperations()) {
    operations.frames.push_back(U32(operation.first_frame));
    operations.labels.push_back(operation.label);
    operations.texts.push_back(operation.text + "  [" + operation.bytes + "]");
    // Each data byte's line as the listing annotates it, without the blanks that end it there.
    std::vector<std::string>& fields = operations.fields.emplace_back();
    for (const AnalyzerResults::ValueText& value : operation.values) {
      fields.push_back(value.text.substr(0, value.text.find_last_not_of(' ') + 1));
    }
  }
  return operations;
}

// The field lines of every operation, as the listing annotates its data bytes: a table of the
// distinct texts, the index of each line's text, and where each operation's lines begin (one
// entry more than there are operations).
std::string OperationDetailsJson(const Operations& operations) {
  std::unordered_map<std::string, U32> indices;
  std::vector<std::string> texts;
  std::vector<U32> lines, starts;
  starts.reserve(operations.fields.size() + 1);
  for (const std::vector<std::string>& fields : operations.fields) {
    starts.push_back(U32(lines.size()));
    for (const std::string& text : fields) {
      auto [it, added] = indices.emplace(text, U32(texts.size()));
      if (added) texts.push_back(text);
      lines.push_back(it->second);
    }
  }
  starts.push_back(U32(lines.size()));
  nlohmann::ordered_json details;
  details["field_texts"] = texts;
  details["field_lines"] = EncodeWords(lines);
  details["field_starts"] = EncodeWords(starts);
  return ScriptJson(details);
}

// A text of a trace record, empty when it is missing or not a string.
std::string TextOf(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

U64 SampleOf(const nlohmann::json& record, const char* key, U64 otherwise) {
  const auto it = record.find(key);
  return it != record.end() && it->is_number_unsigned() ? it->get<U64>() : otherwise;
}

// The radio trace for the page, column by column: per entry its kind (0 frame, 1 event), its
// direction (0 reader to tag, 1 tag to reader, 2 none), whether it holds errors, where its SPI
// traffic begins and ends, and indices into a table of texts for its explanation, short
// summary, bytes, protocol, errors and operation label. Throws std::runtime_error when a line
// is not JSON.
std::string RadioJson(const std::string& json_lines) {
  std::unordered_map<std::string, U32> indices;
  std::vector<std::string> texts;
  const auto index = [&](const std::string& text) {
    auto [it, added] = indices.emplace(text, U32(texts.size()));
    if (added) texts.push_back(text);
    return it->second;
  };
  std::vector<U8> kinds, directions, flawed;
  std::vector<U64> starts, lengths;
  std::vector<U32> text, summary, data, protocol, errors, operation;
  std::size_t line_start = 0;
  for (std::size_t number = 1; line_start < json_lines.size(); ++number) {
    std::size_t line_end = json_lines.find('\n', line_start);
    if (line_end == std::string::npos) line_end = json_lines.size();
    const std::string_view line(json_lines.data() + line_start, line_end - line_start);
    line_start = line_end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) {
      throw std::runtime_error("the plug-in's radio trace is not JSON Lines (line " +
                               std::to_string(number) + ")");
    }
    const bool is_frame = TextOf(record, "kind") == "frame";
    const U64 start = SampleOf(record, "sample", 0);
    const U64 end = std::max(start, SampleOf(record, "end_sample", start));
    const std::string direction = TextOf(record, "direction");
    std::string error_text;
    if (const auto list = record.find("errors"); list != record.end() && list->is_array()) {
      for (const nlohmann::json& error : *list) {
        if (!error.is_string()) continue;
        error_text += (error_text.empty() ? "" : ", ") + error.get<std::string>();
      }
    }
    kinds.push_back(is_frame ? 0 : 1);
    directions.push_back(direction == "reader-to-tag" ? 0 : direction == "tag-to-reader" ? 1 : 2);
    flawed.push_back(error_text.empty() ? 0 : 1);
    starts.push_back(start);
    lengths.push_back(end - start);
    text.push_back(index(TextOf(record, "text")));
    summary.push_back(index(TextOf(record, "summary")));
    data.push_back(index(TextOf(record, "data")));
    protocol.push_back(index(TextOf(record, "protocol")));
    errors.push_back(index(error_text));
    operation.push_back(index(TextOf(record, "operation")));
  }
  nlohmann::ordered_json radio;
  radio["texts"] = texts;
  radio["kinds"] = Base64(kinds);
  radio["directions"] = Base64(directions);
  radio["flawed"] = Base64(flawed);
  radio["starts"] = EncodeCounts(starts);
  radio["lengths"] = EncodeCounts(lengths);
  radio["text"] = EncodeWords(text);
  radio["summary"] = EncodeWords(summary);
  radio["data"] = EncodeWords(data);
  radio["protocol"] = EncodeWords(protocol);
  radio["errors"] = EncodeWords(errors);
  radio["operation"] = EncodeWords(operation);
  return ScriptJson(radio);
}

}  // namespace

void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title, const std::string& radio_trace) {
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  const std::vector<ShownLine> shown = ShownLines(analyzer, capture);
  StringTable strings;
  using Json = nlohmann::ordered_json;

  Json lines = Json::array();
  for (const ShownLine& line : shown) {
    const U32 index = line.channel.channel_index;
    std::vector<U64> edges(capture.GetEdgeCount(index));
    for (U64 e = 0; e < edges.size(); ++e) edges[e] = capture.GetEdge(index, e);
    lines.push_back({{"name", line.name},
                     {"role", line.role},
                     {"initial", int(capture.GetInitialLevel(index))},
                     {"edges", EncodeAscending(edges)}});
  }

  const U64 frame_count = results.GetNumFrames();
  std::vector<U64> firsts(frame_count), lengths(frame_count);
  std::vector<U8> flags(frame_count);
  for (U64 f = 0; f < frame_count; ++f) {
    const Frame frame = results.GetFrame(f);
    firsts[f] = frame.first_sample;
    lengths[f] = frame.last_sample - frame.first_sample;
    flags[f] = frame.flags;
  }

  Json bubbles = Json::array();
  for (Channel channel : HostControl::GetBubbleChannels(results)) {
    auto line = std::find_if(shown.begin(), shown.end(),
                             [&](const ShownLine& l) { return l.channel == channel; });
    if (line == shown.end()) continue;
    std::vector<U32> shorter(frame_count), longer(frame_count);
    for (U64 f = 0; f < frame_count; ++f) {
      results.GenerateBubbleText(f, channel, DISPLAY_HEXADECIMAL);
      const std::vector<std::string> texts = HostControl::GetResultStrings(results);
      shorter[f] = strings.Index(texts.empty() ? "" : texts.front());
      longer[f] = strings.Index(texts.empty() ? "" : texts.back());
    }
    bubbles.push_back({{"line", line - shown.begin()},
                       {"short", EncodeWords(shorter)},
                       {"long", EncodeWords(longer)}});
  }

  Json markers = Json::array();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::vector<HostControl::Marker> found = HostControl::GetMarkers(results, shown[i].channel);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.sample < b.sample; });
    std::vector<U64> samples;
    std::vector<U8> types;
    for (const auto& marker : found) {
      samples.push_back(marker.sample);
      types.push_back(U8(marker.type));
    }
    markers.push_back(
        {{"line", i}, {"samples", EncodeAscending(samples)}, {"types", Base64(types)}});
  }

  const Operations operations = ListOperations(results);
  Json data = {
      {"title", title},
      {"sample_rate", capture.GetSampleRate()},
      {"trigger_sample", capture.GetTriggerSample()},
      {"end_sample", capture.GetEndSample()},
      {"strings", strings.Texts()},
      {"lines", lines},
      {"frames",
       {{"first", EncodeAscending(firsts)},
        {"length", EncodeCounts(lengths)},
        {"flags", Base64(flags)}}},
      {"bubbles", bubbles},
      {"markers", markers},
      {"operations",
       {{"frames", EncodeWords(operations.frames)},
        {"labels", operations.labels},
        {"texts", operations.texts}}},
  };

  std::string page(reinterpret_cast<const char*>(VIEW_PAGE), VIEW_PAGE_SIZE);
  const std::size_t at = page.find(DATA_PLACEHOLDER);
  if (at == std::string::npos) throw std::runtime_error("view page template has no data slot");
  const std::string data_json = ScriptJson(data);
  page.replace(at, DATA_PLACEHOLDER.size(), data_json);
  const std::size_t details_at = page.find(DETAILS_PLACEHOLDER, at + data_json.size());
  if (details_at == std::string::npos) {
    throw std::runtime_error("view page template has no slot for the operation details");
  }
  const std::string details = OperationDetailsJson(operations);
  page.replace(details_at, DETAILS_PLACEHOLDER.size(), details);
  const std::size_t radio_at = page.find(RADIO_PLACEHOLDER, details_at + details.size());
  if (radio_at == std::string::npos) {
    throw std::runtime_error("view page template has no slot for the radio trace");
  }
  page.replace(radio_at, RADIO_PLACEHOLDER.size(), RadioJson(radio_trace));

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  const int write_error = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    throw std::runtime_error("cannot write " + path + ": " +
                             std::strerror(written ? errno : write_error));
  }
}
