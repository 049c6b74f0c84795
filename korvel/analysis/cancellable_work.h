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

// Brackets the reading of a recording from standard input: a signal then ends the program, as
// it does while nothing is cancellable, even while an export already runs beside the reading:
// an interrupted recording leaves no output. End() closes the bracket early, from any thread.
class LiveRecording {
 public:
  LiveRecording();
  ~LiveRecording() { End(); }
  LiveRecording(const LiveRecording&) = delete;
  LiveRecording& operator=(const LiveRecording&) = delete;

  void End();
};

// Ctrl-C, SIGTERM and SIGHUP: during an export they cancel the export; at any other time they
// end the program with 128 + the signal, removing the output that was in progress. SIGPIPE ends
// it at once the same way. Installed once, by main before it runs a command.
void InstallInterruptHandler();

// True once a signal asked the current cancellable work to stop.
bool CancelRequested();
// The exit status for the signal that cancelled the work: 128 + its number (130 for Ctrl-C).
int CancelledExitStatus();
