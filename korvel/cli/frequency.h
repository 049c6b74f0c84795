// Sample rates as users and sigrok spell them: 24000000, 24m, 24M, 24MHz, 24 MHz, 24e6, 1.5k.
#pragma once

#include <optional>
#include <string>

#include "sdk/types.h"

// The rate in Hz, or nothing when the text is no whole number of Hz from 1 up that fits 32 bits.
// As in sigrok, "m" and "M" both mean mega (a sample rate is never in millihertz).
std::optional<U32> ParseFrequency(const std::string& text);
