// A one-line progress bar on standard error, one bar over the whole run, redrawn by a thread of
// its own so that the work it watches only has to keep a counter.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "sdk/types.h"

// The stages of a run, in the order they come: the capture read, the plug-in's analysis, what
// is written from its results (an export, a listing, a page), and the summary's last counts.
enum class ProgressStage { READING, ANALYSING, WRITING, SUMMING_UP };

// The part of the run a phase shows, from its first stage to its last: a file read while it is
// analysed is one phase over both.
struct ProgressSpan {
  ProgressStage first;
  ProgressStage last;
};

// How far a phase is: `total` 0 when its end is not known.
struct ProgressFraction {
  U64 done;
  U64 total;
};

// The bar's arithmetic, apart from the screen: each stage's share of the whole run, the part of
// it shown so far, which only grows, and the phase shown, which never goes back to an earlier
// stage. Called by ProgressDisplay under its lock; a test drives it directly.
class RunProgress {
 public:
  // Each stage's share of a run's time, from a decode of a 2M-word VCD capture read whole to a
  // listing: reading 1.8 s, the analysis 0.4 s with the listing written beside it and finished
  // 0.1 s after, the summary 1.4 s.
  static constexpr std::array<double, 4> STAGE_SHARES = {0.50, 0.10, 0.05, 0.35};

  // The line for a phase drawn `seconds` into the run; `label` is kept unless a phase of a
  // later stage was drawn before.
  std::string Line(const ProgressSpan& span, const std::string& label, ProgressFraction fraction,
                   double seconds);
  // The part of the run shown on the last line, from 0 to 1.
  double Shown() const { return shown; }

 private:
  double shown = 0.0;
  int latest_stage = -1;
  std::string latest_label;
};

// Its members may be called from any thread: each takes the display's lock, which its own thread
// holds while it draws (and while it calls the phase's source).
class ProgressDisplay {
 public:
  using Fraction = ProgressFraction;
  // What work after the analysis shows: an export, a listing, a page.
  static constexpr ProgressSpan AFTER_ANALYSIS = {ProgressStage::WRITING, ProgressStage::WRITING};

  explicit ProgressDisplay(bool enabled);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Starts showing a phase over `span` of the run; `source` is called on the display's thread.
  void StartPhase(const std::string& label, std::function<Fraction()> source,
                  ProgressSpan span = AFTER_ANALYSIS);
  // Takes the bar off the screen until the next phase.
  void EndPhase();
  // Prints a line of its own on standard error without mangling the bar.
  void Note(const std::string& line);
  // The label of the phase last started by any display ("reading x.vcd"), shown or not: what
  // the program was doing when it ran out of memory. Empty before the first phase.
  static std::string LastPhase();

 private:
  void Run(std::stop_token stop);
  void Draw();
  void Erase();

  const bool enabled;
  std::mutex mutex;
  std::condition_variable_any wake;
  bool drawn = false;
  std::string label;
  std::function<Fraction()> source;
  ProgressSpan span = AFTER_ANALYSIS;
  RunProgress run;
  const std::chrono::steady_clock::time_point run_start = std::chrono::steady_clock::now();
  std::jthread thread;
};

// A phase shown while it lives: the bar comes off however the work leaves, an error included.
class ProgressPhase {
 public:
  ProgressPhase(ProgressDisplay& display, const std::string& label,
                std::function<ProgressDisplay::Fraction()> source,
                ProgressSpan span = ProgressDisplay::AFTER_ANALYSIS)
      : display(display) {
    display.StartPhase(label, std::move(source), span);
  }
  ~ProgressPhase() { display.EndPhase(); }
  ProgressPhase(const ProgressPhase&) = delete;
  ProgressPhase& operator=(const ProgressPhase&) = delete;

  // Takes the bar off before the phase's scope ends (ending twice does nothing more).
  void End() { display.EndPhase(); }

 private:
  ProgressDisplay& display;
};
