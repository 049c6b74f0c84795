// korvel diff: two captures (or a capture and its saved listing, or the JSON Lines of its
// operations) compared operation by operation, the differences shown as `diff -u` shows lines.
// Times are left out unless --timing asks for the gaps between operations too.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/edit_script.h"
#include "analysis/saved_listing.h"
#include "analysis/session.h"
#include "cli/operation_filter.h"
#include "cli/shared_options.h"
#include "cli/text_output.h"
#include "commands/command.h"
#include "output/output_file.h"
#include "program_error.h"
#include "readers/capture_source.h"
#include "records/operations.h"

namespace {

// Turns two inputs into lists of operations, gives each operation an integer id for its comparable
// content and computes an edit script over the ids. Compare drives this: it loads both sides,
// splits matched operations whose gaps disagree when timing is asked for, groups the changes into
// hunks and has UnifiedWriter render them. Edits hold only indexes into the two lists, so both
// lists must stay alive and unchanged until the text is built. Parsing the command line fills the
// options that Diff holds before Run reads them, and RunDiff changes the one failure status that
// would read as "different".
struct DiffOptions {
  CaptureOptions capture;  // the format and rate of both, when they are captures
  std::string first, second;
  SettingsFlags settings;
  bool timing = false;
  std::string tolerance = "10%";  // a time, or a percentage of the first file's gap
  unsigned context = 3;           // operations shown around each difference
  unsigned max_hunks = 10;
  std::string output;
};

using Json = nlohmann::json;

// diff(1)'s convention: 1 says "different", so trouble of any kind is 2.
constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_DIFF_TROUBLE = 2;

// The size test must come first: the sizes are unsigned, so for a text shorter than the ending the
// subtraction would wrap around.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A label of nothing but brackets and blanks continues a transaction, while any other character,
// such as the digits in "[12]", starts one.
bool StartsTransaction(const ListedOperation& operation) {
  return operation.label.find_first_not_of("[ ]") != std::string::npos;
}

// What two operations are compared by: everything but the times and the transaction's number.
// A data byte without field texts ends in "=>" in a listing and not in JSON Lines, which gives
// the texts alone: that mark is left out.
std::string Key(const ListedOperation& operation) {
  // The prefix keeps the start of a transaction apart from a continuation with the same bytes,
  // although the transaction's number itself is not compared. Two captures that number their
  // transactions differently can therefore still match.
  std::string key = StartsTransaction(operation) ? "T " : "  ";
  key += operation.line;
  for (const std::string& annotation : operation.annotations) {
    key += '\n';
    // Drops exactly the three characters of " =>", so "0x41 =>" and "0x41" give the same key.
    key += EndsWith(annotation, " =>") ? annotation.substr(0, annotation.size() - 3) : annotation;
  }
  return key;
}

enum class InputKind { CAPTURE, LISTING, JSON };

// An explicit format or standard input means a capture. Otherwise the file's ending decides, and
// only for other endings is the content looked at. A file that cannot be read, or is empty, also
// comes out as CAPTURE, which leaves it to the capture reader.
InputKind KindOf(const std::string& path, const std::string& format) {
  if (format != "auto" || path == "-") return InputKind::CAPTURE;
  if (EndsWith(path, ".txt") || EndsWith(path, ".lst")) return InputKind::LISTING;
  if (EndsWith(path, ".json") || EndsWith(path, ".jsonl")) return InputKind::JSON;
  std::ifstream file(path, std::ios::binary);
  char head[4] = {};
  file.read(head, sizeof head);
  // Four bytes are enough: three for the mark and one for the first real character. The gcount
  // test below makes sure that head[start] was read from the file and is not just the zero it was
  // initialised with.
  const std::size_t start = (static_cast<unsigned char>(head[0]) == 0xEF) ? 3 : 0;  // a BOM
  if (file.gcount() > static_cast<std::streamsize>(start)) {
    if (head[start] == '[') return InputKind::LISTING;
    if (head[start] == '{') return InputKind::JSON;
  }
  return InputKind::CAPTURE;
}

// A decoded operation as a saved listing would show it.
ListedOperation Listed(const DecodedOperation& operation, const Timebase& time) {
  ListedOperation listed;
  listed.label = operation.label;
  listed.line = Normalized(operation.bytes + ' ' + operation.text);
  for (const std::string& text : operation.value_texts) {
    listed.annotations.push_back(Normalized(text));
  }
  listed.time = time.Seconds(operation.first_sample);
  return listed;
}

// Each input gets a session of its own. The options are copied because only the path differs
// between the two files, while format and rate are shared.
std::vector<ListedOperation> DecodeCapture(const CommonOptions& common, const DiffOptions& options,
                                           const std::string& path) {
  AnalysisSession session(common);
  CaptureOptions capture_options = options.capture;
  capture_options.path = path;
  AnalyzerResults& results =
      session.Run(capture_options, options.settings.Request(), LiveInput::REFUSED);
  // Checked after Run, because the session's settings are what is asked here, not the options as
  // typed.
  if (!DataLinesAssigned(session.Settings())) {
    throw ProgramError(EXIT_USAGE, "korvel diff compares operations, which need both data lines");
  }
  const Timebase time{session.Capture()->GetTriggerSample(), session.Capture()->GetSampleRate()};
  std::vector<ListedOperation> operations;
  VisitOperations(results, OperationDetails::INCLUDED, [&](const DecodedOperation& operation) {
    operations.push_back(Listed(operation, time));
    return true;
  });
  session.NotePluginReports();
  // The capture's name goes in front because two captures may each produce a note in the same run.
  session.NotePlausibility(results, session.CaptureName() + ": ");
  return operations;
}

std::vector<ListedOperation> Load(const CommonOptions& common, const DiffOptions& options,
                                  const std::string& path) {
  switch (KindOf(path, options.capture.format)) {
    case InputKind::LISTING:
      return ReadListing(path);
    case InputKind::JSON:
      return ReadOperationsJson(path);
    case InputKind::CAPTURE:
      break;
  }
  return DecodeCapture(common, options, path);
}

// Comparing integers spares the edit script from comparing long strings again and again. Both
// lists go through the same map, so equal keys get equal ids on either side: x, y, x becomes 0, 1,
// 0 and then y, z becomes 1, 2.
std::vector<Edit> EditScript(const std::vector<ListedOperation>& first,
                             const std::vector<ListedOperation>& second) {
  std::unordered_map<std::string, int> ids;
  const auto intern = [&ids](const std::vector<ListedOperation>& operations) {
    std::vector<int> keys;
    keys.reserve(operations.size());
    for (const ListedOperation& operation : operations) {
      // emplace leaves a known key's id alone and returns its entry either way, so ids.size() is
      // used only for a key seen for the first time.
      keys.push_back(ids.emplace(Key(operation), static_cast<int>(ids.size())).first->second);
    }
    return keys;
  };
  const std::vector<int> a = intern(first);
  const std::vector<int> b = intern(second);
  return ShortestEditScript(a, b);
}

// The first operation has no predecessor, so its gap is its own time counted from zero.
double Gap(const std::vector<ListedOperation>& operations, std::size_t index) {
  return operations[index].time - (index == 0 ? 0.0 : operations[index - 1].time);
}

// "+30.320us": the gap as the listing's elapsed column shows it.
std::string GapText(double seconds) {
  // The unit is chosen by magnitude and the sign is added separately, so a negative gap scales
  // like a positive one: -0.0025 becomes "-2.500ms". Zero gives "+0.000ns".
  const double magnitude = std::fabs(seconds);
  const char* unit = "s";
  double value = magnitude;
  if (magnitude < 1e-6) {
    value = magnitude * 1e9, unit = "ns";
  } else if (magnitude < 1e-3) {
    value = magnitude * 1e6, unit = "us";
  } else if (magnitude < 1.0) {
    value = magnitude * 1e3, unit = "ms";
  }
  char text[48];
  std::snprintf(text, sizeof text, "%c%.3f%s", seconds < 0 ? '-' : '+', value, unit);
  return text;
}

struct Tolerance {
  bool relative = true;
  double amount = 0.1;  // a fraction of the first file's gap, or seconds

