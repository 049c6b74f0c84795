// The host's store of an analyzer's frames, markers and packets, and the base of the analyzer's
// results object that renders them as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/frame.h"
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

  // Reading, from any thread: only what was committed.
  U64 GetNumFrames();
  // A copy of a committed frame. Reading at or beyond GetNumFrames() is a caller's fault: checked
  // builds abort with a message, others return a zero frame.
  Frame GetFrame(U64 frame_index);
  // The id of the packet holding the frame, NO_INDEX when it lies in no closed packet.
  U64 GetPacketContainingFrameSequential(U64 frame_index);

  // What the analyzer's protocol does, operation by operation, for hosts that list operations
  // beside the frames: the frame each begins at, the label of its transaction as the analyzer
  // shows it, its text, its bytes, and the field lines that explain its data bytes, one per
  // byte as the analyzer annotates them. None unless the analyzer lists them; asked for only
  // once the analysis has ended.
  struct Operation {
    U64 first_frame;
    std::string label;
    std::string text;
    std::string bytes;
    std::vector<std::string> fields;
  };
  virtual std::vector<Operation> GetOperations();

  // Reports export progress to the host; true once the user asked to cancel.
  bool UpdateExportProgressAndCheckForCancel(U64 completed_frames, U64 total_frames);

 private:
  // The store, reached only by the SDK's and the host's own sources.
  friend struct SdkAccess;
  std::unique_ptr<ResultsStore> store;
};
