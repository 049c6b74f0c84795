// The progress bar: a label, a bar and a percentage, or the seconds spent while the end of the
// work is not known. Only whole lines reach standard error besides it.
#include "progress.h"

#include <cstdio>

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 30;
constexpr int LINE_WIDTH = 79;

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled) : enabled(enabled) {
  if (enabled) thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

ProgressDisplay::~ProgressDisplay() {
  if (!enabled) return;
  // Asked to stop before the bar is erased, so that the thread draws it no more.
  thread.request_stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    Erase();
  }
  thread.join();
}

namespace {
std::mutex last_phase_mutex;
std::string last_phase;
}  // namespace

std::string ProgressDisplay::LastPhase() {
  const std::lock_guard<std::mutex> lock(last_phase_mutex);
  return last_phase;
}

void ProgressDisplay::StartPhase(const std::string& phase_label,
                                 std::function<Fraction()> phase_source) {
  {
    const std::lock_guard<std::mutex> lock(last_phase_mutex);
    last_phase = phase_label;
  }
  if (!enabled) return;
  std::lock_guard<std::mutex> lock(mutex);
  label = phase_label;
  source = std::move(phase_source);
  phase_start = std::chrono::steady_clock::now();
  // Shown at once, so that even a phase shorter than one redraw says what is going on.
  Draw();
}

void ProgressDisplay::EndPhase() {
  if (!enabled) return;
  std::lock_guard<std::mutex> lock(mutex);
  source = nullptr;
  Erase();
}

void ProgressDisplay::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex);
  Erase();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void ProgressDisplay::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stop.stop_requested()) {
    // Woken early only by the stop request.
    wake.wait_for(lock, stop, REDRAW_INTERVAL, [] { return false; });
    if (!stop.stop_requested() && source) Draw();
  }
}

void ProgressDisplay::Draw() {
  const Fraction fraction = source();
  char line[LINE_WIDTH + 1];
  if (fraction.total > 0) {
    const double part =
        fraction.done >= fraction.total ? 1.0 : static_cast<double>(fraction.done) / fraction.total;
    const int filled = static_cast<int>(part * BAR_WIDTH);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    std::snprintf(line, sizeof line, "%-36.36s [%s] %3d%%", label.c_str(), bar,
                  static_cast<int>(part * 100));
  } else {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start).count();
    std::snprintf(line, sizeof line, "%-36.36s %.1f s", label.c_str(), seconds);
  }
  std::fprintf(stderr, "\r%-*s", LINE_WIDTH, line);
  std::fflush(stderr);
  drawn = true;
}

void ProgressDisplay::Erase() {
  if (!drawn) return;
  std::fprintf(stderr, "\r%*s\r", LINE_WIDTH, "");
  std::fflush(stderr);
  drawn = false;
}
