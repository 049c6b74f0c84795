// korvel lint: what the firmware did wrong, by the chip's own rules: the plug-in's findings over
// a capture in capture order and a count by rule, or its table of rules.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/session.h"
#include "cli/shared_options.h"
#include "cli/suggest.h"
#include "cli/text_output.h"
#include "commands/command.h"
#include "host/control.h"
#include "output/output_file.h"
#include "program_error.h"
#include "records/operations.h"

namespace {

struct LintOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // empty or "-": standard output
  bool json = false;
  std::vector<std::string> rules;    // only these (empty: all)
  std::vector<std::string> ignored;  // and not these
  bool strict = false;               // warnings fail too
  bool list_rules = false;
  bool markdown = false;  // the table of rules as the README's section
  bool detect = false;
};

// The rule table as the plug-in publishes it. Its records need the plug-in's results set up,
// not a capture analysed: an analyzer of its own is given an empty capture for that.
std::vector<LintRuleEntry> PluginRules(const CommonOptions& common) {
  LoadedAnalyzer loaded(common);
  auto* analyzer = dynamic_cast<Analyzer2*>(loaded.analyzer.get());
  if (analyzer == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer does not set up results");
  }
  HostControl::AttachCapture(*analyzer, std::make_shared<CaptureData>(1));
  analyzer->SetupResults();
  AnalyzerResults* results = HostControl::GetResults(*analyzer);
  if (results == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no results");
  }
  std::vector<LintRuleEntry> rules = ReadLintRules(*results);
  if (rules.empty()) throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in publishes no rules");
  return rules;
}

// Every id that --rule and --ignore name must be a rule of the table.
void CheckRuleIds(const std::vector<std::string>& ids, const char* option,
                  const std::vector<LintRuleEntry>& rules) {
  std::vector<std::string> known;
  for (const LintRuleEntry& rule : rules) known.push_back(rule.rule);
  for (const std::string& id : ids) {
    if (std::find(known.begin(), known.end(), id) != known.end()) continue;
    throw ProgramError(EXIT_USAGE, std::string(option) + " " + id + ": no such rule" +
                                       DidYouMean(id, known) + " (see korvel lint --list-rules)");
  }
}

bool Chosen(const LintOptions& options, const std::string& rule) {
  const auto named = [&rule](const std::vector<std::string>& ids) {
    return std::find(ids.begin(), ids.end(), rule) != ids.end();
  };
  return (options.rules.empty() || named(options.rules)) && !named(options.ignored);
}

