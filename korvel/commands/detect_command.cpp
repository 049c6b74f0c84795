// korvel detect: the lines and the SPI mode found from the capture itself, printed with the
// evidence for them and, when two candidates are too close to call, all the close ones.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "analysis/session.h"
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
    command
        .add_option("CAPTURE", options.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
        ->required();
    AddCaptureOptions(command, options.capture);
    command.footer(
        "Exit status: 0 the settings are clear, 1 two candidates are too close to call (they are\n"
        "listed), 3 no SPI-like traffic or a bad capture file.");
  }

  // Exit 0 when the settings are clear, 1 when two candidates are too close to call, 3 when the
  // capture holds no SPI-like traffic.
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
    if (!detection.confident) {
      std::printf("too close to call; the candidates:\n");
      for (const DetectedCandidate* candidate : detection.CloseCandidates()) {
        std::printf("candidate: %g %s\n", candidate->score,
                    JoinedWords(candidate->options).c_str());
      }
    }
    if (std::fflush(stdout) != 0) {
      throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot write to standard output");
    }
    return detection.confident ? EXIT_OK : EXIT_RUNTIME_FAILURE;
  }

 private:
  DetectOptions options;
};

}  // namespace

Command& DetectCommand() {
  static Detect command;
  return command;
}