  // A relative tolerance is measured against the first file's gap, so the order of the files
  // matters. At 10%, 100us against 111us is refused (11 is over 10), but 111us against 100us is
  // allowed (11 is under 11.1).
  bool Allows(double first_gap, double second_gap) const {
    const double difference = std::fabs(first_gap - second_gap);
    // The listing's times have ten decimals: below that, two gaps are the same.
    constexpr double TIME_RESOLUTION = 2e-10;
    // Rounding to ten decimals moves a time by up to 0.5e-10, and two gaps involve up to four
    // times, which adds up to the 2e-10 granted on top. Without it a tolerance of zero would
    // report mere rounding.
    return difference <= (relative ? amount * std::fabs(first_gap) : amount) + TIME_RESOLUTION;
  }
};

// A trailing percent sign selects the relative form, so "10%" gives 0.1. Anything else is an
// absolute time in seconds, for which "2us" gives 2e-6.
Tolerance ParseTolerance(const std::string& text) {
  Tolerance tolerance;
  if (!text.empty() && text.back() == '%') {
    char* end = nullptr;
    const std::string number = text.substr(0, text.size() - 1);
    tolerance.amount = std::strtod(number.c_str(), &end) / 100.0;
    // Refuses "%" with no number before it, leftovers as in "5x%", and negatives. The comparison
    // is negated so that NaN, which strtod accepts, is refused as well.
    if (end == number.c_str() || *end != '\0' || !(tolerance.amount >= 0.0)) {
      throw ProgramError(EXIT_USAGE, "--tolerance " + text + ": not a percentage or a time");
    }
    return tolerance;
  }
  tolerance.relative = false;
  tolerance.amount = ParseSeconds("--tolerance", text);
  if (tolerance.amount < 0.0) {
    throw ProgramError(EXIT_USAGE, "--tolerance " + text + ": a tolerance cannot be negative");
  }
  return tolerance;
}

// Collects the whole diff in text, which Compare starts with the two header lines and writes out
// at the end. It keeps references to the lists, so they must outlive the writer.
class UnifiedWriter {
 public:
  UnifiedWriter(const std::vector<ListedOperation>& first,
                const std::vector<ListedOperation>& second, bool timing)
      : first(first), second(second), timing(timing) {}

