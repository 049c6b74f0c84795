// The settings that a capture's own edges and the plug-in's decoding of them suggest: what
// `korvel detect` prints and what `decode --detect` and `view --detect` apply.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture.h"
#include "plugin_loader.h"
#include "settings/settings_request.h"

// One set of settings tried on the capture.
struct DetectedCandidate {
  SettingsRequest request;
  std::vector<std::string> options;  // the same, as `korvel decode` takes them
  double score = 0;                  // of 100
  std::string label;                 // "CPHA 1, MSB first, 8 bits", what tells it from others
};

struct SettingsDetection {
  std::vector<std::string> notes;             // what the lines' names and edges disagree on
  std::vector<DetectedCandidate> candidates;  // best first, never empty
  bool confident = false;                     // the best stands clear of the runner-up
  std::string why;                            // the evidence, in one line
  // Whether a reading of the chip's own words (8 bits, MSB first) knows the traffic; when none
  // does, `traffic` says so with the best share.
  bool chip_traffic = false;
  std::string traffic;
  // What the waveform alone cannot settle among the candidates as good as the best (the bit
  // order, the word length, which data line is MOSI), when nothing else splits them and the
  // traffic is not the chip's.
  std::vector<std::string> unsettled;
  std::string UnsettledText() const;

  const DetectedCandidate& Best() const { return candidates.front(); }
  const DetectedCandidate* RunnerUp() const {
    return candidates.size() > 1 ? &candidates[1] : nullptr;
  }
  // The candidates too close to the best to call, the best among them.
  std::vector<const DetectedCandidate*> CloseCandidates() const;
  // The best candidate's options and why, in one line.
  std::string Summary() const;
};

// Detects the settings of `capture` (read whole), trying each candidate with analyzers of its
// own from `plugin` over the capture's first part. Throws ProgramError with EXIT_BAD_CAPTURE,
// naming `capture_name`, when the capture holds no SPI-like traffic.
SettingsDetection DetectSettings(const PluginLibrary& plugin,
                                 const std::shared_ptr<CaptureData>& capture,
                                 const std::string& capture_name);

// A line as the options name it: its name where that is plain and unique in the capture, else
// its index; "none" for no line.
std::string LineArgument(const CaptureData& capture, const std::optional<U32>& line);

// A copy of the capture up to `end` (exclusive), for long captures; the capture itself when it
// ends there already.
std::shared_ptr<CaptureData> FirstPart(const std::shared_ptr<CaptureData>& capture, U64 end);

// Words joined by single spaces: the options as one would type them.
std::string JoinedWords(const std::vector<std::string>& words);
