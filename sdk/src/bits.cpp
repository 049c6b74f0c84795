// Bit accumulation and extraction for SPI words. A bit count above 64 is taken as 64; a count
// of 0 means no bits: AddBit changes nothing and GetNextBit yields low.
#include "sdk/bits.h"

#include <algorithm>

namespace {

constexpr U32 MAX_BITS = 64;

U32 ClampedBitCount(U32 num_bits) { return std::min(num_bits, MAX_BITS); }

// Position of the bit at `index` in the order of the word: most significant first counts
// down from the top of the word's `num_bits` bits. Only called with index < num_bits <= 64,
// so the shift that uses it is always defined.
U32 BitPosition(AnalyzerEnums::ShiftOrder shift_order, U32 num_bits, U32 index) {
  return shift_order == AnalyzerEnums::LSB_FIRST ? index : num_bits - 1 - index;
}

}  // namespace

DataBuilder::DataBuilder() = default;

void DataBuilder::Reset(U64* new_data, AnalyzerEnums::ShiftOrder new_shift_order,
                        U32 new_num_bits) {
  data = new_data;
  shift_order = new_shift_order;
  num_bits = ClampedBitCount(new_num_bits);
  bits_added = 0;
}

void DataBuilder::AddBit(BitState bit) {
  // Bits beyond the word's length are dropped rather than spilling into bits the caller
  // did not ask for.
  if (data == nullptr || bits_added >= num_bits) return;
  const U64 mask = U64{1} << BitPosition(shift_order, num_bits, bits_added);
  if (bit == BIT_LOW) {
    *data &= ~mask;
  } else {
    *data |= mask;
  }
  ++bits_added;
}

BitExtractor::BitExtractor(U64 data, AnalyzerEnums::ShiftOrder shift_order, U32 num_bits)
    : data(data), shift_order(shift_order), num_bits(ClampedBitCount(num_bits)) {}

BitState BitExtractor::GetNextBit() {
  if (bits_taken >= num_bits) return BIT_LOW;
  const U32 position = BitPosition(shift_order, num_bits, bits_taken);
  ++bits_taken;
  return ((data >> position) & 1u) != 0 ? BIT_HIGH : BIT_LOW;
}
