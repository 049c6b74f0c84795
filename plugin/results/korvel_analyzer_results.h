// The plug-in's results object: bubble, frame-table and export texts in TRF7970A terms.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "radio/radio_frame.h"
#include "results/listing_observer.h"
#include "sdk/results.h"
#include "sdk/types.h"
#include "trf7970a/transaction_decoder.h"

class KorvelAnalyzer;
class KorvelAnalyzerSettings;

class KorvelAnalyzerResults : public AnalyzerResults {
 public:
  KorvelAnalyzerResults(KorvelAnalyzer* analyzer, KorvelAnalyzerSettings* settings);
  ~KorvelAnalyzerResults() override;

  void GenerateBubbleText(U64 frame_index, Channel& channel, DisplayBase display_base) override;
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

  // One operation as the listing decoded it, whole: its label as the listing shows it, its text,
  // its bytes and its facts, and (when asked for) a text per data byte.
  struct WalkedOperation {
    std::string label;
    std::string text;
    std::string bytes;
    OperationFacts facts;
    std::vector<ValueText> values;
  };
  // Called with each operation once its last data byte (or its transaction's end) is decoded;
  // returns whether the operation's lines stay in the listing.
  using OperationListener = std::function<bool(const WalkedOperation& operation)>;
  // Takes each step's listing text (and empties it, or keeps it to gather more) with the next
  // frame to decode; returns false to stop.
  using ListingWriter = std::function<bool(std::string& output, U64 next_frame)>;
  // Decodes the whole capture into the transaction listing, telling `observer` (if any) each
  // operation as it goes and `on_operation` each operation once it is whole: the one decoding
  // behind the listing and every export made from it. False when `write` stopped it. With
  // `value_texts` every operation's data bytes get their texts.
  bool WalkListing(ListingObserver* observer, const OperationListener& on_operation,
                   const ListingWriter& write, bool value_texts);
  // The same walk keeping every operation, for the exports that only observe it.
  bool WalkListing(ListingObserver* observer, const ListingWriter& write);
  // A walked operation as the SDK hands it to a host.
  static Operation ListedOperation(const WalkedOperation& walked);

 private:
  void ExportFrameList(const char* file, DisplayBase display_base);
  void ExportTransactionListing(const char* file);
  void ExportRadioTrace(const char* file, bool json_lines);
  void ExportRadioTracePcapng(const char* file);
  // The radio trace of the listing's operations, all of them fed to the chip model; of its
  // entries, those that an operation the host's filter keeps takes part in. Empty when the
  // export was cancelled.
  std::optional<std::vector<KorvelRadio::TraceEntry>> TraceListing();
  void ExportOperationsJsonLines(const char* file);
  // Appends the operation line of the operation that `decoder` has just begun, then decodes and
  // appends its annotation lines while `operation` gathers its facts. Returns the decoder's
  // result that ended the annotations early (a transaction boundary, the next operation or the
  // end of the capture), or DECODE_NONE when the operation was annotated to its last frame.
  TransactionDecoder::DecodeResult AppendOperation(TransactionDecoder& decoder,
                                                   const std::string& label, U64 trigger_sample,
                                                   U32 sample_rate, U64& previous_row_sample,
                                                   ListingObserver* observer, std::string& output,
                                                   bool value_texts, WalkedOperation& operation);
  // Packets and transactions have no table text of their own.
  void AddNotSupportedText();

  KorvelAnalyzerSettings* settings;
  KorvelAnalyzer* analyzer;
  TransactionDecoder bubble_decoder;  // the bubble cache
};
