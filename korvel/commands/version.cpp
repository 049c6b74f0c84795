// korvel --version: the program's version and the name of the plug-in it loads.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/command.h"
#include "plugin_loader.h"
#include "program_error.h"

// Loads the plug-in from the path in the common options, or from the default path when that is
// empty, to ask its name.
int RunVersion(const CommonOptions& common) {
  std::printf("korvel %s\n", KORVEL_VERSION);
  // Flushed before the plug-in loads, so that the version is out even if loading fails.
  std::fflush(stdout);
  const PluginLibrary plugin(common.plugin_path.empty() ? PluginLibrary::DefaultPath()
                                                        : common.plugin_path);
  std::printf("plug-in: %s (%s)\n", plugin.GetAnalyzerName(), plugin.GetPath().c_str());
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}
