// The waveform page: the data of one analysis packed as compact arrays inside the page template.
// Numbers travel as base64 of LEB128 varints (seven bits a byte, the lowest first, the high bit
// set on every byte of a number but its last), ascending ones as the deltas between them; texts
// that repeat (bubbles, operations, field lines, the trace's) as indices into tables of the
// distinct ones.
//
// The parts are made at the same time: the bubbles on the calling thread (the plug-in keeps one
// bubble cache per results object, so they are asked for from one thread only), the capture's
// lines, the markers and frames, the operations and the radio trace each on a thread of its own,
// reading what the SDK lets any thread read once the analysis has ended. The page is then
// written in one pass, the template's pieces and the parts straight into the file.
#include "output/view_writer.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/control.h"
#include "output/view_page.h"
#include "records/operations.h"
#include "sdk/results.h"
#include "sdk/settings.h"

namespace {

constexpr std::string_view DATA_PLACEHOLDER = "/*KORVEL_DATA*/";
constexpr std::string_view DETAILS_PLACEHOLDER = "/*KORVEL_DETAILS*/";
constexpr std::string_view RADIO_PLACEHOLDER = "/*KORVEL_RADIO*/";

// Numbers as LEB128 varints, in the order they are put.
class Varints {
 public:
  void Reserve(std::size_t count) { bytes.reserve(count); }
  void Put(U64 value) {
    while (value >= 0x80) {
      bytes.push_back(U8(value | 0x80));
      value >>= 7;
    }
    bytes.push_back(U8(value));
  }
  // Non-decreasing values, each as its distance from the one put before (the first from 0).
  void PutAscending(U64 value) {
    Put(value - previous);
    previous = value;
  }
  const std::vector<U8>& Bytes() const { return bytes; }

 private:
  std::vector<U8> bytes;
  U64 previous = 0;
};

// Bytes as runs of equal ones: per run its byte and its length, as varints.
class ByteRuns {
 public:
  void Put(U8 value) {
    if (length > 0 && value != current) Flush();
    current = value;
    ++length;
  }
  const std::vector<U8>& Bytes() {
    Flush();
    return runs.Bytes();
  }

 private:
  void Flush() {
    if (length == 0) return;
    runs.Put(current);
    runs.Put(length);
    length = 0;
  }
  Varints runs;
  U8 current = 0;
  U64 length = 0;
};

// Appends `bytes` as base64.
void AppendBase64(const std::vector<U8>& bytes, std::string& out) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* at = out.data() + start;
  const U8* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    const U32 v = (U32(in[i]) << 16) | (U32(in[i + 1]) << 8) | in[i + 2];
    at[0] = DIGITS[v >> 18];
    at[1] = DIGITS[(v >> 12) & 63];
    at[2] = DIGITS[(v >> 6) & 63];
    at[3] = DIGITS[v & 63];
    at += 4;
  }
  if (whole < bytes.size()) {
    const bool two = whole + 1 < bytes.size();
    const U32 v = (U32(in[whole]) << 16) | (two ? U32(in[whole + 1]) << 8 : 0);
    at[0] = DIGITS[v >> 18];
    at[1] = DIGITS[(v >> 12) & 63];
    at[2] = two ? DIGITS[(v >> 6) & 63] : '=';
    at[3] = '=';
  }
}

// A text as a JSON string for the page's script: ASCII only (a code point as a \u escape, a byte
// that is no UTF-8 as U+FFFD), and no "<", which could end the script element early.
void AppendJsonString(std::string_view text, std::string& out) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  const std::string escaped = nlohmann::json(std::string(text))
                                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  for (const char c : escaped) {
    // The escape reads as the same character.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
}

