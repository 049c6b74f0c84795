// Ctrl-C, SIGTERM and SIGHUP: during an export or a listing they cancel the work; at any other
// time (a recording still arriving on standard input included) they end the program with 128 +
// the signal, removing the output that was in progress.
// SIGPIPE (standard output closed early, `korvel decode ... | head`) ends it at once, likewise.
#include "analysis/cancellable_work.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "output/output_file.h"
#include "program_error.h"

namespace {

// Set while an export or a frame listing runs: a signal then asks it to stop instead of ending
// the program, unless a recording is still being read from standard input. All are lock-free,
// so the signal handler may use them.
std::atomic<bool> cancellable_work_running{false};
std::atomic<bool> live_recording{false};
std::atomic<bool> cancel_requested{false};
std::atomic<int> cancel_signal{SIGINT};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int SIGNAL_EXIT_BASE = 128;

void Say(const char* text, std::size_t size) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, size);
}

void OnSignal(int signal) {
  // The output file is being made and not yet named: its maker raises the signal again.
  if (OutputBeingMade()) {
    DeferSignalUntilOutputMade(signal);
    return;
  }
  // Nobody reads the output once its pipe is closed: nothing is left to finish.
  if (signal != SIGPIPE && cancellable_work_running.load() && !live_recording.load()) {
    cancel_signal.store(signal);
    cancel_requested.store(true);
    return;
  }
  const char* pending = PendingOutputPath();
  if (pending[0] != '\0') unlink(pending);
  if (signal == SIGINT) {
    constexpr char MESSAGE[] = "\nkorvel: interrupted\n";
    Say(MESSAGE, sizeof MESSAGE - 1);
  } else if (signal == SIGTERM) {
    constexpr char MESSAGE[] = "\nkorvel: terminated (SIGTERM)\n";
    Say(MESSAGE, sizeof MESSAGE - 1);
  } else if (signal == SIGHUP) {
    constexpr char MESSAGE[] = "\nkorvel: hung up (SIGHUP)\n";
    Say(MESSAGE, sizeof MESSAGE - 1);
  }
  // No clean-up: a reader thread may be blocked on input that never comes.
  _exit(SIGNAL_EXIT_BASE + signal);
}

}  // namespace

CancellableWork::CancellableWork() {
  cancel_requested.store(false);
  cancellable_work_running.store(true);
}

CancellableWork::~CancellableWork() { cancellable_work_running.store(false); }

LiveRecording::LiveRecording() { live_recording.store(true); }

void LiveRecording::End() { live_recording.store(false); }

bool CancelRequested() { return cancel_requested.load(); }

int CancelledExitStatus() { return SIGNAL_EXIT_BASE + cancel_signal.load(); }

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}
