// Shell completions for bash, zsh and fish, written from the program's own tables of commands
// and options (its CLI11 apps), so that they cannot drift from what the program accepts.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

// The shells there are completions for, by the names `korvel completions` takes.
const std::vector<std::string>& CompletionShells();

// The completion script for `shell` (one of CompletionShells()) over every command of `program`
// that its help shows, and the program's own options; called once the options are all added.
std::string CompletionScript(const CLI::App& program, const std::string& shell);
