// Field look-ups of a record, by name and type.
#include "sdk/records.h"

#include <utility>

namespace {

template <typename T>
const T* FindAs(const Record& record, std::string_view name) {
  const RecordValue* value = record.Find(name);
  return value == nullptr ? nullptr : std::get_if<T>(value);
}

template <typename T>
const T& Empty() {
  static const T empty{};
  return empty;
}

}  // namespace

const RecordValue* Record::Find(std::string_view name) const {
  for (const RecordField& field : fields) {
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

bool Record::Boolean(std::string_view name) const {
  const bool* value = FindAs<bool>(*this, name);
  return value != nullptr && *value;
}

U64 Record::Integer(std::string_view name) const {
  const U64* value = FindAs<U64>(*this, name);
  return value == nullptr ? 0 : *value;
}

const std::string& Record::Text(std::string_view name) const {
  const std::string* value = FindAs<std::string>(*this, name);
  return value == nullptr ? Empty<std::string>() : *value;
}

const std::vector<U64>& Record::Integers(std::string_view name) const {
  const std::vector<U64>* value = FindAs<std::vector<U64>>(*this, name);
  return value == nullptr ? Empty<std::vector<U64>>() : *value;
}

const std::vector<std::string>& Record::Texts(std::string_view name) const {
  const std::vector<std::string>* value = FindAs<std::vector<std::string>>(*this, name);
  return value == nullptr ? Empty<std::vector<std::string>>() : *value;
}

Record& Record::Add(std::string name, RecordValue value) {
  fields.push_back(RecordField{std::move(name), std::move(value)});
  return *this;
}
