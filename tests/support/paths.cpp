/*
 * Turns the locations that the build passes in as KORVEL_ macros into strings for the tests.
 */
#include "support/paths.h"

namespace TestPaths {
std::string SourceDir() { return KORVEL_SOURCE_DIR; }
std::string DataDir() { return KORVEL_DATA_DIR; }
std::string BinaryDir() { return KORVEL_BINARY_DIR; }
std::string PluginPath() { return KORVEL_PLUGIN_PATH; }
std::string ProgramPath() { return KORVEL_PROGRAM_PATH; }
}  // namespace TestPaths
