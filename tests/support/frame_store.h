// A real results store with no texts of its own, and builders for the frames the capture would
// add: word frames with their transaction flags, and clock-polarity error frames.
#pragma once

#include <vector>

#include "sdk/results.h"
#include "sdk/types.h"

class FrameStore : public AnalyzerResults {
 public:
  struct Word {
    U64 mosi;
    U64 miso;
  };

  void GenerateBubbleText(U64, Channel&, DisplayBase) override {}
  void GenerateExportFile(const char*, DisplayBase, U32) override {}
  void GenerateFrameTabularText(U64, DisplayBase) override {}
  void GeneratePacketTabularText(U64, DisplayBase) override {}
  void GenerateTransactionTabularText(U64, DisplayBase) override {}

  // One word frame; returns its index.
  U64 AddWord(U64 mosi, U64 miso, U8 flags = 0);
  // An error frame (SETTINGS_MISMATCH_FLAG with DISPLAY_AS_ERROR_FLAG, no data); returns its index.
  U64 AddErrorFrame();
  // The words of one enable-active period: the first with TRANSACTION_START_FLAG, the last with
  // TRANSACTION_END_FLAG unless `ends` is false (a dropped partial word, or no enable line).
  void AddTransaction(const std::vector<Word>& words, bool ends = true);
  // Publishes what was added, as the capture does after each word.
  void Commit() { CommitResults(); }

 private:
  U64 next_sample = 0;
};
