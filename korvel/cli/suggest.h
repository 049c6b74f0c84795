// Spelling help for the command line: a mistyped command or option answered with the names
// that come closest to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

// Insertions, deletions, substitutions and swaps of two neighbouring letters each count one.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The candidates near enough to `word` to be what was meant, nearest first; empty for none.
std::vector<std::string> CloseNames(const std::string& word,
                                    const std::vector<std::string>& candidates);

// "; did you mean --cpol?" (or "--cpol or --cpha?"), or "" when nothing comes close.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// The command names of the program, in the order of its help.
std::vector<std::string> CommandNames(const CLI::App& app);

// The message for arguments that the command line does not take (what CLI11 calls extras): an
// unknown command or option gets the nearest names, anything else the list of what was not
// expected. `app` is the parsed program.
std::string ExplainUnexpectedArguments(const CLI::App& app,
                                       const std::vector<std::string>& arguments);
