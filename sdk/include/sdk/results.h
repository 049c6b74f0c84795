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

// Who calls what, on which thread:
// - Writing (AddFrame, AddMarker, CommitResults, CommitPacketAndStartNewPacket,
//   AddChannelBubblesWillAppearOn): the analyzer's worker thread alone.
// - Reading (GetNumFrames, GetFrame, GetPacketContainingFrameSequential): any thread, at any
//   time, several at once. A reader sees exactly what the worker published with its last
//   CommitResults, never a half-written frame; frames once committed never change.
// - Bubble and table texts (GenerateBubbleText, Generate...TabularText): the host, from one
//   thread at a time (the analyzer may keep a cache from one call to the next), beside the
//   worker. Each call leaves its texts in the calling thread's own result strings.
// - Exports (GenerateExportFile) and records (VisitRecords): the host, on any thread, beside
//   the texts and each other. An export asks ShouldExportRecord and
//   UpdateExportProgressAndCheckForCancel on its own thread, and the host's handlers answer
//   there.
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

  // Texts the host asks for: each call replaces the calling thread's result strings
  // (ClearResultStrings, AddResultString) with the texts of one frame, packet or transaction.
  // GenerateExportFile writes `file` whole before it returns.
  virtual void GenerateBubbleText(U64 frame_index, Channel& channel, DisplayBase display_base) = 0;
  virtual void GenerateExportFile(const char* file, DisplayBase display_base,
                                  U32 export_type_user_id) = 0;
  virtual void GenerateFrameTabularText(U64 frame_index, DisplayBase display_base) = 0;
  virtual void GeneratePacketTabularText(U64 packet_id, DisplayBase display_base) = 0;
  virtual void GenerateTransactionTabularText(U64 transaction_id, DisplayBase display_base) = 0;

  // Writing, from the analyzer's worker thread only. Nothing added is seen by a reader before
  // the next CommitResults. AddFrame returns the new frame's index.
  U64 AddFrame(const Frame& frame);
  void AddMarker(U64 sample_number, MarkerType marker_type, Channel& channel);
  // Publishes everything added so far to the readers.
  void CommitResults();
  // Closes the packet of the frames added since the previous call; returns its id, or NO_INDEX
  // when it holds no frame (an empty packet takes no id).
  U64 CommitPacketAndStartNewPacket();
  void AddChannelBubblesWillAppearOn(const Channel& channel);

  // The calling thread's result strings, set by the Generate... texts: alternatives of one
  // text, shortest first. The texts are copied during the call; the non-null arguments are
  // joined into one string.
  void ClearResultStrings();
  void AddResultString(const char* str1, const char* str2 = nullptr, const char* str3 = nullptr,
                       const char* str4 = nullptr, const char* str5 = nullptr,
                       const char* str6 = nullptr);

  // Reading, from any thread: only what was committed. Once the analysis has ended the count
  // is final. While a host follows the running analysis (an export or a count written beside
  // it), the count is of whole packets, and the call waits until they reach a packet beyond the
  // one that holds the next frame the calling thread would read (the one after the last it
  // read), or until the analysis ends: a reader that walks the frames in order and asks again
  // on its way sees the capture's end only where it ends.
  U64 GetNumFrames();
  // A copy of a committed frame. Reading at or beyond GetNumFrames() is a caller's fault: checked
  // builds abort with a message, others return a zero frame.
  Frame GetFrame(U64 frame_index);
  // The id of the packet holding the frame, NO_INDEX when it lies in no closed packet.
  U64 GetPacketContainingFrameSequential(U64 frame_index);

  // Records (sdk/records.h) that the analyzer publishes beside its frames. The analyzer
  // overrides GetRecordKinds and VisitRecords; the defaults publish none.
  //
  // The kinds it publishes and their fields, the same at every call. Any thread, at any time.
  virtual std::vector<RecordKind> GetRecordKinds();
  // The records of `query.kind`, handed to `visit` one at a time and kept by nobody: a host
  // counts or lists them over a long capture without holding them all. `visit` returns false to
  // stop. A kind the analyzer does not publish visits none. Called by a host on any thread once
  // the analysis has ended, or beside it while the host follows the analysis (GetNumFrames then
  // waits for the frames the records are made of); the records are made from committed frames
  // only. Several threads may visit at once.
  virtual void VisitRecords(const RecordQuery& query,
                            const std::function<bool(const Record&)>& visit);
  // Every record VisitRecords visits, collected.
  std::vector<Record> GetRecords(const RecordQuery& query);
  // Asked by the analyzer's exports, on the exporting thread, before they write what a record
  // describes: false when the host's export filter leaves it out. Leaving a record out changes
  // what is written, never how the capture is decoded. True when the host set no filter.
  bool ShouldExportRecord(const Record& record);
  // Whether the host set an export filter, as the exporting thread sees it: an export over
  // millions of records may skip making them for ShouldExportRecord when none is set.
  bool HasExportFilter();

  // Asked by the analyzer's exports, on the exporting thread: reports how far the export got;
  // true once the host asked to cancel it.
  bool UpdateExportProgressAndCheckForCancel(U64 completed_frames, U64 total_frames);

 private:
  // The store, reached only by the SDK's and the host's own sources.
  friend struct SdkAccess;
  std::unique_ptr<ResultsStore> store;
};
