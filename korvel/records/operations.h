// The plug-in's SPI operations, the chip's register state and the firmware rules' findings as
// the program reads them: one type each, made from the records the plug-in publishes
// ("operation", "register", "lint-finding", "lint-rule").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/records.h"
#include "sdk/results.h"
#include "sdk/types.h"

enum class OperationKind { COMMAND, READ, WRITE };

// One operation of the transaction listing, in listing order.
struct DecodedOperation {
  OperationKind kind = OperationKind::COMMAND;
  U32 code = 0;  // the command code, or the register the access begins at
  bool continuous = false;
  bool fifo = false;       // data went into or came out of the FIFO
  bool cut_short = false;  // its transaction ended before its data did
  // The plug-in's judgement of its words: a command the chip documents or an access that fits
  // its register map (`chip_knows`); and whether the words tell anything at all (`evidence`:
  // not an error frame, not the zeros of an idle line).
  bool chip_knows = false;
  bool evidence = false;
  bool transaction_start = false;  // its first word opens a transaction
  U64 first_frame = 0;
  U64 last_frame = 0;
  U64 first_sample = 0;
  U64 last_sample = 0;
  // One entry per data byte, in order: the register it went to or came from, and its value.
  std::vector<U32> registers;
  std::vector<U64> data;
  // As the listing shows them: the transaction's label ("[0010]", blank after a transaction's
  // first operation), the operation in words, its bytes.
  std::string label;
  std::string text;
  std::string bytes;
  // Only when read with details: per data byte, the listing's line and the field-by-field
  // explanation alone (empty where the register has no fields).
  std::vector<std::string> value_texts;
  std::vector<std::string> value_fields;

  static DecodedOperation FromRecord(const Record& record);
};

// One of the chip's registers at a moment: `known` is false for one that no operation since the
// chip's last reset revealed; `source` names the operation that last set it.
struct RegisterEntry {
  U32 address = 0;
  std::string name;   // the plug-in's own, as the listing writes it
  std::string title;  // one that no other register has (the name where the plug-in gives none)
  bool known = false;
  U64 value = 0;
  std::string fields;
  std::string source;

  static RegisterEntry FromRecord(const Record& record);
};

// One mistake of the firmware that the chip's rules found, in the order of the operations that
// show it. `first_frame`/`last_frame` are that operation's listing frames, `sample` its start.
struct LintFindingEntry {
  std::string rule;      // "fifo-read-past-count"
  std::string severity;  // "error" or "warning"
  U64 operation = 0;     // its index in capture order, from 0
  std::string transaction;
  U64 first_operation = 0;  // where its evidence begins
  std::string message;
  bool doubtful = false;
  std::string reference;
  std::optional<U64> frame;  // the radio trace's entry of the frame it concerns
  U64 first_frame = 0;
  U64 last_frame = 0;
  U64 sample = 0;

  static LintFindingEntry FromRecord(const Record& record);
};

// One row of the plug-in's table of firmware rules.
struct LintRuleEntry {
  std::string rule;
  std::string severity;
  bool reader_mode = false;  // it applies in reader mode only
  std::string summary;
  std::string reference;
  std::string doubt;  // empty: not doubtful

  static LintRuleEntry FromRecord(const Record& record);
};

enum class OperationDetails { LEFT_OUT, INCLUDED };

// The operations one at a time, none kept; `visit` returns false to stop. None unless the
// plug-in lists operations (it needs both data lines). Asked once the analysis has ended, or
// beside it while the host follows it.
void VisitOperations(AnalyzerResults& results, OperationDetails details,
                     const std::function<bool(const DecodedOperation&)>& visit);
std::vector<DecodedOperation> ReadOperations(AnalyzerResults& results, OperationDetails details);
// The registers as the plug-in's chip model holds them once every operation that begins at or
// before `sample` has been applied; empty when the plug-in keeps no register state.
std::vector<RegisterEntry> ReadRegisterState(AnalyzerResults& results, U64 sample);

// The findings of the firmware rules over the whole listing, in capture order; none without both
// data lines. Asked once the analysis has ended: the rules walk the listing once more.
std::vector<LintFindingEntry> ReadLintFindings(AnalyzerResults& results);
// The rule table, in its order; it needs the results set up, not a capture analysed.
std::vector<LintRuleEntry> ReadLintRules(AnalyzerResults& results);

// How much a decoded SPI conversation looks like a microcontroller talking to the plug-in's
// chip: of the operations whose words tell anything (`evidence`), those the chip knows.
struct TrafficPlausibility {
  U64 operations = 0;
  U64 known = 0;
  double KnownShare() const {
    return operations == 0 ? 0 : static_cast<double>(known) / static_cast<double>(operations);
  }
};
TrafficPlausibility JudgeTraffic(AnalyzerResults& results);
