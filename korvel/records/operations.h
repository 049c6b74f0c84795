// The plug-in's SPI operations and the chip's register state as the program reads them: one type
// each, made from the records the plug-in publishes ("operation" and "register").
#pragma once

#include <functional>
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
