// Bit accumulation and extraction for words of 1 to 64 bits, in either shift order. A bit count
// above 64 counts as 64; a count of 0 means no bits (AddBit changes nothing, GetNextBit yields
// low), as do bits asked for beyond the count.
#pragma once

#include "sdk/types.h"

// Rebuilds a word from its bits: Reset on a zeroed word, then one AddBit per bit. Most
// significant first puts the first bit at bit num_bits - 1; each AddBit sets or clears its bit.
class KORVEL_SDK_API DataBuilder {
 public:
  DataBuilder();
  void Reset(U64* data, AnalyzerEnums::ShiftOrder shift_order, U32 num_bits);
  void AddBit(BitState bit);

 private:
  U64* data = nullptr;
  AnalyzerEnums::ShiftOrder shift_order = AnalyzerEnums::MSB_FIRST;
  U32 num_bits = 0;
  U32 bits_added = 0;
};

// Yields the low `num_bits` bits of a word in the order in which DataBuilder rebuilds them.
class KORVEL_SDK_API BitExtractor {
 public:
  BitExtractor(U64 data, AnalyzerEnums::ShiftOrder shift_order, U32 num_bits);
  BitState GetNextBit();

 private:
  U64 data;
  AnalyzerEnums::ShiftOrder shift_order;
  U32 num_bits;
  U32 bits_taken = 0;
};
