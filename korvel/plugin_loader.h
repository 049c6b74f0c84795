// Loads the analyzer plug-in at run time and creates its analyzer through the library's three
// exported entry points, as a host application does.
#pragma once

#include <memory>
#include <string>

#include "sdk/analyzer.h"

class PluginLibrary {
 public:
  // Opens the library and resolves GetAnalyzerName, CreateAnalyzer and DestroyAnalyzer; throws
  // ProgramError naming the library and what is missing.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // libKorvelAnalyzer.so in the directory of the running program, or in ../lib/korvel/ from it
  // (an installed program).
  static std::string DefaultPath();

  const std::string& GetPath() const { return path; }
  const char* GetAnalyzerName() const;

  // An analyzer that the pointer hands back to the plug-in's DestroyAnalyzer when it goes.
  struct AnalyzerDeleter {
    void (*destroy)(Analyzer*);
    void operator()(Analyzer* analyzer) const { destroy(analyzer); }
  };
  using AnalyzerPointer = std::unique_ptr<Analyzer, AnalyzerDeleter>;
  AnalyzerPointer CreateAnalyzer() const;

 private:
  void* ResolveEntryPoint(const char* name);

  std::string path;
  void* handle = nullptr;
  const char* (*get_analyzer_name)() = nullptr;
  Analyzer* (*create_analyzer)() = nullptr;
  void (*destroy_analyzer)(Analyzer*) = nullptr;
};
