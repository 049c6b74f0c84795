// Explains a register value field by field from the register's field list.
#include <cstdio>
#include <string>
#include <vector>

#include "trf7970a/register_bit_fields.h"
#include "trf7970a/register_map.h"

namespace {

// Longest formatted field text: our own formats with an 8-bit value, far below this.
constexpr std::size_t FIELD_TEXT_SIZE = 96;
// What a register without a field table shows for its value.
constexpr const char* UNEXPLAINED_VALUE = " => [??] ";

// Calls `field_text` with the text of each field of the value that has one, in the table's
// order; false when the register has no field table.
template <typename FieldText>
bool ForEachFieldText(U32 register_index, U32 value, FieldText field_text) {
  const BitFieldDescriptor* field =
      register_index < REGISTER_COUNT ? REGISTER_BIT_FIELDS[register_index] : nullptr;
  if (field == nullptr) return false;
  for (; field->mask != 0; ++field) {
    const U32 field_value = (value >> field->shift) & (field->mask & 0xFF);
    if (field->format != nullptr) {
      // The formats are this table's own constants, checked at compile time for a single
      // int conversion; the buffer bounds the output regardless.
      char formatted[FIELD_TEXT_SIZE];
      std::snprintf(formatted, sizeof formatted, field->format, static_cast<int>(field_value));
      field_text(static_cast<const char*>(formatted));
    } else if (const char* name = field->value_names[field_value]; name != nullptr) {
      field_text(name);
    }
  }
  return true;
}

}  // namespace

void AnnotateRegisterValue(U32 register_index, U32 value, std::string& text) {
  const std::size_t start = text.size();
  text += " => ";
  const bool explained = ForEachFieldText(register_index, value, [&](const char* field) {
    text += '[';
    text += field;
    text += "] ";
  });
  if (!explained) {
    text.resize(start);
    // The FIFO register carries payload bytes, not settings: there is nothing to explain.
    if (register_index != FIFO_REGISTER) text += UNEXPLAINED_VALUE;
  }
}

std::vector<std::string> RegisterValueFieldTexts(U32 register_index, U32 value) {
  std::vector<std::string> texts;
  const bool explained = ForEachFieldText(register_index, value,
                                          [&](const char* field) { texts.emplace_back(field); });
  if (!explained && register_index != FIFO_REGISTER) texts.emplace_back("??");
  return texts;
}

void AnnotateRegisterValue(U32 register_index, U32 value, std::ostream& text) {
  std::string explanation;
  AnnotateRegisterValue(register_index, value, explanation);
  text << explanation;
}
