// Where the tests find the project's files, the shared captures and the built binaries.
#pragma once

#include <string>

namespace TestPaths {
std::string SourceDir();
std::string SharedDir();
std::string BinaryDir();
std::string PluginPath();
std::string ProgramPath();
}  // namespace TestPaths
