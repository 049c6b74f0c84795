// The plug-in's results object: bubble, frame-table and export texts in TRF7970A terms, and the
// records a host reads beside the frames.
//
// Who calls, and on which thread. The analyzer makes the object in SetupResults, before its
// worker adds the first frame; the worker then adds and commits frames through the SDK's base
// class, and nothing here writes to the frame store. Everything here only reads committed
// frames, and may be called from any thread of the host, at the same time as the analysis runs
// (each read of GetNumFrames follows the analysis up to the frames it needs) and as the other
// calls here:
// - The bubble texts keep one decoder between calls (the bubble cache): GenerateBubbleText is
//   asked from one thread at a time. The table texts keep no state of their own.
// - Every export, list, state and record visit decodes the capture anew with a decoder of its
//   own (ListingWalk), so any number of them may run beside each other and beside the bubbles.
// - Result strings (the texts handed back through AddResultString) are the calling thread's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/listing_walk.h"
#include "sdk/analyzer.h"
#include "sdk/records.h"
#include "sdk/results.h"
#include "sdk/types.h"
#include "trf7970a/transaction_decoder.h"

class KorvelAnalyzerSettings;

class KorvelAnalyzerResults : public AnalyzerResults {
 public:
  // `analyzer` gives the capture's sample rate and trigger sample; both it and `settings`
  // outlive the results object (the analyzer owns all three).
  KorvelAnalyzerResults(Analyzer* analyzer, KorvelAnalyzerSettings* settings);
  ~KorvelAnalyzerResults() override;

  void GenerateBubbleText(U64 frame_index, Channel& channel, DisplayBase display_base) override;
  // Writes the export `export_type_user_id` names (KorvelExports), the listing for an id that
  // names none.
  void GenerateExportFile(const char* file, DisplayBase display_base,
                          U32 export_type_user_id) override;
  void GenerateFrameTabularText(U64 frame_index, DisplayBase display_base) override;
  void GeneratePacketTabularText(U64 packet_id, DisplayBase display_base) override;
  void GenerateTransactionTabularText(U64 transaction_id, DisplayBase display_base) override;
  // The records it publishes beside its frames: the listing's operations ("operation"), the
  // chip's registers at a moment ("register"), the capture's transactions ("transaction"), the
  // radio trace's frames and events ("radio-entry"), and what the firmware did wrong by the
  // chip's rules ("lint-finding", "lint-rule"). Dispatched by kind in
  // operation_records.cpp, one function per kind.
  std::vector<RecordKind> GetRecordKinds() override;
  void VisitRecords(const RecordQuery& query,
                    const std::function<bool(const Record&)>& visit) override;

  // One register as the chip model holds it at a moment: `known` is false for a register that
  // no operation since the chip's last reset has revealed; `source` names the operation that
  // last set it.
  struct RegisterState {
    U32 address = 0;
    std::string name;
    std::string title;  // the name, numbered where two registers' names are alike
    bool known = false;
    U64 value = 0;
    std::string fields;
    std::string source;
  };
  // The chip's registers as its model holds them after the operations up to `sample`: empty
  // unless both data lines are assigned.
  std::vector<RegisterState> GetRegisterState(U64 sample);

  // Where the listing's times count from: the analyzer's trigger sample and sample rate.
  ListingTimebase Timebase();

 private:
  // The records of each kind, one function a kind.
  void VisitOperationRecords(const RecordQuery& query,
                             const std::function<bool(const Record&)>& visit);
  void VisitRegisterRecords(const RecordQuery& query,
                            const std::function<bool(const Record&)>& visit);
  void VisitTransactionRecords(const std::function<bool(const Record&)>& visit);
  void VisitRadioEntryRecords(const RecordQuery& query,
                              const std::function<bool(const Record&)>& visit);
  void VisitLintFindingRecords(const std::function<bool(const Record&)>& visit);
  // Packets and transactions have no table text of their own.
  void AddNotSupportedText();

  KorvelAnalyzerSettings* settings;
  Analyzer* analyzer;
  TransactionDecoder bubble_decoder;  // the bubble cache
};