std::string Plural(U64 count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Seconds from the trigger with the listing's ten decimals, to be found in it.
double Seconds(const CaptureData& capture, U64 sample) {
  return (static_cast<double>(sample) - static_cast<double>(capture.GetTriggerSample())) /
         static_cast<double>(std::max<U32>(capture.GetSampleRate(), 1));
}

std::string TimeText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10f", seconds);
  return text;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

constexpr std::size_t SEVERITY_WIDTH = 7;
constexpr std::size_t MIN_COUNT_DIGITS = 4;
// The reference stands under the message, indented past the time and the label.
constexpr const char* REFERENCE_INDENT = "                      ";

std::string FindingLines(const LintFindingEntry& finding, const CaptureData& capture) {
  return TimeText(Seconds(capture, finding.sample)) + "  [" + finding.transaction + "]  " +
         Padded(finding.severity, SEVERITY_WIDTH) + "  " + finding.rule + ": " + finding.message +
         "\n" + REFERENCE_INDENT + "reference: " + finding.reference + "\n";
}

// The count by rule, in the table's order, after the findings.
std::string CountByRule(const std::vector<LintFindingEntry>& findings,
                        const std::vector<LintRuleEntry>& rules) {
  U64 errors = 0;
  for (const LintFindingEntry& finding : findings) errors += finding.severity == "error" ? 1 : 0;
  if (findings.empty()) return "no findings\n";
  std::string text = "\n" + Plural(findings.size(), "finding", "findings") + " (" +
                     Plural(errors, "error", "errors") + ", " +
                     Plural(findings.size() - errors, "warning", "warnings") + "):\n";
  // The counts' column is as wide as the largest count and a blank.
  const std::size_t count_width =
      std::max(std::to_string(findings.size()).size(), MIN_COUNT_DIGITS) + 1;
  for (const LintRuleEntry& rule : rules) {
    const auto count = std::count_if(
        findings.begin(), findings.end(),
        [&rule](const LintFindingEntry& finding) { return finding.rule == rule.rule; });
    if (count == 0) continue;
    text += "  " + Padded(std::to_string(count), count_width) +
            Padded(rule.severity, SEVERITY_WIDTH + 2) + rule.rule + "\n";
  }
  return text;
}

std::string JsonLine(const LintFindingEntry& finding, const CaptureData& capture) {
  nlohmann::ordered_json line;
  line["rule"] = finding.rule;
  line["severity"] = finding.severity;
  line["time"] = Seconds(capture, finding.sample);
  line["operation"] = finding.operation;
  line["frame"] = finding.frame ? nlohmann::ordered_json(*finding.frame) : nullptr;
  line["message"] = finding.message;
  line["reference"] = finding.reference;
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string RuleTable(const std::vector<LintRuleEntry>& rules) {
  std::string text;
  for (const LintRuleEntry& rule : rules) {
    text += rule.rule + " (" + rule.severity + (rule.reader_mode ? ", reader mode" : "") +
            "): " + rule.summary + "\n    reference: " + rule.reference + "\n";
    if (!rule.doubt.empty()) text += "    doubtful: " + rule.doubt + "\n";
  }
  return text;
}

// A bar inside a table cell would end it.
std::string CellText(const std::string& text) {
  std::string cell;
  for (const char c : text) {
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

// The table as the README's section holds it (a test compares the two).
std::string RuleTableMarkdown(const std::vector<LintRuleEntry>& rules) {
  std::string text =
      "| Rule | Severity | What the firmware must do | Sources |\n|---|---|---|---|\n";
  for (const LintRuleEntry& rule : rules) {
    std::string what = rule.summary;
    if (rule.reader_mode) what += " (reader mode)";
    if (!rule.doubt.empty()) what += " **Doubtful:** " + rule.doubt;
    text += "| `" + rule.rule + "` | " + rule.severity + " | " + CellText(what) + " | " +
            CellText(rule.reference) + " |\n";
  }
  return text;
}

int RunLint(const CommonOptions& common, const LintOptions& options) {
  const std::vector<LintRuleEntry> rules = PluginRules(common);
  if (options.list_rules) {
    OutputFile output(options.output);
    WriteTextFile(output, options.markdown ? RuleTableMarkdown(rules) : RuleTable(rules));
    output.Keep();
    return EXIT_OK;
  }
  if (options.markdown) throw ProgramError(EXIT_USAGE, "--markdown writes the --list-rules table");
  if (options.capture.path.empty()) {
    throw ProgramError(EXIT_USAGE, "korvel lint needs a CAPTURE (or --list-rules)");
  }
  CheckRuleIds(options.rules, "--rule", rules);
  CheckRuleIds(options.ignored, "--ignore", rules);

  AnalysisSession session(common);
  OutputFile output(options.output, options.capture.path);
  const SettingsSource source = options.detect ? SettingsSource::DETECTED : SettingsSource::OPTIONS;
  AnalyzerResults& results =
      session.Run(options.capture, options.settings.Request(), LiveInput::REFUSED, source);
  if (!DataLinesAssigned(session.Settings())) {
    throw ProgramError(EXIT_USAGE,
                       "korvel lint needs both data lines (MOSI and MISO): the rules read what "
                       "the firmware sent and what the chip answered");
  }
  const CaptureData& capture = *session.Capture();
  std::vector<LintFindingEntry> findings;
  for (LintFindingEntry& finding : ReadLintFindings(results)) {
    if (Chosen(options, finding.rule)) findings.push_back(std::move(finding));
  }
  std::string text;
  for (const LintFindingEntry& finding : findings) {
    text += options.json ? JsonLine(finding, capture) : FindingLines(finding, capture);
  }
  if (!options.json) text += CountByRule(findings, rules);
  WriteTextFile(output, text);
  session.NotePluginReports();
  output.Keep();
  // The rules judge a TRF7970A's firmware: on traffic that is not the chip's (another chip,
  // wrong settings, too coarse a sample rate) no finding, or its absence, means anything.
  const bool not_the_chips = session.NotePlausibility(results, "", true);
  const bool error = std::any_of(findings.begin(), findings.end(),
                                 [](const auto& finding) { return finding.severity == "error"; });
  if (not_the_chips || error || (options.strict && !findings.empty())) {
    return EXIT_CAPTURE_HOLDS_ERRORS;
  }
  return EXIT_OK;
}

class Lint : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    command.add_option("CAPTURE", options.capture.path,
                       "The capture file (VCD, CSV or sigrok .sr); not needed with --list-rules");
    AddCaptureOptions(command, options.capture);
    AddSettingsOptions(command, options.settings);
    command.add_option("-o,--output", options.output, "Write to FILE instead of standard output")
        ->type_name("FILE");
    command.add_flag("--json", options.json,
                     "Write JSON Lines, one finding a line: rule, severity, time, operation, "
                     "frame, message, reference");
    command
        .add_option("--rule", options.rules,
                    "Report only this rule's findings (repeatable; see --list-rules)")
        ->type_name("ID")
        ->allow_extra_args(false);
    command.add_option("--ignore", options.ignored, "Leave this rule's findings out (repeatable)")
        ->type_name("ID")
        ->allow_extra_args(false);
    command.add_flag("--strict", options.strict,
                     "Exit with status 4 on warnings too (default: on error-level findings only)");
    command.add_flag("--list-rules", options.list_rules,
                     "Print the table of rules (id, severity, rule, sources) and exit");
    command.add_flag("--markdown", options.markdown, "With --list-rules: as a Markdown table");
    AddDetectFlag(command, options.detect, options.settings);
    command.footer(
        "Exit status: 0 no finding (or warnings alone), 4 an error-level finding (or any, with "
        "--strict)\nor traffic that does not look like the TRF7970A's, 1 an I/O or runtime "
        "failure, 2 a usage error,\n3 a bad capture file.");
  }
  int Run(const CommonOptions& common) override { return RunLint(common, options); }

 private:
  LintOptions options;
};

}  // namespace

Command& LintCommand() {
  static Lint command;
  return command;
}
