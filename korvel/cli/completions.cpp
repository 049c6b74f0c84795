// The completion scripts: the commands and options read off the program's CLI11 apps into one
// list, then written in each shell's own form. Called by `korvel completions` at build time.
#include "cli/completions.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "program_error.h"

namespace {

// One named option as the three script writers read it. OptionsOf is what fills it, and the names
// keep their dashes, so the list can be offered as it stands. The whole names list also serves as
// the option's identity when a command's options are compared with the program's.
struct CompletedOption {
  std::vector<std::string> names;  // "--bits", "-q"
  std::string description;
  bool takes_value = false;
  // Set only together with takes_value, so the writers test it inside that case.
  bool takes_path = false;  // its value names a file
};

// One visible command. CommandsOf sets at most one of the two flags below, since the command's
// name decides which one a positional argument turns on.
struct CompletedCommand {
  std::string name;
  std::string description;
  std::vector<CompletedOption> options;
  bool takes_commands = false;  // its argument names a command (help)
  bool takes_files = false;     // it has arguments, the captures and listings it reads
};

// A description's first part, on one line: what a completion menu has room for.
std::string Short(const std::string& text) {
  // Without a newline, find gives npos and substr keeps the whole text.
  std::string line = text.substr(0, text.find('\n'));
  // The cuts run in this order on what is left: "Bits per word (4 to 32); default 8" loses ";
  // default 8", then " (4 to 32)", and "Bits per word" remains. A mark before position 8 is left
  // alone, so that a menu entry is not cut down to a word or less.
  for (const char* end : {"; ", " ("}) {
    const std::size_t at = line.find(end);
    if (at != std::string::npos && at >= 8) line.erase(at);
  }
  return line;
}

bool NamesAPath(const CLI::Option& option) {
  // CLI11 joins a validator's name to the type, as in "TEXT:FILE", so FILE is searched for
  // anywhere in the text, while PATH has to be the whole of it.
  const std::string type = option.get_type_name();
  return type == "PATH" || type.find("FILE") != std::string::npos;
}

std::vector<CompletedOption> OptionsOf(const CLI::App& app) {
  std::vector<CompletedOption> options;
  for (const CLI::Option* option : app.get_options()) {
    // Positional arguments have no dashed name to offer; CommandsOf looks at them instead.
    if (!option->nonpositional()) continue;
    CompletedOption completed;
    // CLI11 keeps names without dashes. Long ones go first whatever the order of declaration, so
    // "-h,--help" and "--help,-h" both give {"--help", "-h"} and compare equal in
    // WithProgramOptions.
    for (const std::string& name : option->get_lnames()) completed.names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) completed.names.push_back("-" + name);
    completed.description = Short(option->get_description());
    // A flag expects no items. An option whose value may be left out has a minimum of 0 too, and
    // is completed like a flag.
    completed.takes_value = option->get_items_expected_min() > 0;
    completed.takes_path = completed.takes_value && NamesAPath(*option);
    options.push_back(std::move(completed));
  }
  return options;
}

