// One result frame, as an analyzer adds it and the host stores it.
#pragma once

#include "sdk/types.h"

// The host draws a frame carrying this flag as an error.
inline constexpr U8 DISPLAY_AS_ERROR_FLAG = 0x80;

// Every field is zero until it is set: a frame whose data values were never set reads 0.
class KORVEL_SDK_API Frame {
 public:
  U64 first_sample = 0;
  U64 last_sample = 0;
  U64 first_data = 0;
  U64 second_data = 0;
  U8 type = 0;
  U8 flags = 0;
};

// Frame index or packet id that stands for none.
inline constexpr U64 NO_INDEX = 0xFFFFFFFFFFFFFFFFull;
