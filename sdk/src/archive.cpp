// The settings archive's text encoding. Values are separated by one blank; each is a type
// letter and its payload:
//   s<length>:<bytes>            a text: its length in bytes, then the bytes themselves
//   i<decimal>                   a signed 32-bit number
//   u<decimal>                   an unsigned 32-bit number
//   c<device>,<index>,<type>     a channel: device id, channel index, data type (0 or 1)
// The length prefix lets a text hold any byte but NUL (blanks, quotes, line breaks, UTF-8)
// without escaping. A failed extraction moves neither the target nor the read position, so
// one bad value never shifts the values after it onto the wrong fields.
#include "sdk/archive.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

constexpr char VALUE_SEPARATOR = ' ';
constexpr char TEXT_TYPE = 's';
constexpr char SIGNED_TYPE = 'i';
constexpr char UNSIGNED_TYPE = 'u';
constexpr char CHANNEL_TYPE = 'c';
constexpr char TEXT_LENGTH_END = ':';
constexpr char CHANNEL_FIELD_SEPARATOR = ',';

// Reads one value from a view of the archive text, advancing the view only on success.
class ValueReader {
 public:
  explicit ValueReader(std::string_view input) : rest(input) {}

  std::size_t Consumed(std::string_view original) const { return original.size() - rest.size(); }

  bool Expect(char character) {
    if (rest.empty() || rest.front() != character) return false;
    rest.remove_prefix(1);
    return true;
  }

  // Plain decimal digits (with a leading minus for signed types), no blanks or plus sign.
  template <typename Number>
  std::optional<Number> ReadNumber() {
    Number number{};
    const char* first = rest.data();
    const char* last = rest.data() + rest.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc{} || end == first) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - first));
    return number;
  }

  // The length is checked against what is left before anything is copied, so a lying
  // length cannot make the reader run past the input or allocate for text that is not there.
  std::optional<std::string_view> ReadBytes(std::size_t count) {
    if (count > rest.size()) return std::nullopt;
    const std::string_view bytes = rest.substr(0, count);
    rest.remove_prefix(count);
    return bytes;
  }

  // A value ends at a separator or at the end of the text; the separator belongs to it.
  bool EndValue() {
    if (rest.empty()) return true;
    if (rest.front() != VALUE_SEPARATOR) return false;
    rest.remove_prefix(1);
    return true;
  }

 private:
  std::string_view rest;
};

}  // namespace

SimpleArchive::SimpleArchive() = default;
SimpleArchive::~SimpleArchive() = default;

void SimpleArchive::SetString(const char* archive_string) {
  reading = archive_string != nullptr ? archive_string : "";
  read_position = 0;
}

const char* SimpleArchive::GetString() { return written.c_str(); }

bool SimpleArchive::operator<<(const char* text) {
  // A null text is kept as the empty text so that the values after it stay in step.
  const std::string_view bytes = text != nullptr ? text : "";
  if (!written.empty()) written += VALUE_SEPARATOR;
  written += TEXT_TYPE;
  written += std::to_string(bytes.size());
  written += TEXT_LENGTH_END;
  written += bytes;
  return true;
}

bool SimpleArchive::operator<<(S32 value) {
  if (!written.empty()) written += VALUE_SEPARATOR;
  written += SIGNED_TYPE;
  written += std::to_string(value);
  return true;
}

bool SimpleArchive::operator<<(U32 value) {
  if (!written.empty()) written += VALUE_SEPARATOR;
  written += UNSIGNED_TYPE;
  written += std::to_string(value);
  return true;
}

bool SimpleArchive::operator<<(Channel& channel) {
  if (!written.empty()) written += VALUE_SEPARATOR;
  written += CHANNEL_TYPE;
  written += std::to_string(channel.device_id);
  written += CHANNEL_FIELD_SEPARATOR;
  written += std::to_string(channel.channel_index);
  written += CHANNEL_FIELD_SEPARATOR;
  written += std::to_string(static_cast<S32>(channel.data_type));
  return true;
}

bool SimpleArchive::operator>>(const char*& text) {
  const std::string_view input = std::string_view(reading).substr(read_position);
  ValueReader reader(input);
  if (!reader.Expect(TEXT_TYPE)) return false;
  const std::optional<std::size_t> length = reader.ReadNumber<std::size_t>();
  if (!length || !reader.Expect(TEXT_LENGTH_END)) return false;
  const std::optional<std::string_view> bytes = reader.ReadBytes(*length);
  if (!bytes || !reader.EndValue()) return false;
  extracted_texts.emplace_back(*bytes);
  text = extracted_texts.back().c_str();
  read_position += reader.Consumed(input);
  return true;
}

bool SimpleArchive::operator>>(U32& value) {
  const std::string_view input = std::string_view(reading).substr(read_position);
  ValueReader reader(input);
  std::optional<U32> number;
  if (reader.Expect(UNSIGNED_TYPE)) {
    number = reader.ReadNumber<U32>();
  } else if (reader.Expect(SIGNED_TYPE)) {
    // The same number when it is one an unsigned value can hold; a negative one is refused
    // rather than wrapped around into a large unsigned number.
    const std::optional<S32> signed_number = reader.ReadNumber<S32>();
    if (signed_number && *signed_number >= 0) number = static_cast<U32>(*signed_number);
  }
  if (!number || !reader.EndValue()) return false;
  value = *number;
  read_position += reader.Consumed(input);
  return true;
}

bool SimpleArchive::operator>>(Channel& channel) {
  const std::string_view input = std::string_view(reading).substr(read_position);
  ValueReader reader(input);
  if (!reader.Expect(CHANNEL_TYPE)) return false;
  const std::optional<U64> device_id = reader.ReadNumber<U64>();
  if (!device_id || !reader.Expect(CHANNEL_FIELD_SEPARATOR)) return false;
  const std::optional<U32> channel_index = reader.ReadNumber<U32>();
  if (!channel_index || !reader.Expect(CHANNEL_FIELD_SEPARATOR)) return false;
  const std::optional<U32> data_type = reader.ReadNumber<U32>();
  if (!data_type || (*data_type != ANALOG_CHANNEL && *data_type != DIGITAL_CHANNEL)) return false;
  if (!reader.EndValue()) return false;
  channel = Channel(*device_id, *channel_index, static_cast<ChannelDataType>(*data_type));
  read_position += reader.Consumed(input);
  return true;
}
