// Ctrl-C: during an export or a listing it cancels the work; at any other time it ends the
// program with the status for a cancel, removing the output that was in progress.
#include "commands/cancellable_work.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "commands/commands.h"
#include "output/output_file.h"
#include "program_error.h"

namespace {

// Set while an export or a frame listing runs: Ctrl-C then asks it to stop instead of ending
// the program. Both are lock-free, so the interrupt handler may use them.
std::atomic<bool> cancellable_work_running{false};
std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  if (cancellable_work_running.load()) {
    cancel_requested.store(true);
    return;
  }
  const char* pending = PendingOutputPath();
  if (pending[0] != '\0') unlink(pending);
  constexpr char MESSAGE[] = "\nkorvel: interrupted\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  // No clean-up: a reader thread may be blocked on input that never comes.
  _exit(EXIT_CANCELLED);
}

}  // namespace

CancellableWork::CancellableWork() {
  cancel_requested.store(false);
  cancellable_work_running.store(true);
}

CancellableWork::~CancellableWork() { cancellable_work_running.store(false); }

bool CancelRequested() { return cancel_requested.load(); }

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}