// JSON text written as it goes, into a string of its own.
class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name of the value that follows, in an object.
  void Key(std::string_view name) {
    Separate();
    AppendJsonString(name, out);
    out += ':';
    after_key = true;
  }
  void String(std::string_view text) {
    Separate();
    AppendJsonString(text, out);
  }
  void Strings(const std::vector<std::string>& texts) {
    BeginArray();
    for (const std::string& text : texts) String(text);
    EndArray();
  }
  void Number(U64 value) {
    Separate();
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
  }
  // Bytes as a base64 string.
  void Bytes(const std::vector<U8>& bytes) {
    Separate();
    out += '"';
    AppendBase64(bytes, out);
    out += '"';
  }
  // Stands for a value that goes between what Take gave and what follows, written elsewhere.
  void Spliced() { Separate(); }
  // What was written so far; the writer goes on with an empty text, in the same place.
  std::string Take() { return std::exchange(out, std::string()); }
  const std::string& Text() const { return out; }

 private:
  // The comma before every value of an object or array but its first.
  void Separate() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (opened.empty()) return;
    if (!opened.back()) out += ',';
    opened.back() = false;
  }
  void Open(char bracket) {
    Separate();
    out += bracket;
    opened.push_back(true);
  }
  void Close(char bracket) {
    out += bracket;
    opened.pop_back();
  }

  std::string out;
  std::vector<bool> opened;  // per open object or array: nothing written in it yet
  bool after_key = false;
};

// The distinct texts of one kind, each stored once and referred to by its index.
class StringTable {
 public:
  U32 Index(std::string_view text) {
    const auto found = indices.find(text);
    if (found != indices.end()) return found->second;
    const U32 index = U32(texts.size());
    indices.emplace(texts.emplace_back(text), index);
    return index;
  }
  const std::vector<std::string>& Texts() const { return texts; }
  // The texts, moved out: the table is spent.
  std::vector<std::string> TakeTexts() { return std::move(texts); }

 private:
  // Looked up by views of the texts: a text already in the table costs no string of its own.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_map<std::string, U32, Hash, std::equal_to<>> indices;
  std::vector<std::string> texts;
};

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

// The shown lines with their initial levels and edges, as a JSON array.
std::string LinesJson(const std::vector<ShownLine>& shown, const CaptureData& capture) {
  JsonWriter json;
  json.BeginArray();
  for (const ShownLine& line : shown) {
    const U32 index = line.channel.channel_index;
    const U64 count = capture.GetEdgeCount(index);
    Varints edges;
    edges.Reserve(count + count / 4);
    for (U64 e = 0; e < count; ++e) edges.PutAscending(capture.GetEdge(index, e));
    json.BeginObject();
    json.Key("name");
    json.String(line.name);
    json.Key("role");
    json.String(line.role);
    json.Key("initial");
    json.Number(U64(capture.GetInitialLevel(index)));
    json.Key("edges");
    json.Bytes(edges.Bytes());
    json.EndObject();
  }
  json.EndArray();
  return json.Take();
}

// Every frame's first sample, length and flags, as a JSON object.
std::string FramesJson(AnalyzerResults& results) {
  const U64 count = results.GetNumFrames();
  Varints firsts, lengths;
  firsts.Reserve(count * 2);
  lengths.Reserve(count * 2);
  std::vector<U8> flags(count);
  for (U64 f = 0; f < count; ++f) {
    const Frame frame = results.GetFrame(f);
    firsts.PutAscending(frame.first_sample);
    lengths.Put(frame.last_sample - frame.first_sample);
    flags[f] = frame.flags;
  }
  JsonWriter json;
  json.BeginObject();
  json.Key("first");
  json.Bytes(firsts.Bytes());
  json.Key("length");
  json.Bytes(lengths.Bytes());
  json.Key("flags");
  json.Bytes(flags);
  json.EndObject();
  return json.Take();
}

// Per shown line its markers in the order of their samples, as a JSON array.
std::string MarkersJson(AnalyzerResults& results, const std::vector<ShownLine>& shown) {
  JsonWriter json;
  json.BeginArray();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::vector<HostControl::Marker> found = HostControl::GetMarkers(results, shown[i].channel);
    const auto earlier = [](const auto& a, const auto& b) { return a.sample < b.sample; };
    if (!std::is_sorted(found.begin(), found.end(), earlier)) {
      std::stable_sort(found.begin(), found.end(), earlier);
    }
    Varints samples;
    samples.Reserve(found.size() + found.size() / 4);
    ByteRuns types;
    for (const HostControl::Marker& marker : found) {
      samples.PutAscending(marker.sample);
      types.Put(U8(marker.type));
    }
    found = {};
    json.BeginObject();
    json.Key("line");
    json.Number(i);
    json.Key("samples");
    json.Bytes(samples.Bytes());
    json.Key("types");
    json.Bytes(types.Bytes());
    json.EndObject();
  }
  json.EndArray();
  return json.Take();
}

