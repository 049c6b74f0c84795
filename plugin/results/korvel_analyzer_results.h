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
  // The records it publishes beside its frames: the listing's operations ("operation"), the
  // chip's registers at a moment ("register") and the capture's transactions ("transaction").
  // Declared and visited in operation_records.cpp.
  std::vector<RecordKind> GetRecordKinds() override;
  void VisitRecords(const RecordQuery& query,
                    const std::function<bool(const Record&)>& visit) override;

  // What the listing's decoding gathers of one operation, in the chip's terms.
  enum OperationKind : S32 {
    OPERATION_COMMAND = 1,
    OPERATION_READ = 2,
    OPERATION_WRITE = 3,
  };
  struct OperationFacts {
    OperationKind kind = OPERATION_COMMAND;
    U32 code = 0;  // the command code, or the register the access begins at
    bool continuous = false;
    bool fifo = false;       // data went into or came out of the FIFO
    bool cut_short = false;  // its transaction ended before the operation's data did
    U64 first_frame = 0;
    U64 last_frame = 0;
    U64 first_sample = 0;
    U64 last_sample = 0;
    // One entry per data byte, in order: the register it went to or came from, and its value.
    std::vector<U32> registers;
    std::vector<U64> data;
  };
  // A data byte in words: the listing's whole line for it, and its field-by-field explanation
  // alone (empty where the register has no fields).
  struct ValueText {
    std::string text;
    std::string fields;
  };
  // One register as the chip model holds it at a moment: `known` is false for a register that
  // no operation since the chip's last reset has revealed; `source` names the operation that
  // last set it.
  struct RegisterState {
    U32 address = 0;
    std::string name;
    bool known = false;
    U64 value = 0;
    std::string fields;
    std::string source;
  };
  // The chip's registers as its model holds them after the operations up to `sample`: empty
  // unless both data lines are assigned.
  std::vector<RegisterState> GetRegisterState(U64 sample);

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
  // Asked by every export before it writes an operation: the host's export filter, shown the
  // operation's record (without its detail fields). Called on the exporting thread.
  bool ShouldExportOperation(const WalkedOperation& operation);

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
  // The records of each kind, one function a kind (operation_records.cpp).
  void VisitOperationRecords(const RecordQuery& query,
                             const std::function<bool(const Record&)>& visit);
  void VisitRegisterRecords(const RecordQuery& query,
                            const std::function<bool(const Record&)>& visit);
  void VisitTransactionRecords(const std::function<bool(const Record&)>& visit);
  // Fills `record` (reusing its storage) with the operation's record.
  void FillOperationRecord(const WalkedOperation& operation, bool with_details, Record& record);
  // Packets and transactions have no table text of their own.
  void AddNotSupportedText();

  KorvelAnalyzerSettings* settings;
  KorvelAnalyzer* analyzer;
  TransactionDecoder bubble_decoder;  // the bubble cache
};
