// Where a command's output goes: a temporary file that becomes the named file only when the
// output is complete (or cancelled on purpose), or that is copied to standard output.
#pragma once

#include <string>
#include <vector>

class OutputFile {
 public:
  // `destination` empty or "-" means standard output. Creates the temporary file at once, so
  // that an unwritable destination is known before the work starts. Throws ProgramError; with
  // EXIT_USAGE when the destination is one of the files `inputs` ("-": standard input) under any
  // name, which the output would replace; `inputs_name` says what they are in that message. A
  // symbolic link is written through; an existing file keeps its permissions, and one that the
  // user may not write is not replaced. Every command that writes a file makes it here.
  OutputFile(const std::string& destination, const std::vector<std::string>& inputs,
             const std::string& inputs_name);
  // The output of a command that reads one capture, `input`.
  explicit OutputFile(const std::string& destination, const std::string& input = "")
      : OutputFile(destination, std::vector<std::string>{input}, "the capture being read") {}
  // Removes the temporary file unless the output was kept.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The file to write into.
  const std::string& GetWritePath() const { return write_path; }
  // The name to show the user: the destination, or "standard output".
  const std::string& GetDisplayName() const { return display_name; }
  // Replaces the temporary file's name in a message by the destination's.
  std::string InUserTerms(std::string message) const;

  // Moves what was written to the destination. Throws ProgramError on failure.
  void Keep();
  // True when nothing was written into the temporary file yet (never for a device or a pipe,
  // written in place): a cancelled export then leaves the destination as it was.
  bool NothingWritten() const;

 private:
  std::string destination;
  std::string write_path;
  std::string display_name;
  bool kept = false;
  bool direct = false;  // written in place, not through a temporary file
};

// The temporary file of the output in progress, for a signal handler to remove (empty if none).
const char* PendingOutputPath();

// While a temporary output file is being made, its name is not yet known to the signal handler:
// a handler that ends the program then must not, or the file would be left behind. It defers the
// signal instead (any thread, async-signal-safe); the thread that made the file raises it again
// once PendingOutputPath names the file.
bool OutputBeingMade();
void DeferSignalUntilOutputMade(int signal);
