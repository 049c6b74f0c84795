// The plug-in's results object: bubble, frame-table and export texts in TRF7970A terms.
#pragma once

#include <string>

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

 private:
  void ExportFrameList(const char* file, DisplayBase display_base);
  void ExportTransactionListing(const char* file);
  // Appends the operation line of the operation that `decoder` has just begun, then decodes and
  // appends its annotation lines. Returns the decoder's result that ended the annotations early
  // (a transaction boundary, the next operation or the end of the capture), or DECODE_NONE when
  // the operation was annotated to its last frame.
  TransactionDecoder::DecodeResult AppendOperation(TransactionDecoder& decoder,
                                                   const std::string& label, U64 trigger_sample,
                                                   U32 sample_rate, U64& previous_row_sample,
                                                   std::string& output);
  // Packets and transactions have no table text of their own.
  void AddNotSupportedText();

  KorvelAnalyzerSettings* settings;
  KorvelAnalyzer* analyzer;
  TransactionDecoder bubble_decoder;  // the bubble cache
};
