// A real analyzer whose results object is filled the way the capture fills it: one frame per
// word, transaction flags on the first and last word, one packet per transaction. For the tests
// of the texts and the export, which need frames but not the edges behind them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/paths.h"
#include "trf7970a/frame_flags.h"

struct Word {
  U64 mosi;
  U64 miso;
};

class FrameCapture {
 public:
  static constexpr U32 DEFAULT_SAMPLE_RATE_HZ = 1000000;
  static constexpr U64 WORD_SAMPLES = 16;
  static constexpr U8 ERROR_FRAME_FLAGS = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;

  FrameCapture(U32 sample_rate, U64 trigger_sample, bool with_mosi = true, bool with_miso = true)
      : capture(std::make_shared<CaptureData>(sample_rate, trigger_sample)) {
    const U32 mosi = capture->AddLine("MOSI", BIT_LOW);
    const U32 miso = capture->AddLine("MISO", BIT_LOW);
    const U32 clock = capture->AddLine("CLOCK", BIT_LOW);
    const U32 enable = capture->AddLine("ENABLE", BIT_HIGH);
    settings = static_cast<KorvelAnalyzerSettings*>(HostControl::GetSettings(analyzer));
    settings->mosi_line = with_mosi ? capture->GetChannel(mosi) : NO_CHANNEL;
    settings->miso_line = with_miso ? capture->GetChannel(miso) : NO_CHANNEL;
    settings->clock_line = capture->GetChannel(clock);
    settings->enable_line = capture->GetChannel(enable);
    HostControl::AttachCapture(analyzer, capture);
    analyzer.SetupResults();
    results = HostControl::GetResults(analyzer);
  }
  FrameCapture() : FrameCapture(DEFAULT_SAMPLE_RATE_HZ, 0) {}

  // Words evenly spaced from the next free sample, or at the given first samples. The packet
  // stays open when `close_packet` is false, as the capture's last one does.
  void AddTransaction(const std::vector<Word>& words, std::vector<U64> first_samples = {},
                      bool close_packet = true) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      Frame frame;
      frame.first_sample = first_samples.empty() ? next_sample : first_samples.at(i);
      frame.last_sample = frame.first_sample + WORD_SAMPLES - 1;
      frame.first_data = words[i].mosi;
      frame.second_data = words[i].miso;
      if (i == 0) frame.flags |= TRANSACTION_START_FLAG;
      if (i + 1 == words.size()) frame.flags |= TRANSACTION_END_FLAG;
      results->AddFrame(frame);
      next_sample = frame.last_sample + 1;
    }
    next_sample += WORD_SAMPLES;
    results->CommitResults();
    if (close_packet) results->CommitPacketAndStartNewPacket();
  }

  void AddErrorFrame() {
    Frame frame;
    frame.first_sample = next_sample;
    frame.last_sample = next_sample + WORD_SAMPLES - 1;
    frame.flags = ERROR_FRAME_FLAGS;
    results->AddFrame(frame);
    results->CommitResults();
    next_sample += 2 * WORD_SAMPLES;
  }

  std::vector<std::string> Bubble(U64 frame, const Channel& line,
                                  DisplayBase base = DISPLAY_HEXADECIMAL) {
    Channel channel = line;
    results->GenerateBubbleText(frame, channel, base);
    return HostControl::GetResultStrings(*results);
  }
  std::vector<std::string> MosiBubble(U64 frame) { return Bubble(frame, settings->mosi_line); }
  std::vector<std::string> MisoBubble(U64 frame) { return Bubble(frame, settings->miso_line); }

  U64 FrameReads() { return HostControl::GetFrameReadCount(*results); }

  // The export written to `path`, read back.
  std::string Export(DisplayBase base = DISPLAY_HEXADECIMAL, U32 export_type = 0) {
    results->GenerateExportFile(path.c_str(), base, export_type);
    return ReadFile(path);
  }

  static std::string ReadFile(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }

  std::shared_ptr<CaptureData> capture;
  KorvelAnalyzer analyzer;
  KorvelAnalyzerSettings* settings = nullptr;
  AnalyzerResults* results = nullptr;
  U64 next_sample = 100;
  // One export file per test, in the build folder.
  std::string path = TestPaths::BinaryDir() + "/export_test_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
};