// Per line with bubbles, the index of each frame's shortest and longest bubble text in
// `strings`, as a JSON array. Asks for the texts frame by frame, every line's at each frame, as
// the plug-in's bubble cache walks best.
std::string BubblesJson(AnalyzerResults& results, const std::vector<ShownLine>& shown,
                        StringTable& strings) {
  struct BubbleLine {
    Channel channel;
    std::size_t line;
    Varints shorter, longer;
  };
  std::vector<BubbleLine> bubble_lines;
  for (Channel channel : HostControl::GetBubbleChannels(results)) {
    auto line = std::find_if(shown.begin(), shown.end(),
                             [&](const ShownLine& l) { return l.channel == channel; });
    if (line == shown.end()) continue;
    bubble_lines.push_back({channel, std::size_t(line - shown.begin()), {}, {}});
  }
  // Frame by frame in order, asking for more at the end of what it was told: while a host
  // follows the analysis, the count grows until the analysis has ended. The frame itself is read
  // first, so that the count told next reaches beyond it.
  for (U64 f = 0, frame_count = results.GetNumFrames(); f < frame_count; ++f) {
    results.GetFrame(f);
    if (f + 1 == frame_count) frame_count = results.GetNumFrames();
    for (BubbleLine& line : bubble_lines) {
      results.GenerateBubbleText(f, line.channel, DISPLAY_HEXADECIMAL);
      const std::vector<std::string>& texts = HostControl::GetResultStrings(results);
      line.shorter.Put(strings.Index(texts.empty() ? std::string_view() : texts.front()));
      line.longer.Put(strings.Index(texts.empty() ? std::string_view() : texts.back()));
    }
  }
  JsonWriter json;
  json.BeginArray();
  for (const BubbleLine& line : bubble_lines) {
    json.BeginObject();
    json.Key("line");
    json.Number(line.line);
    json.Key("short");
    json.Bytes(line.shorter.Bytes());
    json.Key("long");
    json.Bytes(line.longer.Bytes());
    json.EndObject();
  }
  json.EndArray();
  return json.Take();
}

struct OperationsJson {
  std::string list;     // the operations: frames, labels, texts, those cut short
  std::string details;  // their field lines
};

// The plug-in's operations, each with its frame, its transaction's label, and its text followed
// by its bytes, and which of them were cut short; and the field lines of every operation, as
// the listing annotates its data bytes: a table of the distinct texts, the index of each line's
// text, and where each operation's lines begin (one entry more than there are operations).
OperationsJson ListOperations(AnalyzerResults& results) {
  Varints frames, text_indices, field_lines, field_starts, cut_short;
  std::vector<std::string> labels;
  StringTable texts, field_texts;
  U64 line_count = 0;
  // One at a time: a list of them all would hold every field line twice over.
  VisitOperations(results, OperationDetails::INCLUDED, [&](const DecodedOperation& operation) {
    if (operation.cut_short) cut_short.PutAscending(labels.size());
    frames.Put(operation.first_frame);
    labels.push_back(operation.label);
    text_indices.Put(texts.Index(operation.text + "  [" + operation.bytes + "]"));
    field_starts.PutAscending(line_count);
    // Each data byte's line as the listing annotates it, without the blanks that end it there.
    for (const std::string& text : operation.value_texts) {
      field_lines.Put(field_texts.Index(text.substr(0, text.find_last_not_of(' ') + 1)));
      ++line_count;
    }
    return true;
  });
  field_starts.PutAscending(line_count);

  JsonWriter list;
  list.BeginObject();
  list.Key("frames");
  list.Bytes(frames.Bytes());
  list.Key("labels");
  list.Strings(labels);
  list.Key("text_table");
  list.Strings(texts.Texts());
  list.Key("texts");
  list.Bytes(text_indices.Bytes());
  // The operations whose transaction ended before their data, which the summary counts as errors.
  list.Key("cut_short");
  list.Bytes(cut_short.Bytes());
  list.EndObject();

  JsonWriter details;
  details.BeginObject();
  details.Key("field_texts");
  details.Strings(field_texts.Texts());
  details.Key("field_lines");
  details.Bytes(field_lines.Bytes());
  details.Key("field_starts");
  details.Bytes(field_starts.Bytes());
  details.EndObject();
  return {list.Take(), details.Take()};
}

