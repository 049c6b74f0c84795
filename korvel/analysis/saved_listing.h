// Saved listings and operations' JSON Lines read back, as `korvel diff` compares them with
// each other and with captures: one operation a record, its texts with single blanks.
#pragma once

#include <string>
#include <vector>

struct ListedOperation {
  std::string label;  // "[0010]", or "[    ]" after a transaction's first operation
  std::string line;   // bytes and text, blanks between words made single
  std::vector<std::string> annotations;
  double time = 0.0;  // seconds from the trigger
};

// `text` with every run of blanks made one, and none at its end.
std::string Normalized(const std::string& text);

// A listing as `korvel decode` writes it. Throws CaptureFileError naming the file and the line
// for a line that is not one of a listing, a line longer than the captures' limit, or a read
// that fails (a folder); ProgramError (EXIT_RUNTIME_FAILURE) when the file cannot be opened.
std::vector<ListedOperation> ReadListing(const std::string& path);
// The operations' JSON Lines as `korvel decode --json` writes them, refused as ReadListing
// refuses; a radio trace's JSON Lines with ProgramError (EXIT_USAGE).
std::vector<ListedOperation> ReadOperationsJson(const std::string& path);