  // The index counts within the given file, and the gap is taken from that same file. Annotations
  // repeat the mark and are indented by the label's width, so they line up under their operation.
  void Operation(char mark, const std::vector<ListedOperation>& file, std::size_t index) {
    const ListedOperation& operation = file[index];
    text += mark + operation.label + ' ';
    if (timing) text += GapText(Gap(file, index)) + ' ';
    text += operation.line + '\n';
    for (const std::string& annotation : operation.annotations) {
      text += mark + std::string(operation.label.size(), ' ') + " * " + annotation + '\n';
    }
  }

  // One hunk over edits[begin, end).
  void Hunk(const std::vector<Edit>& edits, std::size_t begin, std::size_t end) {
    std::size_t first_start = 0, first_count = 0, second_start = 0, second_count = 0;
    bool first_seen = false, second_seen = false;
    for (std::size_t i = begin; i < end; ++i) {
      // A SAME edit counts for both sides, a REMOVED one for the first only and an ADDED one for
      // the second only.
      if (edits[i].kind != Edit::ADDED) {
        if (!first_seen) first_start = edits[i].first, first_seen = true;
        ++first_count;
      }
      if (edits[i].kind != Edit::REMOVED) {
        if (!second_seen) second_start = edits[i].second, second_seen = true;
        ++second_count;
      }
    }
    // As diff -u numbers lines: from 1, and an empty side names the operation before it.
    const auto range = [](bool seen, std::size_t start, std::size_t count, std::size_t before) {
      // If operation 10 is an addition among equal ones, a hunk over edits 7 to 13 reads "@@ -8,6
      // +8,7 @@". A count of one is left out, and a side with no operations shows ",0".
      const std::size_t shown = seen ? start + 1 : before;
      return std::to_string(shown) + (count == 1 ? "" : "," + std::to_string(count));
    };
    const std::size_t first_before = begin == 0 ? 0 : Position(edits, begin, true);
    const std::size_t second_before = begin == 0 ? 0 : Position(edits, begin, false);
    text += "@@ -" + range(first_seen, first_start, first_count, first_before) + " +" +
            range(second_seen, second_start, second_count, second_before) + " @@\n";
    for (std::size_t i = begin; i < end; ++i) {
      switch (edits[i].kind) {
        case Edit::SAME:
          // Context is printed from the first file, so its transaction number and gap are the ones
          // shown even where the second file's differ within what is allowed.
          Operation(' ', first, edits[i].first);
          break;
        case Edit::REMOVED:
          Operation('-', first, edits[i].first);
          break;
        case Edit::ADDED:
          Operation('+', second, edits[i].second);
          break;
      }
    }
  }