// The commands the program's help shows (a hidden one has no group), in its order.
std::vector<CompletedCommand> CommandsOf(const CLI::App& program) {
  std::vector<CompletedCommand> commands;
  // The filter that accepts everything is needed: without a filter CLI11 returns the subcommands
  // parsed on this run's command line, not the declared ones.
  for (const CLI::App* app : program.get_subcommands([](const CLI::App*) { return true; })) {
    if (app->get_group().empty()) continue;
    CompletedCommand command;
    command.name = app->get_name();
    command.description = Short(app->get_description());
    command.options = OptionsOf(*app);
    for (const CLI::Option* option : app->get_options()) {
      if (option->nonpositional()) continue;
      (command.name == "help" ? command.takes_commands : command.takes_files) = true;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// The search goes on behind the inserted text, so a replacement may contain what it replaces, as a
// quote in ZshQuoted does; starting again at the same place would never end. The text searched for
// must not be empty.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> CommandNames(const std::vector<CompletedCommand>& commands) {
  std::vector<std::string> names;
  for (const CompletedCommand& command : commands) names.push_back(command.name);
  return names;
}

std::vector<std::string> OptionNames(const std::vector<CompletedOption>& options) {
  std::vector<std::string> names;
  for (const CompletedOption& option : options) {
    names.insert(names.end(), option.names.begin(), option.names.end());
  }
  return names;
}

// A command's options, then the program's that it does not have itself (each has --help).
std::vector<CompletedOption> WithProgramOptions(const std::vector<CompletedOption>& own,
                                                const std::vector<CompletedOption>& program) {
  std::vector<CompletedOption> options = own;
  for (const CompletedOption& option : program) {
    // Options match only when their whole name lists are equal; sharing one name is not enough to
    // leave the program's out.
    const bool has = std::any_of(own.begin(), own.end(), [&](const CompletedOption& its) {
      return its.names == option.names;
    });
    if (!has) options.push_back(option);
  }
  return options;
}

// bash: the command is the first word that names one; before it the program's options and the
// commands are offered, after it the command's options, then files (or commands, for help).
std::string BashScript(const std::vector<CompletedOption>& program,
                       const std::vector<CompletedCommand>& commands) {
  // The names go into single quotes and case patterns unescaped, so a command or option name must
  // hold no quote or blank. The script pads both the list and the typed word with spaces, so that
  // only whole names match, and its loop stops before the word under the cursor.
  const std::string names = Joined(CommandNames(commands));
  std::string script =
      "# bash completion for korvel, written by korvel's own option tables\n"
      "_korvel() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} command='' i options\n"
      "  local commands='" +
      names +
      "'\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \" $commands \" in\n"
      "      *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $command in\n";
  for (const CompletedCommand& command : commands) {
    script += "    " + command.name + ") options='" +
              Joined(OptionNames(WithProgramOptions(command.options, program))) + "' ;;\n";
  }
  // The fallback branch serves a line with no command yet. The script tests for the literal name
  // help, as CommandsOf does, so renaming that command means changing both.
  script += "    *) options='" + Joined(OptionNames(program)) +
            "' ;;\n"
            "  esac\n"
            "  if [[ $cur == -* ]]; then\n"
            "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
            "  elif [[ -z $command || $command == help ]]; then\n"
            "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
            "  else\n"
            "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
            "  fi\n"
            "}\n"
            "complete -o filenames -o bashdefault -F _korvel korvel\n";
  return script;
}

// A word in zsh's single quotes.
std::string ZshQuoted(const std::string& text) { return "'" + Replaced(text, "'", "'\\''") + "'"; }

// One option's specs for _arguments: "--bits[Bits per word]:BITS:", one per name.
std::string ZshSpecs(const std::vector<CompletedOption>& options) {
  std::string specs;
  for (const CompletedOption& option : options) {
    // Brackets delimit the description in a spec and colons separate its fields, so they are
    // swapped for harmless characters: "Range [a:b]" becomes "Range (a,b)".
    std::string description = Replaced(Replaced(option.description, "[", "("), "]", ")");
    description = Replaced(Replaced(description, "\\", ""), ":", ",");
    for (const std::string& name : option.names) {
      std::string spec = name + "[" + description + "]";
      // The action _files completes paths; the single space as an action makes zsh show the
      // message "value" and offer no matches.
      if (option.takes_value) spec += option.takes_path ? ":path:_files" : ":value: ";
      // The leading space lets callers append the result straight after _arguments or another
      // spec.
      specs += " " + ZshQuoted(spec);
    }
  }
  return specs;
}

std::string ZshScript(const std::vector<CompletedOption>& program,
                      const std::vector<CompletedCommand>& commands) {
  std::string script =
      "#compdef korvel\n"
      "# zsh completion for korvel, written by korvel's own option tables\n"
      "_korvel() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const CompletedCommand& command : commands) {
    script += "    " + ZshQuoted(command.name + ":" + command.description) + "\n";
  }
  // The outer _arguments call handles the program's options and leaves the rest to two states. The
  // double colon in '*::argument:->argument' narrows the words to those from the command on, so
  // $line[1] picks the command's own _arguments call below.
  const std::string program_specs = ZshSpecs(program);
  script +=
      "  )\n"
      "  local curcontext=$curcontext state line\n"
      "  _arguments -C" +
      program_specs +
      " '1:command:->command' '*::argument:->argument'\n"
      "  case $state in\n"
      "    command) _describe -t commands 'korvel command' commands ;;\n"
      "    argument)\n"
      "      case $line[1] in\n";
  for (const CompletedCommand& command : commands) {
    std::string rest;
    if (command.takes_commands) rest = " '1:command:(" + Joined(CommandNames(commands)) + ")'";
    if (command.takes_files) rest = " '*:file:_files'";
    script += "        " + command.name + ") _arguments" +
              ZshSpecs(WithProgramOptions(command.options, program)) + rest + " ;;\n";
  }
  script +=
      "      esac ;;\n"
      "  esac\n"
      "}\n"
      "_korvel \"$@\"\n";
  return script;
}

// A word in fish's single quotes.
std::string FishQuoted(const std::string& text) {
  // Backslashes are doubled before quotes are escaped. The other way round, the backslash added
  // for a quote would be doubled as well and the quote would end the word.
  return "'" + Replaced(Replaced(text, "\\", "\\\\"), "'", "\\'") + "'";
}

// Puts all names of an option on one line: {"--bits", "-q"} gives " -l bits -s q". The condition
// is inserted as it is, with its own leading space, and an empty one makes the option available
// everywhere.
std::string FishLine(const std::string& condition, const CompletedOption& option) {
  std::string line = "complete -c korvel" + condition;
  for (const std::string& name : option.names) {
    line += (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
  }
  line += " -d " + FishQuoted(option.description);
  // -r demands a value, and -F brings back the file names that the script's opening "complete -c
  // korvel -f" turns off.
  if (option.takes_value) line += option.takes_path ? " -r -F" : " -r";
  return line + "\n";
}

std::string FishScript(const std::vector<CompletedOption>& program,
                       const std::vector<CompletedCommand>& commands) {
  std::string script =
      "# fish completion for korvel, written by korvel's own option tables\n"
      "complete -c korvel -f\n";
  for (const CompletedCommand& command : commands) {
    script += "complete -c korvel -n __fish_use_subcommand -a " + command.name + " -d " +
              FishQuoted(command.description) + "\n";
  }
  // The program's options are taken before and after the command alike.
  for (const CompletedOption& option : program) script += FishLine("", option);
  for (const CompletedCommand& command : commands) {
    // fish takes the condition after -n as a single argument, hence the quotes around the function
    // and the command name together.
    const std::string condition =
        " -n " + FishQuoted("__fish_seen_subcommand_from " + command.name);
    for (const CompletedOption& option : command.options) {
      // These were already written without a condition, so repeating them here would list them
      // twice after the command.
      const bool the_programs =
          std::any_of(program.begin(), program.end(),
                      [&](const CompletedOption& own) { return own.names == option.names; });
      if (!the_programs) script += FishLine(condition, option);
    }
    if (command.takes_commands) {
      script += "complete -c korvel" + condition + " -a " +
                FishQuoted(Joined(CommandNames(commands))) + "\n";
    }
    if (command.takes_files) script += "complete -c korvel" + condition + " -F\n";
  }
  return script;
}

}  // namespace

// CompletionScript compares against the same three names and repeats them in its error, so a new
// shell has to be added in all three places.
const std::vector<std::string>& CompletionShells() {
  static const std::vector<std::string> SHELLS = {"bash", "zsh", "fish"};
  return SHELLS;
}

// Both tables are read from the declared apps, so the program must have all its commands and
// options added before this is called. The shell's name is matched exactly: "Bash" ends in the
// usage error.
std::string CompletionScript(const CLI::App& program, const std::string& shell) {
  const std::vector<CompletedOption> options = OptionsOf(program);
  const std::vector<CompletedCommand> commands = CommandsOf(program);
  if (shell == "bash") return BashScript(options, commands);
  if (shell == "zsh") return ZshScript(options, commands);
  if (shell == "fish") return FishScript(options, commands);
  throw ProgramError(EXIT_USAGE,
                     "no completions for the shell \"" + shell + "\": give bash, zsh or fish");
}
