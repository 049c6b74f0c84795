// Spelling help for the command line: edit distances between what was typed and the names the
// program knows, and the messages that offer the nearest ones.
#include "cli/suggest.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <numeric>

namespace {

// How far a word may be from a name and still be taken for a typo of it: one edit for short
// words, two from six letters on (dashes not counted), never half the word.
std::size_t Tolerance(const std::string& word) {
  // Only leading dashes are discounted, so "--cpl" counts as three letters and allows one edit,
  // while a dash inside a name counts as a letter. A word made only of dashes finds no start and
  // gets zero, which leaves just an exact match.
  const std::size_t start = word.find_first_not_of('-');
  const std::size_t letters = start == std::string::npos ? 0 : word.size() - start;
  if (letters < 3) return 0;
  return letters < 6 ? 1 : 2;
}

// The first position is tested before the last, so a single name gets no " or "; three names read
// "a, b or c", and an empty list gives empty text.
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

// Without a filter CLI11 returns just the subcommands that were parsed, so null here means that no
// command was recognised.
const CLI::App* ParsedCommand(const CLI::App& app) {
  const std::vector<CLI::App*> parsed = app.get_subcommands();
  return parsed.empty() ? nullptr : parsed.front();
}

// CLI11 keeps names without their dashes; they are put back so that the names compare with an
// argument as typed.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment over three rows: the one before last is needed for swaps.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Row zero: reaching the first j letters of `b` from nothing takes j insertions. With `a` empty
  // the loop is skipped and this row already holds the answer.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // For "cplo" against "cpol" the last two letters cross, so the cost is that of "cp" against
      // "cp" plus one: 1, where two substitutions would give 2. The guards keep the indexes in
      // range and wait until `before` holds a real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // The order matters: row i-1 moves to `before`, then row i to `previous`, and the oldest row
    // is left in `current` to be overwritten. The finished row is therefore in `previous` after
    // the loop.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::vector<std::string> CloseNames(const std::string& word,
                                    const std::vector<std::string>& candidates) {
  const std::size_t tolerance = Tolerance(word);
  std::vector<std::pair<std::size_t, std::string>> close;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    const bool known = std::any_of(close.begin(), close.end(),
                                   [&](const auto& entry) { return entry.second == candidate; });
    if (distance <= tolerance && !known) close.emplace_back(distance, candidate);
  }
  // Stable, so names at equal distance stay in the order of the candidates.
  std::stable_sort(close.begin(), close.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto& entry : close) {
    // Only ties for the smallest distance survive: distances 1, 1 and 2 give two names, even if
    // the tolerance is 2.
    if (entry.first == close.front().first) names.push_back(entry.second);
  }
  return names;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::vector<std::string> names = CloseNames(word, candidates);
  return names.empty() ? "" : "; did you mean " + Listed(names) + "?";
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything makes CLI11 return all defined subcommands instead of the
  // parsed ones.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    // A command without a group is hidden from the help, and from these lists.
    if (command->get_group().empty()) continue;
    names.push_back(command->get_name());
  }
  return names;
}

std::string ExplainUnexpectedArguments(const CLI::App& app,
                                       const std::vector<std::string>& arguments) {
  const CLI::App* command = ParsedCommand(app);
  const std::string where = command != nullptr ? " of korvel " + command->get_name() : "";
  for (const std::string& argument : arguments) {
    // A lone "-" is no option. The first argument that looks like one decides the message, even
    // when plain words precede it.
    if (argument.size() < 2 || argument[0] != '-') continue;
    // "--cpoll=1" is the option --cpoll with its value.
    const std::string option = argument.substr(0, argument.find('='));
    std::vector<std::string> names = OptionNames(app);
    if (command != nullptr) {
      const std::vector<std::string> own = OptionNames(*command);
      // The command's own options go first, so they lead among equally close names; a name that
      // both lists hold is offered once, since CloseNames drops repeats.
      names.insert(names.begin(), own.begin(), own.end());
    }
    return "unknown option " + option + where + DidYouMean(option, names) + " (see korvel " +
           (command != nullptr ? "help " + command->get_name() : std::string("--help")) + ")";
  }
  // No argument looked like an option and no command was parsed, so the first word is taken for a
  // mistyped command.
  if (command == nullptr && !arguments.empty()) {
    const std::vector<std::string> commands = CommandNames(app);
    const std::string suggestion = DidYouMean(arguments.front(), commands);
    return "unknown command \"" + arguments.front() + "\"" +
           (suggestion.empty() ? "; the commands: " + Listed(commands) : suggestion) +
           " (see korvel help)";
  }
  std::string list;
  for (const std::string& argument : arguments) list += (list.empty() ? "" : " ") + argument;
  return std::string(arguments.size() > 1 ? "these arguments were not expected: "
                                          : "this argument was not expected: ") +
         list + " (see korvel " +
         (command != nullptr ? "help " + command->get_name() : std::string("--help")) + ")";
}