// The firmware rules' findings for the page, in capture order: per finding its operation (its
// index in the list), its severity (0 error, 1 warning), its rule and its message and reference;
// "" when there are none, so that such a page leaves the part out. Asked once the analysis has
// ended: the rules walk the listing again.
std::string LintJson(AnalyzerResults& results) {
  const std::vector<LintFindingEntry> findings = ReadLintFindings(results);
  if (findings.empty()) return "";
  Varints operations;
  std::vector<U8> severities;
  std::vector<std::string> rules, messages, references;
  for (const LintFindingEntry& finding : findings) {
    operations.Put(finding.operation);
    severities.push_back(finding.severity == "error" ? 0 : 1);
    rules.push_back(finding.rule);
    messages.push_back(finding.message);
    references.push_back(finding.reference);
  }
  JsonWriter json;
  json.BeginObject();
  json.Key("operations");
  json.Bytes(operations.Bytes());
  json.Key("severities");
  json.Bytes(severities);
  json.Key("rules");
  json.Strings(rules);
  json.Key("messages");
  json.Strings(messages);
  json.Key("references");
  json.Strings(references);
  json.EndObject();
  return json.Take();
}

// The radio trace for the page, column by column: per entry its kind (0 frame, 1 event), its
// direction (0 reader to tag, 1 tag to reader, 2 none), whether it holds errors, where its SPI
// traffic begins and ends, and indices into a table of texts for its explanation, short
// summary, bytes, protocol, errors and operation label.
std::string RadioJson(const RadioTraceSource& source) {
  StringTable texts;
  std::vector<U8> kinds, directions, flawed;
  Varints starts, lengths, text, summary, data, protocol, errors, operation;
  if (source) {
    source([&](const Record& entry) {
      const U64 start = entry.Integer("sample");
      const U64 end = std::max(
          start, entry.Find("end_sample") != nullptr ? entry.Integer("end_sample") : start);
      const std::string& direction = entry.Text("direction");
      std::string error_text;
      for (const std::string& error : entry.Texts("errors")) {
        error_text += (error_text.empty() ? "" : ", ") + error;
      }
      kinds.push_back(entry.Text("kind") == "frame" ? 0 : 1);
      directions.push_back(direction == "reader-to-tag" ? 0 : direction == "tag-to-reader" ? 1 : 2);
      flawed.push_back(error_text.empty() ? 0 : 1);
      starts.Put(start);
      lengths.Put(end - start);
      text.Put(texts.Index(entry.Text("text")));
      summary.Put(texts.Index(entry.Text("summary")));
      data.Put(texts.Index(entry.Text("data")));
      protocol.Put(texts.Index(entry.Text("protocol")));
      errors.Put(texts.Index(error_text));
      operation.Put(texts.Index(entry.Text("operation")));
      return true;
    });
  }
  JsonWriter radio;
  radio.BeginObject();
  radio.Key("texts");
  radio.Strings(texts.Texts());
  radio.Key("kinds");
  radio.Bytes(kinds);
  radio.Key("directions");
  radio.Bytes(directions);
  radio.Key("flawed");
  radio.Bytes(flawed);
  const std::pair<const char*, const Varints*> columns_out[] = {
      {"starts", &starts}, {"lengths", &lengths},   {"text", &text},     {"summary", &summary},
      {"data", &data},     {"protocol", &protocol}, {"errors", &errors}, {"operation", &operation}};
  for (const auto& [key, column] : columns_out) {
    radio.Key(key);
    radio.Bytes(column->Bytes());
  }
  radio.EndObject();
  return radio.Take();
}

// The page file, written piece by piece; the first failure is kept and thrown by Close.
class PageFile {
 public:
  explicit PageFile(const std::string& path)
      : path(path), file(std::fopen(path.c_str(), "wb"), &std::fclose) {
    if (file == nullptr) Fail(errno);
  }
  void Write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) Fail(errno);
  }
  void Close() {
    std::FILE* closing = file.release();
    if (std::fclose(closing) != 0) Fail(errno);
  }

 private:
  [[noreturn]] void Fail(int error) const {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
  }
  std::string path;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file;
};

// The page template around its three data slots.
struct TemplatePieces {
  std::string_view before_data, before_details, before_radio, after_radio;
};

