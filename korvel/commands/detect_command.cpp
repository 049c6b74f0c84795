// korvel detect: the lines and the SPI mode found from the capture itself, printed with the
// evidence for them and, when two candidates are too close to call, all the close ones.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "analysis/session.h"
#include "analysis/summary.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "detect/settings_detector.h"
#include "program_error.h"

namespace {

struct DetectOptions {
  CaptureOptions capture;
};

class Detect : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    AddCaptureFile(command, options.capture);
    command.footer(
        "Exit status: 0 the settings are clear, 1 two candidates are too close to call or the\n"
        "sample rate is too low for the clock (the candidates are listed), 3 no SPI-like traffic\n"
        "or a bad capture file, 5 the traffic is not the TRF7970A's and what the waveform alone\n"
        "cannot settle (the bit order, the word length, which data line is MOSI) is left open\n"
        "(the candidates are listed).");
  }

  // Exit 0 when the settings are clear, 1 when two candidates are too close to call, 3 when the
  // capture holds no SPI-like traffic, 5 when only what the waveform cannot settle is open.
  int Run(const CommonOptions& common) override {
    AnalysisSession session(common);
    session.ReadCapture(options.capture);
    const SettingsDetection detection =
        DetectSettings(session.Loaded().plugin, session.Capture(), session.CaptureName());
    for (const std::string& note : detection.notes) session.Note(note);
    const DetectedCandidate& best = detection.Best();

    session.ApplySettings(best.request, ChannelFallback::KEEP);
    const char* saved = session.Settings().SaveSettings();

    std::printf("options: %s\n", JoinedWords(best.options).c_str());
    std::printf("settings: %s\n", saved != nullptr ? saved : "");
    std::printf("score: %g (%s)", best.score, best.label.c_str());
    if (const DetectedCandidate* runner_up = detection.RunnerUp()) {
      std::printf("; runner-up: %g (%s)", runner_up->score, runner_up->label.c_str());
    }
    std::printf("\nwhy: %s\n", detection.why.c_str());
    if (!detection.traffic.empty()) std::printf("traffic: %s\n", detection.traffic.c_str());
    // A clock the rate barely resolves loses and invents edges: no candidate can be trusted.
    const ClockSampling sampling =
        SurveyClockSampling(*session.Capture(), ChosenLine(session.Settings(), "clock"));
    const bool undersampled = sampling.TooCoarse();
    const bool confident = detection.confident && !undersampled;
    const bool unsettled = !confident && !undersampled && !detection.unsettled.empty();
    if (undersampled) {
      std::printf("unsure: %s; the candidates:\n",
                  SampleRateNote(sampling, session.Capture()->GetSampleRate()).c_str());
    } else if (unsettled) {
      std::printf(
          "unsettled: the waveform alone cannot tell %s, and the traffic is not the "
          "TRF7970A's to settle it; the candidates:\n",
          detection.UnsettledText().c_str());
    } else if (!confident) {
      std::printf("too close to call; the candidates:\n");
    }
    if (!confident) {
      for (const DetectedCandidate* candidate : detection.CloseCandidates()) {
        std::printf("candidate: %g %s\n", candidate->score,
                    JoinedWords(candidate->options).c_str());
      }
    }
    if (std::fflush(stdout) != 0) {
      throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot write to standard output");
    }
    if (confident) return EXIT_OK;
    return unsettled ? EXIT_SETTINGS_UNSETTLED : EXIT_RUNTIME_FAILURE;
  }

 private:
  DetectOptions options;
};

}  // namespace

Command& DetectCommand() {
  static Detect command;
  return command;
}