  std::string text;

 private:
  // How many operations of one side come before edits[index].
  static std::size_t Position(const std::vector<Edit>& edits, std::size_t index, bool of_first) {
    // Edits and operations are numbered differently once something was added or removed, so the
    // operations have to be counted: an ADDED edit takes nothing from the first file, a REMOVED
    // one nothing from the second.
    std::size_t count = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (edits[i].kind != (of_first ? Edit::ADDED : Edit::REMOVED)) ++count;
    }
    return count;
  }

  const std::vector<ListedOperation>& first;
  const std::vector<ListedOperation>& second;
  bool timing;
};

// How many operations differ, in words: "1 of 26 operations differs" when each side lost as
// many as the other gained over lists of one length; else what each side holds that the other
// lacks ("2 of a.txt's 26 operations are not in b.txt, and 1 of b.txt's 25 is not in a.txt").
std::string DifferenceInWords(const DiffOptions& options, std::size_t removed, std::size_t firsts,
                              std::size_t added, std::size_t seconds) {
  if (removed == added && firsts == seconds) {
    return std::to_string(removed) + " of " + std::to_string(firsts) + " operations " +
           (removed == 1 ? "differs" : "differ");
  }
  const auto lacking = [](std::size_t part, const std::string& side, std::size_t whole,
                          const char* operations, const std::string& other) {
    return std::to_string(part) + " of " + side + "'s " + std::to_string(whole) + operations +
           (part == 1 ? " is" : " are") + " not in " + other;
  };
  std::string text;
  if (removed > 0) text = lacking(removed, options.first, firsts, " operations", options.second);
  if (added > 0) {
    // The second clause leaves out the word "operations" when the first one has already said it.
    text += text.empty() ? lacking(added, options.second, seconds, " operations", options.first)
                         : ", and " + lacking(added, options.second, seconds, "", options.first);
  }
  return text;
}

