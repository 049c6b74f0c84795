// Records: what an analyzer publishes beside its frames for the host's own tools, as a stacked
// protocol decoder publishes its output to the decoders above it. A record is of a named kind
// and carries named, typed fields. The analyzer declares its kinds and their fields
// (AnalyzerResults::GetRecordKinds); a host reads them by name and type, knowing nothing of the
// protocol behind them.
//
// Who calls what: the analyzer makes records inside its AnalyzerResults::VisitRecords, on the
// thread of the host that asked, and hands each to the host's `visit` for the length of that
// call only (a host that keeps one copies it). What holds: every record of a kind carries the
// fields its kind declares, with the declared types, in the declared order; the fields marked
// `detail` only when the query asked for details. A host that meets an absent field reads the
// type's empty value (false, 0, an empty text or list), so a host written against fewer fields
// keeps working when an analyzer adds some.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "sdk/frame.h"
#include "sdk/types.h"

// The types a field may hold. The order of the alternatives is RecordValueType's.
using RecordValue =
    std::variant<bool, U64, std::string, std::vector<U64>, std::vector<std::string>>;
enum class RecordValueType { BOOLEAN, INTEGER, TEXT, INTEGER_LIST, TEXT_LIST };
// The type of a value, as its kind's schema names it.
constexpr RecordValueType RecordTypeOf(const RecordValue& value) {
  return static_cast<RecordValueType>(value.index());
}
static_assert(std::variant_size_v<RecordValue> == 5);
static_assert(std::is_same_v<std::variant_alternative_t<
                                 static_cast<std::size_t>(RecordValueType::TEXT_LIST), RecordValue>,
                             std::vector<std::string>>);

struct RecordField {
  std::string name;
  RecordValue value;
};

// One record. A host looks its fields up by name; a field that is absent, or of another type
// than asked for, reads as false, 0, or empty.
struct KORVEL_SDK_API Record {
  std::string kind;
  // What of the capture it describes: the frames (NO_INDEX for none) and the samples.
  U64 first_frame = NO_INDEX;
  U64 last_frame = NO_INDEX;
  U64 first_sample = 0;
  U64 last_sample = 0;
  std::vector<RecordField> fields;

  // Null when the record has no field of that name.
  const RecordValue* Find(std::string_view name) const;
  bool Boolean(std::string_view name) const;
  U64 Integer(std::string_view name) const;
  const std::string& Text(std::string_view name) const;
  const std::vector<U64>& Integers(std::string_view name) const;
  const std::vector<std::string>& Texts(std::string_view name) const;
  // Appends a field (the analyzer's side); returns the record for the next.
  Record& Add(std::string name, RecordValue value);
};

struct RecordFieldSchema {
  std::string name;
  RecordValueType type = RecordValueType::TEXT;
  std::string description;
  // Costly to make (a text per data byte, say): filled in only when a query asks for details.
  bool detail = false;
};

struct RecordKind {
  // EVENTS: records in capture order, each describing a stretch of the capture.
  // STATE: what holds at one sample (the query's `at_sample`), one record per item of state.
  enum class Timing { EVENTS, STATE };
  std::string name;
  std::string description;
  Timing timing = Timing::EVENTS;
  std::vector<RecordFieldSchema> fields;
};

struct RecordQuery {
  std::string kind;
  // For a STATE kind: the state once everything that begins at or before this sample applied.
  U64 at_sample = 0;
  // Whether the fields marked `detail` are filled in.
  bool with_details = false;
};
