// The host's store of an analyzer's frames, markers and packets, and the base of the analyzer's
// results object that renders them as text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/frame.h"
#include "sdk/records.h"
#include "sdk/types.h"

struct ResultsStore;

// The analyzer's worker is the only writer; any other thread may read at any time and sees
// exactly what was published with CommitResults, never a half-written frame.
class KORVEL_SDK_API AnalyzerResults {
 public:
  enum MarkerType : S32 {
    MARKER_ERROR_SQUARE = 3,
    MARKER_UP_ARROW = 4,
    MARKER_DOWN_ARROW = 5,
  };

  AnalyzerResults();
  virtual ~AnalyzerResults();
  AnalyzerResults(const AnalyzerResults&) = delete;
  AnalyzerResults& operator=(const AnalyzerResults&) = delete;

  // Texts the host asks for; each call replaces the calling thread's result strings.
  virtual void GenerateBubbleText(U64 frame_index, Channel& channel, DisplayBase display_base) = 0;
  virtual void GenerateExportFile(const char* file, DisplayBase display_base,
                                  U32 export_type_user_id) = 0;
  virtual void GenerateFrameTabularText(U64 frame_index, DisplayBase display_base) = 0;
  virtual void GeneratePacketTabularText(U64 packet_id, DisplayBase display_base) = 0;
  virtual void GenerateTransactionTabularText(U64 transaction_id, DisplayBase display_base) = 0;

  // Writing, from the analyzer's worker. Returns the new frame's index.
  U64 AddFrame(const Frame& frame);
  void AddMarker(U64 sample_number, MarkerType marker_type, Channel& channel);
  // Publishes everything added so far to the readers.
  void CommitResults();
  // Closes the packet of the frames added since the previous call; returns its id, or NO_INDEX
  // when it holds no frame (an empty packet takes no id).
  U64 CommitPacketAndStartNewPacket();
  void AddChannelBubblesWillAppearOn(const Channel& channel);

  // Result strings of the calling thread: alternatives of one text, shortest first. The texts are
  // copied during the call; the non-null arguments are joined.
  void ClearResultStrings();
  void AddResultString(const char* str1, const char* str2 = nullptr, const char* str3 = nullptr,
                       const char* str4 = nullptr, const char* str5 = nullptr,
                       const char* str6 = nullptr);

  // Reading, from any thread: only what was committed. While a host follows the running analysis
  // (an export written beside it), the count is of whole packets, and waits until they reach a
  // packet beyond the one that holds the next frame the calling thread would read (the one after
  // the last it read), or until the analysis ends: a reader that walks the frames in order and
  // asks again on its way sees the capture's end only where it ends.
  U64 GetNumFrames();
  // A copy of a committed frame. Reading at or beyond GetNumFrames() is a caller's fault: checked
  // builds abort with a message, others return a zero frame.
  Frame GetFrame(U64 frame_index);
  // The id of the packet holding the frame, NO_INDEX when it lies in no closed packet.
  U64 GetPacketContainingFrameSequential(U64 frame_index);

  // What the analyzer's protocol does, operation by operation, in structured terms: what a host
  // filters, lists and compares operations by.
  enum OperationKind : S32 {
    OPERATION_COMMAND = 1,
    OPERATION_READ = 2,
    OPERATION_WRITE = 3,
  };
  struct OperationFacts {
    OperationKind kind = OPERATION_COMMAND;
    U32 code = 0;  // the command code, or the register the access begins at
    bool continuous = false;
    bool fifo = false;       // data went into or came out of the device's FIFO
    bool cut_short = false;  // its transaction ended before the operation's data did
    U64 first_frame = 0;
    U64 last_frame = 0;
    U64 first_sample = 0;
    U64 last_sample = 0;
    // One entry per data byte, in order: the register it went to or came from, and its value.
    std::vector<U32> registers;
    std::vector<U64> data;
  };
  // A data byte in words: the analyzer's whole line for it, and its field-by-field explanation
  // alone (empty where the register has no fields).
  struct ValueText {
    std::string text;
    std::string fields;
  };

  // Operation by operation, for hosts that list operations beside the frames: the frame each
  // begins at, the label of its transaction as the analyzer shows it (blank after a
  // transaction's first operation), its text and its bytes, its facts and one text per data
  // byte. None unless the analyzer lists them; asked for only once the analysis has ended.
  struct Operation {
    U64 first_frame = 0;
    std::string label;
    std::string text;
    std::string bytes;
    OperationFacts facts;
    std::vector<ValueText> values;
  };
  virtual std::vector<Operation> GetOperations();
  // Whether the operations that VisitOperations hands out carry their per-byte texts.
  enum class ValueTexts { LEFT_OUT, INCLUDED };
  // The same operations one at a time, none kept: what a host uses to count or list them over a
  // long capture, with the per-byte texts (`values`) only when asked. `visit` returns false to
  // stop. By default it walks GetOperations.
  virtual void VisitOperations(const std::function<bool(const Operation&)>& visit,
                               ValueTexts values);

  // The device's registers as the analyzer's model of the device holds them once every
  // operation that begins at or before `sample` has been applied. `known` is false for a
  // register that no operation since the device's last reset has revealed; `source` says which
  // operation last set it. None unless the analyzer models registers; asked for only once the
  // analysis has ended.
  struct RegisterState {
    U32 address = 0;
    std::string name;
    bool known = false;
    U64 value = 0;
    std::string fields;
    std::string source;
  };
  virtual std::vector<RegisterState> GetRegisterState(U64 sample);

  // Asked by an export before it writes an operation: false when the host chose to leave it
  // out. Leaving an operation out changes what is written, never how the operations are
  // decoded. Every export that writes operations asks; true when the host set no filter.
  bool ShouldExportOperation(const OperationFacts& facts);

  // Records (sdk/records.h) that the analyzer publishes beside its frames: the kinds it
  // publishes, with their fields. None unless the analyzer publishes records.
  virtual std::vector<RecordKind> GetRecordKinds();
  // The records of one kind, one at a time, none kept; `visit` returns false to stop. Asked only
  // once the analysis has ended; a kind the analyzer does not publish visits none.
  virtual void VisitRecords(const RecordQuery& query,
                            const std::function<bool(const Record&)>& visit);
  // Every record VisitRecords visits, collected.
  std::vector<Record> GetRecords(const RecordQuery& query);
  // Asked by an export before it writes what a record describes: false when the host chose to
  // leave it out (its export filter). True when the host set no filter.
  bool ShouldExportRecord(const Record& record);

  // Reports export progress to the host; true once the user asked to cancel.
  bool UpdateExportProgressAndCheckForCancel(U64 completed_frames, U64 total_frames);

 private:
  // The store, reached only by the SDK's and the host's own sources.
  friend struct SdkAccess;
  std::unique_ptr<ResultsStore> store;
};
