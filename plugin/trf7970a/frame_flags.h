// What the capture records in a frame's flags, and what the decoder reads back from them.
#pragma once

#include "sdk/frame.h"
#include "sdk/types.h"

// Error frame: the clock was away from its idle level when a transaction began. Always set
// together with DISPLAY_AS_ERROR_FLAG; word frames never carry either.
inline constexpr U8 SETTINGS_MISMATCH_FLAG = 0x01;
// The first word frame of a transaction.
inline constexpr U8 TRANSACTION_START_FLAG = 0x02;
// The enable line leaves its active level before the clock's next edge after this word.
inline constexpr U8 TRANSACTION_END_FLAG = 0x04;
