// Whether an operation is one the TRF7970A documents: a known direct command, or a register
// access that fits the register map. What tells a capture of this chip's SPI bus from another's.
#pragma once

#include "sdk/types.h"

// `first_word` is the operation's address/command byte (its low byte is read); `words` counts
// it and the words that follow it up to the next operation or its transaction's end.
bool ChipKnowsOperation(U64 first_word, U64 words);
