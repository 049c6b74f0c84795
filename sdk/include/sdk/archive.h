// A sequence of typed values encoded as one text: how the host stores an analyzer's settings.
#pragma once

#include <deque>
#include <string>

#include "sdk/types.h"

// Values come back in the order and with the values inserted. An extraction that fails (wrong
// type, malformed text, end of the string) returns false and leaves its target and the read
// position unchanged. Texts may hold any bytes but NUL.
class KORVEL_SDK_API SimpleArchive {
 public:
  SimpleArchive();
  ~SimpleArchive();
  SimpleArchive(const SimpleArchive&) = delete;
  SimpleArchive& operator=(const SimpleArchive&) = delete;

  // Before extracting: the text to read from; extraction starts at its first value.
  void SetString(const char* archive_string);
  // After inserting: the text of every value inserted so far, valid until the next call.
  const char* GetString();

  bool operator<<(const char* text);
  bool operator<<(S32 value);
  bool operator<<(U32 value);
  bool operator<<(Channel& channel);

  // The text stays valid while the archive lives.
  bool operator>>(const char*& text);
  // Reads an unsigned value; a signed value that is not negative reads as the same number.
  bool operator>>(U32& value);
  bool operator>>(Channel& channel);

 private:
  std::string written;
  std::string reading;
  std::size_t read_position = 0;
  std::deque<std::string> extracted_texts;  // stable addresses for extracted texts
};
