// A one-line progress bar on standard error, redrawn by a thread of its own so that the work it
// watches only has to keep a counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "sdk/types.h"

// Its members may be called from any thread: each takes the display's lock, which its own thread
// holds while it draws (and while it calls the phase's source).
class ProgressDisplay {
 public:
  // How far a phase is: `total` 0 when its end is not known.
  struct Fraction {
    U64 done;
    U64 total;
  };

  explicit ProgressDisplay(bool enabled);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Starts showing a phase; `source` is called on the display's thread.
  void StartPhase(const std::string& label, std::function<Fraction()> source);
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
  std::chrono::steady_clock::time_point phase_start;
  std::jthread thread;
};

// A phase shown while it lives: the bar comes off however the work leaves, an error included.
class ProgressPhase {
 public:
  ProgressPhase(ProgressDisplay& display, const std::string& label,
                std::function<ProgressDisplay::Fraction()> source)
      : display(display) {
    display.StartPhase(label, std::move(source));
  }
  ~ProgressPhase() { display.EndPhase(); }
  ProgressPhase(const ProgressPhase&) = delete;
  ProgressPhase& operator=(const ProgressPhase&) = delete;

  // Takes the bar off before the phase's scope ends (ending twice does nothing more).
  void End() { display.EndPhase(); }

 private:
  ProgressDisplay& display;
};
