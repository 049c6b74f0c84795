// Loads the analyzer plug-in with dlopen and resolves its entry points.
#include "plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "program_error.h"

namespace {

constexpr const char* PLUGIN_FILE_NAME = "libKorvelAnalyzer.so";

// dlerror clears the pending message as it returns it, so a second call in a row yields "unknown
// error". The text is copied because later loader calls may overwrite its buffer.
std::string LastLoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& library_path) : path(library_path) {
  // dlopen searches the library path for a bare name; a plug-in is always named by its file.
  const std::string opened = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot load the plug-in library " + path + ": " + LastLoaderError());
  }
  // A throw from here on skips the destructor, since construction is incomplete, so
  // ResolveEntryPoint closes the library itself.
  get_analyzer_name = reinterpret_cast<const char* (*)()>(ResolveEntryPoint("GetAnalyzerName"));
  create_analyzer = reinterpret_cast<Analyzer* (*)()>(ResolveEntryPoint("CreateAnalyzer"));
  destroy_analyzer = reinterpret_cast<void (*)(Analyzer*)>(ResolveEntryPoint("DestroyAnalyzer"));
}

// Analyzers must be destroyed before this runs, as their code and their deleter's function lie in
// the library.
PluginLibrary::~PluginLibrary() {
  if (handle != nullptr) dlclose(handle);
}

void* PluginLibrary::ResolveEntryPoint(const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    // Taken before dlclose, which may replace the loader's message.
    const std::string reason = LastLoaderError();
    dlclose(handle);
    handle = nullptr;
    throw ProgramError(
        EXIT_RUNTIME_FAILURE,
        "the plug-in library " + path + " lacks the entry point " + name + " (" + reason + ")");
  }
  return symbol;
}

std::string PluginLibrary::DefaultPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot find the program's own directory to load the plug-in from (" +
                           error.message() + "); name the library with --plugin");
  }
  // Beside the program in a build folder; in lib/korvel/ of the prefix once installed.
  const std::filesystem::path beside = program.parent_path() / PLUGIN_FILE_NAME;
  // For a program at /usr/bin/korvel this gives /usr/lib/korvel/libKorvelAnalyzer.so.
  const std::filesystem::path installed =
      program.parent_path().parent_path() / "lib" / "korvel" / PLUGIN_FILE_NAME;
  // The file beside the program wins when both exist. With neither, its path is still returned, so
  // the load error names it.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed.string();
  }
  return beside.string();
}

const char* PluginLibrary::GetAnalyzerName() const { return get_analyzer_name(); }

// The pointer carries only the library's destroy function and does not keep the library loaded, so
// this object must outlive it.
PluginLibrary::AnalyzerPointer PluginLibrary::CreateAnalyzer() const {
  Analyzer* analyzer = create_analyzer();
  if (analyzer == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "the plug-in library " + path + " could not create its analyzer");
  }
  return AnalyzerPointer(analyzer, AnalyzerDeleter{destroy_analyzer});
}
