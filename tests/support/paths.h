// Where the tests find the project's files, the test data and the built binaries.
#pragma once

#include <string>

namespace TestPaths {
std::string SourceDir();
std::string DataDir();
std::string BinaryDir();
std::string PluginPath();
std::string ProgramPath();
}  // namespace TestPaths
