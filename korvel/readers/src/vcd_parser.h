// The VCD parser that the file reader and the live reader share: it reads runs of whole lines
// as they come and turns the value changes of single-bit variables into an EdgeCollector's
// edges, or one block's into a BlockEdges.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "block_edges.h"
#include "edge_collector.h"
#include "host/capture.h"
#include "sdk/types.h"
#include "ticks.h"

namespace CaptureReaders {

class VcdParser {
 public:
  VcdParser(std::string file_name, EdgeCollector& changes);

  // Parses lines that each end in '\n'; throws CaptureFileError naming file and line. `last`:
  // these lines end the input, which ended inside the last of them (its newline was added), so
  // that a fault there is named as the input cut short.
  void Parse(std::string_view lines, bool ends_inside_a_line = false);
  // The input has ended: commits the last time; throws if the header is incomplete.
  void End(bool saw_any_byte);

  bool IsHeaderDone() const { return header_done; }
  const EdgeCollector& GetChanges() const { return changes; }
  U64 GetTickFs() const { return tick_fs; }
  // The rate that sigrok states in its header comment ("Acquisition with 6/8 channels at 16 MHz"),
  // or sigrok-cli in a "META samplerate: 16000000" line before the header.
  std::optional<U32> GetStatedRate() const { return stated_rate; }
  const std::vector<std::string>& GetLineNames() const { return line_names; }
  // The single-bit variables past the lines that a capture holds, skipped like vectors.
  const std::vector<std::string>& GetLeftOutNames() const { return left_out_names; }
  // Header decisions worth telling the user; x/z notes come from UnknownValueNotes().
  const std::vector<std::string>& GetHeaderNotes() const { return header_notes; }
  std::vector<std::string> UnknownValueNotes() const;
  // The handlers run on the thread that calls Parse, inside it.
  // Called every time `batch_edges` more edges have been committed (for live publishing).
  void SetBatchHandler(U64 batch_edges, std::function<void()> handler);
  // Called once, when the header has been read and before the first value change.
  void SetHeaderHandler(std::function<void()> handler) { header_handler = std::move(handler); }

  // Reading the body in blocks on other threads, once the header is done and the collector
  // knows its first time. A block begins at a time stamp line and holds whole lines.
  //
  // Tokenizes a block into the BlockEdges that `collector` fills, on any thread and on several
  // at once (it reads only the header's tables, which no longer change). False when the block holds
  // anything that only a reading in order can judge: a fault (whose message needs the file's line),
  // a section such as $comment left open at its end. `newlines` receives the block's line count.
  bool TokenizeBlock(std::string_view block, BlockEdgeCollector& collector, U64& newlines) const;
  // Joins a block, in file order, on the thread that reads the file: its tokenized edges when
  // they follow on from what came before (the parser outside any section, the block's first
  // time past the current one), else the block read in order as Parse reads it (which throws
  // the fault of a faulty block). Edges go to `capture` at `ratio`.
  // `ends_inside_a_line`: the block ends the input, which ended inside its last line.
  void JoinBlock(std::string_view block, BlockEdges& edges, bool tokenized, U64 newlines,
                 CaptureData& capture, const TickRatio& ratio, bool ends_inside_a_line);

 private:
  // Identifier table entries.
  static constexpr S32 UNKNOWN_ID = -1;
  static constexpr S32 SKIPPED_ID = -2;  // a vector or real variable

  void ParseLines(std::string_view lines);
  void ParseHeader(const unsigned char*& at, const unsigned char* end);
  // sigrok-cli's "META samplerate: 1000000" line before the header.
  void ReadMetaLine(const unsigned char*& at);
  void HeaderToken(std::string_view token);
  void RunHeaderCommand();
  void ReadTimescale();
  void ReadVariable();
  void FinishHeader();
  // Where a reading of the body stands: the parser's own, or a block's on another thread.
  struct ScanState {
    U64 line = 1;
    bool in_command = false;  // inside $comment ... $end (or another command) in the body
    std::string command;      // which, and the line that it began on
    U64 command_line = 0;
    bool saw_time = false;
    U64 time = 0;
    U64 latest_time = ~U64{0};  // the last time a capture holds, known from the first time on
  };
  // The value changes of the body into `target` (EdgeCollector or BlockEdgeCollector).
  template <typename Changes>
  void ScanBody(const unsigned char* at, const unsigned char* end, ScanState& state,
                Changes& target) const;
  template <typename Changes>
  void StartAtTimeZero(ScanState& state, Changes& target) const;
  // The last time that a capture whose first time is `first_time` holds.
  U64 LatestTime(U64 first_time) const;
  S32 LookUp(std::string_view id) const;
  void DeclareId(std::string_view id, S32 entry);
  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void FailAt(U64 at_line, const std::string& what) const;

  std::string file_name;
  EdgeCollector& changes;
  ScanState scan;

  // Header.
  bool header_done = false;
  std::string command;   // the $keyword being read, empty between commands
  U64 command_line = 0;  // the line that it began on
  std::vector<std::string> arguments;
  std::size_t argument_bytes = 0;  // of `arguments`, a space each included
  U64 tick_fs = 0;
  U64 max_time_span = ~U64{0};  // in ticks, from the first time; known once the header is done
  std::optional<U32> stated_rate;
  // The header's scopes as a tree, each entered once: a variable names its scope, and its scoped
  // name is built only when its name repeats, so that deep nesting costs memory once per scope.
  static constexpr U32 NO_SCOPE = ~U32{0};
  struct Scope {
    std::string name;
    U32 parent = NO_SCOPE;
  };
  std::vector<Scope> scopes;
  U32 current_scope = NO_SCOPE;
  struct Variable {
    std::string reference;
    U32 scope = NO_SCOPE;
  };
  std::string ScopedName(const Variable& variable) const;
  std::vector<Variable> variables;  // one per line, in order of declaration
  std::vector<Variable> left_out;   // past the capture's lines
  std::vector<std::string> line_names;
  std::vector<std::string> left_out_names;
  std::vector<std::string> header_notes;
  std::vector<std::string> skipped_names;

  // Identifiers: one printable character indexes a table (sigrok writes those); longer ones go
  // through a map whose keys view `id_storage`.
  std::array<S32, 256> short_ids;
  std::unordered_map<std::string_view, S32> long_ids;
  std::deque<std::string> id_storage;

  // Body.
  U64 batch_edges = 0;
  std::function<void()> batch_handler;
  std::function<void()> header_handler;
};

}  // namespace CaptureReaders