int Compare(const CommonOptions& common, const DiffOptions& options) {
  // Parsed before either input is loaded, and even without --timing, so a malformed tolerance
  // fails at once.
  const Tolerance tolerance = ParseTolerance(options.tolerance);
  OutputFile output(options.output, {options.first, options.second}, "a file being compared");
  const std::vector<ListedOperation> first = Load(common, options, options.first);
  const std::vector<ListedOperation> second = Load(common, options, options.second);

  std::vector<Edit> edits = EditScript(first, second);
  if (options.timing) {
    // Operations alike whose gaps differ beyond the tolerance differ after all.
    std::vector<Edit> timed;
    for (const Edit& edit : edits) {
      if (edit.kind == Edit::SAME &&
          !tolerance.Allows(Gap(first, edit.first), Gap(second, edit.second))) {
        // The pair replaces one matched edit and counts as one removal and one addition. The zeros
        // are placeholders: the index for the side that an edit does not touch is never read.
        timed.push_back({Edit::REMOVED, edit.first, 0});
        timed.push_back({Edit::ADDED, 0, edit.second});
      } else {
        timed.push_back(edit);
      }
    }
    edits = std::move(timed);
  }

  // Hunks: each run of changes with its context, runs closer than twice the context joined.
  std::vector<std::pair<std::size_t, std::size_t>> hunks;
  std::size_t removed = 0, added = 0;
  const std::size_t context = options.context;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (edits[i].kind == Edit::SAME) continue;
    (edits[i].kind == Edit::REMOVED ? removed : added) += 1;
    // With a context of 3, a change at edit 10 covers [7, 14). A change at 17 begins at 14 and
    // extends that hunk, while one at 18 begins at 15 and opens a new one. The clamps keep the
    // range inside the script at both ends.
    const std::size_t begin = i >= context ? i - context : 0;
    const std::size_t end = std::min(edits.size(), i + 1 + context);
    if (!hunks.empty() && begin <= hunks.back().second) {
      hunks.back().second = end;
    } else {
      hunks.emplace_back(begin, end);
    }
  }

  UnifiedWriter writer(first, second, options.timing);
  if (!hunks.empty()) {
    writer.text = "--- " + options.first + "\n+++ " + options.second + "\n";
    const std::size_t shown = std::min<std::size_t>(hunks.size(), options.max_hunks);
    for (std::size_t h = 0; h < shown; ++h) writer.Hunk(edits, hunks[h].first, hunks[h].second);
    // The summary goes to stderr, so the diff on standard output stays clean for other programs.
    // Its counts cover all hunks, including those that --max-hunks holds back.
    if (!common.quiet) {
      std::fprintf(stderr, "korvel: %s and %s differ in %zu place%s: %s%s\n", options.first.c_str(),
                   options.second.c_str(), hunks.size(), hunks.size() == 1 ? "" : "s",
                   DifferenceInWords(options, removed, first.size(), added, second.size()).c_str(),
                   options.timing ? " (gaps compared)" : "");
      if (shown < hunks.size()) {
        std::fprintf(stderr, "korvel: the first %zu of %zu places shown (--max-hunks for more)\n",
                     shown, hunks.size());
      }
    }
  }
  // Also reached when nothing differs, with an empty text. Keep follows only once the write has
  // returned without throwing.
  WriteTextFile(output, writer.text);
  output.Keep();
  return hunks.empty() ? EXIT_OK : EXIT_DIFFERENT;
}

int RunDiff(const CommonOptions& common, const DiffOptions& options) {
  try {
    return Compare(common, options);
  } catch (const ProgramError& error) {
    // A runtime failure's usual status is 1, which here would tell a script that the files differ.
    // Other errors, such as usage errors, keep their own status.
    if (error.exit_status != EXIT_RUNTIME_FAILURE) throw;
    throw ProgramError(EXIT_DIFF_TROUBLE, error.what());
  } catch (const std::bad_alloc&) {
    throw ProgramError(EXIT_DIFF_TROUBLE, "out of memory while comparing");
  }
}

class Diff : public Command {
 public:
  // CLI11 stores references to these members and fills them while parsing, so the options must
  // live in the command object and not in a local.
  void AddOptions(CLI::App& command) override {
    command
        .add_option("FIRST", options.first,
                    "A capture, or a listing (.txt) or the operations' JSON Lines (--json: .json, "
                    ".jsonl) that korvel decode wrote")
        ->required();
    command
        .add_option("SECOND", options.second,
                    "A capture, or a listing (.txt) or the operations' JSON Lines (--json: .json, "
                    ".jsonl) that korvel decode wrote")
        ->required();
    AddCaptureOptions(command, options.capture);
    AddSettingsOptions(command, options.settings);
    command.add_flag("--timing", options.timing,
                     "Compare the gaps between operations too, within --tolerance");
    command
        .add_option("--tolerance", options.tolerance,
                    "How far two gaps may differ: a percentage of the first file's gap, or a "
                    "time (2us) (default 10%)")
        ->type_name("TOL");
    command
        .add_option("-U,--context", options.context,
                    "Operations shown around each difference (default 3)")
        ->type_name("N");
    command
        .add_option("--max-hunks", options.max_hunks,
                    "Show at most N places that differ (default 10)")
        ->check(WholeNumberFromOne(1000000, "more places than anyone reads"))
        ->type_name("N");
    command.add_option("-o,--output", options.output, "Write to FILE instead of standard output")
        ->type_name("FILE");
  }
  // Exit status 0 when the two are the same, 1 when they differ.
  int Run(const CommonOptions& common) override { return RunDiff(common, options); }

 private:
  DiffOptions options;
};

}  // namespace

// One static object serves each call, so the options that were bound to the parser are the same
// ones that Run reads.
Command& DiffCommand() {
  static Diff command;
  return command;
}
