// The plug-in's results object: bubble, frame-table and export texts in TRF7970A terms, and the
// operations, register state and records a host reads beside the frames.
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
  // The operation lines of the transaction listing: empty unless both data lines are assigned.
  std::vector<Operation> GetOperations() override;
  // The chip's registers as its model holds them after the operations up to `sample`.
  std::vector<RegisterState> GetRegisterState(U64 sample) override;
  void VisitOperations(const std::function<bool(const Operation&)>& visit,
                       ValueTexts values) override;
  std::vector<RecordKind> GetRecordKinds() override;
  // One function per kind of record below.
  void VisitRecords(const RecordQuery& query,
                    const std::function<bool(const Record&)>& visit) override;

  // A walked operation as the SDK hands it to a host.
  static Operation ListedOperation(const WalkedOperation& walked);
  // Where the listing's times count from: the analyzer's trigger sample and sample rate.
  ListingTimebase Timebase();

 private:
  // The radio trace's frames and events ("radio-entry" records).
  void VisitRadioEntryRecords(const RecordQuery& query,
                              const std::function<bool(const Record&)>& visit);
  // Packets and transactions have no table text of their own.
  void AddNotSupportedText();

  KorvelAnalyzerSettings* settings;
  Analyzer* analyzer;
  TransactionDecoder bubble_decoder;  // the bubble cache
};
