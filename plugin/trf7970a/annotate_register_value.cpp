// Explains a register value field by field from the register's field list.
#include <cstdio>
#include <string>

#include "trf7970a/register_bit_fields.h"
#include "trf7970a/register_map.h"

namespace {
// Longest formatted field text: our own formats with an 8-bit value, far below this.
constexpr std::size_t FIELD_TEXT_SIZE = 96;
}  // namespace

void AnnotateRegisterValue(U32 register_index, U32 value, std::string& text) {
  const BitFieldDescriptor* field =
      register_index < REGISTER_COUNT ? REGISTER_BIT_FIELDS[register_index] : nullptr;
  if (field == nullptr) {
    // The FIFO register carries payload bytes, not settings: there is nothing to explain.
    if (register_index != FIFO_REGISTER) {
      text += " => [??] ";
    }
    return;
  }

  text += " => ";
  for (; field->mask != 0; ++field) {
    const U32 field_value = (value >> field->shift) & (field->mask & 0xFF);
    if (field->format != nullptr) {
      // The formats are this table's own constants, checked at compile time for a single
      // int conversion; the buffer bounds the output regardless.
      char formatted[FIELD_TEXT_SIZE];
      std::snprintf(formatted, sizeof formatted, field->format, static_cast<int>(field_value));
      text += '[';
      text += formatted;
      text += "] ";
    } else if (const char* name = field->value_names[field_value]; name != nullptr) {
      text += '[';
      text += name;
      text += "] ";
    }
  }
}

void AnnotateRegisterValue(U32 register_index, U32 value, std::ostream& text) {
  std::string explanation;
  AnnotateRegisterValue(register_index, value, explanation);
  text << explanation;
}