TemplatePieces SplitTemplate() {
  const std::string_view page(reinterpret_cast<const char*>(VIEW_PAGE), VIEW_PAGE_SIZE);
  const std::size_t data = page.find(DATA_PLACEHOLDER);
  if (data == std::string_view::npos) {
    throw std::runtime_error("view page template has no data slot");
  }
  const std::size_t details = page.find(DETAILS_PLACEHOLDER, data + DATA_PLACEHOLDER.size());
  if (details == std::string_view::npos) {
    throw std::runtime_error("view page template has no slot for the operation details");
  }
  const std::size_t radio = page.find(RADIO_PLACEHOLDER, details + DETAILS_PLACEHOLDER.size());
  if (radio == std::string_view::npos) {
    throw std::runtime_error("view page template has no slot for the radio trace");
  }
  const std::size_t after_data = data + DATA_PLACEHOLDER.size();
  const std::size_t after_details = details + DETAILS_PLACEHOLDER.size();
  return {page.substr(0, data), page.substr(after_data, details - after_data),
          page.substr(after_details, radio - after_details),
          page.substr(radio + RADIO_PLACEHOLDER.size())};
}

}  // namespace

struct ViewPageParts::Parts {
  std::vector<ShownLine> shown;
  StringTable strings;  // the bubbles' texts
  // Each future's destructor waits for its thread, whichever way the page is left.
  std::future<std::string> radio;
  std::future<OperationsJson> operations;
  std::future<std::string> bubbles;
};

ViewPageParts::ViewPageParts(CaptureData& capture, Analyzer& analyzer, RadioTraceSource radio_trace)
    : parts(std::make_unique<Parts>()) {
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  Parts& p = *parts;
  p.shown = ShownLines(analyzer, capture);
  p.radio = std::async(std::launch::async,
                       [source = std::move(radio_trace)] { return RadioJson(source); });
  p.operations = std::async(std::launch::async, [&results] { return ListOperations(results); });
  p.bubbles = std::async(std::launch::async,
                         [&results, &p] { return BubblesJson(results, p.shown, p.strings); });
}

ViewPageParts::~ViewPageParts() = default;

void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title, ViewPageParts& parts) {
  const TemplatePieces pieces = SplitTemplate();
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  ViewPageParts::Parts& begun = *parts.parts;
  const std::vector<ShownLine>& shown = begun.shown;

  // Each future's destructor waits for its thread, whichever way this function is left.
  std::future<std::string> lines =
      std::async(std::launch::async, [&] { return LinesJson(shown, capture); });
  std::future<std::string> lint = std::async(std::launch::async, [&] { return LintJson(results); });
  std::future<std::pair<std::string, std::string>> frames_and_markers =
      std::async(std::launch::async, [&] {
        return std::pair{FramesJson(results), MarkersJson(results, shown)};
      });
  const std::string bubbles = begun.bubbles.get();
  const StringTable& strings = begun.strings;

  PageFile page(path);
  page.Write(pieces.before_data);
  JsonWriter data;
  // Writes what `data` holds and then `part`, the value of `key`, straight into the page.
  const auto write_part = [&](std::string_view key, const std::string& part) {
    data.Key(key);
    data.Spliced();
    page.Write(data.Take());
    page.Write(part);
  };
  data.BeginObject();
  data.Key("title");
  data.String(title);
  data.Key("sample_rate");
  data.Number(capture.GetSampleRate());
  data.Key("trigger_sample");
  data.Number(capture.GetTriggerSample());
  data.Key("end_sample");
  data.Number(capture.GetEndSample());
  data.Key("strings");
  data.Strings(strings.Texts());
  write_part("lines", lines.get());
  const auto [frames, markers] = frames_and_markers.get();
  write_part("frames", frames);
  write_part("bubbles", bubbles);
  write_part("markers", markers);
  const OperationsJson listed = begun.operations.get();
  write_part("operations", listed.list);
  const std::string findings = lint.get();
  if (!findings.empty()) write_part("lint", findings);
  data.EndObject();
  page.Write(data.Take());
  page.Write(pieces.before_details);
  page.Write(listed.details);
  page.Write(pieces.before_radio);
  page.Write(begun.radio.get());
  page.Write(pieces.after_radio);
  page.Close();
}
