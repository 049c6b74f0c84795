// korvel simulate: the plug-in's simulated traffic written as a VCD file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "analysis/session.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "host/control.h"
#include "output/output_file.h"
#include "output/vcd_writer.h"
#include "program_error.h"
#include "sdk/setting_interfaces.h"
#include "sdk/simulation.h"

namespace {

// The simulation rate when none is given: one sample per 100 ns, which a VCD holds exactly.
constexpr U32 DEFAULT_SIMULATION_RATE_HZ = 10000000;
// The most samples one simulation writes: 100 s at the default rate, a few GB of memory.
constexpr U64 MAX_SIMULATED_SAMPLES = 1000000000;

struct SimulateOptions {
  SettingsFlags settings;
  U64 samples = 0;
  U32 rate = 0;
  std::string output;
};

// Simulated samples generated per call, so that the progress bar moves.
constexpr U64 SIMULATION_STEP_SAMPLES = 1 << 20;

int RunSimulate(const CommonOptions& common, const SimulateOptions& options) {
  AnalysisSession session(common);
  LoadedAnalyzer& loaded = session.Loaded();
  ProgressDisplay& progress = session.Progress();
  const U32 rate = options.rate != 0 ? options.rate : DEFAULT_SIMULATION_RATE_HZ;
  const U32 minimum = loaded.analyzer->GetMinimumSampleRateHz();
  if (rate < minimum) {
    throw ProgramError(EXIT_USAGE, "--rate " + std::to_string(rate) +
                                       " is below the plug-in's minimum sample rate of " +
                                       std::to_string(minimum) + " Hz");
  }
  if (!ExactTimescale(rate)) {
    throw ProgramError(EXIT_USAGE, "--rate " + std::to_string(rate) +
                                       ": a VCD file cannot hold this sample rate exactly (its "
                                       "period is no whole number of femtoseconds); try "
                                       "10000000, 16000000 or 25000000");
  }
  session.ApplySettings(options.settings.Request(), ChannelFallback::DEFAULT_INDICES);
  // The file holds every line from 0 to the highest one chosen: refused before simulating.
  for (const AnalyzerSettings::ChannelEntry& entry : loaded.settings->GetChannels()) {
    const Channel& channel = *entry.channel;
    if (channel == NO_CHANNEL || channel.channel_index < VCD_MAX_LINES) continue;
    throw ProgramError(EXIT_USAGE, "the settings put " + entry.label + " on line " +
                                       std::to_string(channel.channel_index) +
                                       ", but a simulated VCD file holds only lines 0 to " +
                                       std::to_string(VCD_MAX_LINES - 1));
  }
  OutputFile output(options.output);

  Analyzer& analyzer = *loaded.analyzer;
  HostControl::SetSimulationSampleRate(analyzer, rate);
  std::atomic<U64> generated{0};
  progress.StartPhase("simulating",
                      [&] {
                        return ProgressDisplay::Fraction{generated.load(std::memory_order_relaxed),
                                                         options.samples};
                      },
                      {ProgressStage::READING, ProgressStage::WRITING});
  SimulationChannelDescriptor* simulated = nullptr;
  U32 count = 0;
  for (U64 target = 0; target < options.samples;) {
    target = std::min(options.samples, target + SIMULATION_STEP_SAMPLES);
    count = analyzer.GenerateSimulationData(target, rate, &simulated);
    generated.store(target, std::memory_order_relaxed);
  }
  progress.EndPhase();

  // The lines keep their channel indices in the file, so that one settings string fits both the
  // simulation and the decoding of its file; an index that no line uses gets a quiet line.
  // Each line is named by the role of the picker that chose it.
  const std::map<std::string, std::string> role_names = {
      {"clock", "CLK"}, {"enable", "CS"}, {"mosi", "MOSI"}, {"miso", "MISO"}};
  std::map<U32, VcdLine> by_index;
  static const std::vector<U64> NO_TRANSITIONS;
  for (U32 i = 0; i < count; ++i) {
    const Channel channel = simulated[i].GetChannel();
    std::string name = std::to_string(channel.channel_index);
    for (const AnalyzerSettingInterface* control : loaded.settings->GetInterfaces()) {
      if (control->GetType() != AnalyzerSettingInterface::INTERFACE_CHANNEL) continue;
      const auto& picker = static_cast<const AnalyzerSettingInterfaceChannel&>(*control);
      const auto role = role_names.find(picker.GetRole());
      if (picker.GetChannel() == channel && role != role_names.end()) name = role->second;
    }
    by_index[channel.channel_index] =
        VcdLine{name, simulated[i].GetInitialBitState(), &simulated[i].GetTransitions()};
  }
  std::vector<VcdLine> lines;
  if (!by_index.empty()) {
    for (U32 index = 0; index <= by_index.rbegin()->first; ++index) {
      const auto found = by_index.find(index);
      lines.push_back(found != by_index.end()
                          ? found->second
                          : VcdLine{std::to_string(index), BIT_LOW, &NO_TRANSITIONS});
    }
  }

  std::FILE* file = std::fopen(output.GetWritePath().c_str(), "wb");
  if (file == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }
  try {
    WriteVcd(file, lines, rate, options.samples,
             std::string("simulated by korvel with ") + loaded.plugin.GetAnalyzerName() + ": " +
                 std::to_string(options.samples) + " samples at " + std::to_string(rate) + " Hz");
  } catch (const ProgramError&) {
    // A refused write (a full disk, /dev/full) is reported with the file's name and the reason.
    const int write_error = errno;
    const bool write_failed = std::ferror(file) != 0;
    std::fclose(file);
    if (write_failed) {
      throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot write " + output.GetDisplayName() + ": " +
                                                   std::strerror(write_error));
    }
    throw;
  }
  if (std::fclose(file) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }
  session.NotePluginReports();
  output.Keep();
  return EXIT_OK;
}

class Simulate : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    AddSettingsOptions(command, options.settings);
    command.add_option("--samples", options.samples, "How many samples to simulate")
        ->required()
        ->check(WholeNumberFromOne(MAX_SIMULATED_SAMPLES, "the most samples one simulation writes"))
        ->type_name("N");
    command
        .add_option("--rate", options.rate,
                    "Sample rate in Hz, as for --sample-rate (default " +
                        std::to_string(DEFAULT_SIMULATION_RATE_HZ) + ")")
        ->transform(FrequencyValidator())
        ->type_name("HZ");
    command
        .add_option("-o,--output", options.output,
                    "Write to FILE instead of standard output (default: standard output)")
        ->type_name("FILE.vcd");
  }
  int Run(const CommonOptions& common) override { return RunSimulate(common, options); }

 private:
  SimulateOptions options;
};

}  // namespace

Command& SimulateCommand() {
  static Simulate command;
  return command;
}
