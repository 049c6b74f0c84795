// Explanations of radio frames per protocol (ISO15693, ISO14443A, ISO14443B, FeliCa): a
// summary, a line of text and the named fields, from tables that read like the standards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio/radio_frame.h"

namespace KorvelRadio {

// What explanations carry from frame to frame of one trace: the ISO14443A UID parts the
// selects of a cascade named so far (by cascade level), so that the SAK that ends the cascade
// can name the whole UID; and where ISO14443-4 chains stand.
struct ExplainContext {
  std::array<std::vector<std::uint8_t>, 3> uid_parts;
  // The last ISO14443-4 I-block of each direction (reader's, tag's) had its chaining bit set:
  // the next one continues its APDU.
  std::array<bool, 2> iso_dep_chaining{};
};

// Fills frame.explanation. `counterpart` is the last frame in the other direction (the request
// a response answers), or null. With `crc_may_be_in_data` the frame's CRC, if any, is part of
// its data (sent without the chip's CRC, or received with the chip's check off): the last two
// bytes are checked, and frame.crc / crc_in_data / errors say what was found.
void ExplainFrame(RadioFrame& frame, const RadioFrame* counterpart, bool crc_may_be_in_data);
// The same within a trace whose earlier frames `context` has seen.
void ExplainFrame(RadioFrame& frame, const RadioFrame* counterpart, bool crc_may_be_in_data,
                  ExplainContext& context);

// Register 0x0E after an ISO14443A anticollision answer counts whole bytes (bits 7..4) and bits
// from the start of the reader's frame, SEL and NVB included: the UID part's bit it names.
unsigned UidBitOfCollision(std::uint8_t position);

// Whether a tag answers the frame: not an ISO14443A HLTA, not an ISO15693 Stay quiet.
bool ExpectsAnswer(const RadioFrame& frame);

// The frame's bytes without a CRC carried in its data.
std::span<const std::uint8_t> Payload(const RadioFrame& frame);

// "26 01 00": upper-case hex bytes separated by single blanks.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// An ISO15693 or ISO14443 UID as people write it: sent LSB first, written MSB first with colons.
std::string UidMsbFirst(std::span<const std::uint8_t> lsb_first);
// A UID written in the order it was sent ("04:A1:B2:C3" for ISO14443A parts).
std::string UidInOrder(std::span<const std::uint8_t> bytes);

}  // namespace KorvelRadio
