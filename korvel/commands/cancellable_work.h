// Ctrl-C (and SIGTERM, SIGHUP) while the program works: during an export or a listing it asks
// the work to stop; at any other time it ends the program.
#pragma once

// Brackets work that Ctrl-C cancels instead of ending the program.
class CancellableWork {
 public:
  CancellableWork();
  ~CancellableWork();
  CancellableWork(const CancellableWork&) = delete;
  CancellableWork& operator=(const CancellableWork&) = delete;
};

// True once a signal asked the current cancellable work to stop.
bool CancelRequested();
// The exit status for the signal that cancelled the work: 128 + its number (130 for Ctrl-C).
int CancelledExitStatus();
