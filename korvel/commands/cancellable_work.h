// Ctrl-C while the program works: during an export or a listing it asks the work to stop;
// at any other time it ends the program.
#pragma once

// Brackets work that Ctrl-C cancels instead of ending the program.
class CancellableWork {
 public:
  CancellableWork();
  ~CancellableWork();
  CancellableWork(const CancellableWork&) = delete;
  CancellableWork& operator=(const CancellableWork&) = delete;
};

// True once Ctrl-C asked the current cancellable work to stop.
bool CancelRequested();
