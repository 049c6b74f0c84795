// The progress bar: a label, a bar and a percentage of the whole run, the seconds spent and the
// time left, or only the seconds while nothing of the run's end is known. Only whole lines reach
// standard error besides it.
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 20;
constexpr int LINE_WIDTH = 79;
// The time left is guessed from the pace so far only once this much of the run is done and this
// long has passed: earlier guesses swing too far to help.
constexpr double ETA_AFTER_PART = 0.05;
constexpr double ETA_AFTER_SECONDS = 1.0;

constexpr double SharesSum() {
  double sum = 0.0;
  for (const double share : RunProgress::STAGE_SHARES) sum += share;
  return sum;
}
static_assert(SharesSum() > 0.999 && SharesSum() < 1.001, "the stages' shares make the whole run");

// The part of the run before a stage starts, and the part through its end.
double StageStart(ProgressStage stage) {
  double start = 0.0;
  for (int i = 0; i < static_cast<int>(stage); ++i) start += RunProgress::STAGE_SHARES[i];
  return start;
}
double StageEnd(ProgressStage stage) {
  return StageStart(stage) + RunProgress::STAGE_SHARES[static_cast<std::size_t>(stage)];
}

}  // namespace

std::string RunProgress::Line(const ProgressSpan& span, const std::string& label,
                              ProgressFraction fraction, double seconds) {
  const int stage = static_cast<int>(span.last);
  if (stage >= latest_stage) {
    latest_stage = stage;
    latest_label = label;
  }
  const bool known = fraction.total > 0;
  if (known) {
    const double part =
        fraction.done >= fraction.total ? 1.0 : static_cast<double>(fraction.done) / fraction.total;
    const double start = StageStart(span.first);
    shown = std::max(shown, start + part * (StageEnd(span.last) - start));
  }
  char line[LINE_WIDTH + 1];
  if (!known && shown == 0.0) {
    std::snprintf(line, sizeof line, "%-24.24s %.1f s", latest_label.c_str(), seconds);
    return line;
  }
  // The shares' sums are not exact in binary: a stage's end must not show as a point below it.
  constexpr double ROUNDING = 1e-9;
  const int filled = static_cast<int>(shown * BAR_WIDTH + ROUNDING);
  char bar[BAR_WIDTH + 1];
  for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = '\0';
  const int written =
      std::snprintf(line, sizeof line, "%-24.24s [%s] %3d%% %.1f s", latest_label.c_str(), bar,
                    static_cast<int>(shown * 100 + ROUNDING), seconds);
  if (known && shown >= ETA_AFTER_PART && seconds >= ETA_AFTER_SECONDS && shown < 1.0 &&
      written > 0 && written < LINE_WIDTH) {
    const double left = seconds * (1.0 - shown) / shown;
    std::snprintf(line + written, sizeof line - static_cast<std::size_t>(written),
                  ", about %.0f s left", left);
  }
  return line;
}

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
                                 std::function<Fraction()> phase_source, ProgressSpan phase_span) {
  {
    const std::lock_guard<std::mutex> lock(last_phase_mutex);
    last_phase = phase_label;
  }
  if (!enabled) return;
  std::lock_guard<std::mutex> lock(mutex);
  label = phase_label;
  source = std::move(phase_source);
  span = phase_span;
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
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
  const std::string line = run.Line(span, label, source(), seconds);
  std::fprintf(stderr, "\r%-*s", LINE_WIDTH, line.c_str());
  std::fflush(stderr);
  drawn = true;
}

void ProgressDisplay::Erase() {
  if (!drawn) return;
  std::fprintf(stderr, "\r%*s\r", LINE_WIDTH, "");
  std::fflush(stderr);
  drawn = false;
}
