// korvel help: the help of the program, or of one of its commands, as --help shows it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/suggest.h"
#include "commands/command.h"
#include "program_error.h"

namespace {

class Help : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    program = command.get_parent();
    command.add_option("COMMAND", topic, "The command to show the help of");
  }

  int Run(const CommonOptions&) override {
    if (topic.empty()) {
      // program->help() would show the help of the command parsed, which is help itself.
      std::fputs(program->get_formatter()
                     ->make_help(program, "korvel", CLI::AppFormatMode::Normal)
                     .c_str(),
                 stdout);
      return EXIT_OK;
    }
    for (const CLI::App* command : program->get_subcommands({})) {
      if (command->get_name() == topic) {
        std::fputs(
            command->get_formatter()
                ->make_help(command, "korvel " + command->get_name(), CLI::AppFormatMode::Normal)
                .c_str(),
            stdout);
        return EXIT_OK;
      }
    }
    const std::vector<std::string> commands = CommandNames(*program);
    std::string list;
    for (const std::string& name : commands) list += (list.empty() ? "" : ", ") + name;
    const std::string suggestion = DidYouMean(topic, commands);
    std::fprintf(stderr, "korvel: help %s: no such command%s\n", topic.c_str(),
                 (suggestion.empty() ? "; the commands: " + list : suggestion).c_str());
    return EXIT_USAGE;
  }

 private:
  CLI::App* program = nullptr;  // the program's command line, whose help is shown
  std::string topic;
};

}  // namespace

Command& HelpCommand() {
  static Help command;
  return command;
}
