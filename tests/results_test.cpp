// The results object's bubble and frame-table texts, read back through the host as a user's
// display would ask for them.
#include "sdk/results.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/frame_capture.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/transaction_decoder.h"

namespace {

using Strings = std::vector<std::string>;

const Strings ERROR_TEXTS = {
    "Error", "Settings mismatch",
    "The initial (idle) state of the CLK line does not match the settings."};

// ---------------------------------------------------------------------------------------------
// Bubbles

// Frames: 0 command; 1-2 single read; 3 error frame; 4-7 continuous write of 0x1D to 0x1F;
// 8-9 a command and a continuous read cut off by its transaction's end; 10 an unnamed command;
// 11 an error frame as the capture's last frame.
void AddBubbleCapture(FrameCapture& capture) {
  capture.AddTransaction({{0x8F, 0x00}});
  capture.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
  capture.AddErrorFrame();
  capture.AddTransaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}});
  capture.AddTransaction({{0x83, 0x5A}, {0x60, 0x00}});
  capture.AddTransaction({{0x9B, 0x00}});
  capture.AddErrorFrame();
}

enum Line { MOSI, MISO };

struct BubbleCase {
  const char* name;
  U64 frame;
  Line line;
  Strings expected;
};

const BubbleCase BUBBLE_CASES[] = {
    // Asked in this order, forwards, backwards and across transactions, from an empty cache.
    {"command, MOSI", 0, MOSI, {"0x8F", "Command( 0x0F /*Reset*/ )"}},
    {"command, MISO", 0, MISO, {"0x00", "0x00-Ignored"}},
    {"read data, MISO",
     2,
     MISO,
     {"0x02",
      "ISO Control=0x02 => [ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 4] "
      "[RFID Mode] [Direct Mode 0] [RX CRC (CRC is present in the response)] "}},
    {"read data, MOSI", 2, MOSI, {"0x00", "0x00-Ignored"}},
    {"read address, MOSI", 1, MOSI, {"0x41", "Read( 0x01 /*ISO Control*/ )"}},
    {"read address, MISO", 1, MISO, {"0x00", "0x00-Ignored"}},
    {"error frame, MOSI", 3, MOSI, ERROR_TEXTS},
    {"error frame, MISO", 3, MISO, ERROR_TEXTS},
    {"continuous write, last byte first", 7, MOSI, {"0xAA", "FIFO I/O register=0xAA"}},
    {"continuous write data, MISO", 7, MISO, {"0x00", "00-Ignored"}},
    {"continuous write address", 4, MOSI, {"0x3D", "WriteCont( 0x1D /*TX length byte1*/ )"}},
    {"continuous write, second byte",
     6,
     MOSI,
     {"0x10",
      "TX length byte2=0x10 => [Bits of the last broken byte: 0] [Low Nibble of Complete "
      "Bytes: 01] "}},
    {"command's ignored MISO word", 8, MISO, {"0x5A", "0x5A-Ignored"}},
    {"command, software initialization",
     8,
     MOSI,
     {"0x83", "Command( 0x03 /*Software Initialization*/ )"}},
    {"continuous read without data", 9, MOSI, {"0x60", "ReadCont( 0x00 /*Chip Status Control*/ )"}},
    {"unnamed command", 10, MOSI, {"0x9B", "Command( 0x1B /*??*/ )"}},
    {"error frame as the last frame", 11, MISO, ERROR_TEXTS},
    {"back to the first frame", 0, MOSI, {"0x8F", "Command( 0x0F /*Reset*/ )"}},
};

TEST(BubbleText, ShowsTheNumberAndItsMeaning) {
  FrameCapture capture;
  AddBubbleCapture(capture);
  for (const BubbleCase& c : BUBBLE_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line == MOSI ? capture.MosiBubble(c.frame) : capture.MisoBubble(c.frame),
              c.expected);
  }
}

TEST(BubbleText, FollowsTheDisplayBaseForTheNumberOnly) {
  FrameCapture capture;
  AddBubbleCapture(capture);
  EXPECT_EQ(capture.Bubble(0, capture.settings->mosi_line, DISPLAY_DECIMAL),
            (Strings{"143", "Command( 0x0F /*Reset*/ )"}));
  EXPECT_EQ(capture.Bubble(0, capture.settings->mosi_line, DISPLAY_BINARY),
            (Strings{"0b10001111", "Command( 0x0F /*Reset*/ )"}));
}

// What one reposition reads (the searches back and forward) and what one decoding step reads,
// measured with decoders of our own on the same frames.
U64 RepositionReads(FrameCapture& capture, U64 frame) {
  TransactionDecoder decoder;
  const U64 before = capture.FrameReads();
  decoder.StartTransaction(capture.results, frame);
  return capture.FrameReads() - before;
}

// Frames 0-7 and 16-19 are other transactions; frames 8 to 15 are direct commands, so that every
// decoding step reads exactly its own frame.
void AddEightCommandTransaction(FrameCapture& capture) {
  capture.AddTransaction(
      {{0x80, 0}, {0x83, 0}, {0x84, 0}, {0x85, 0}, {0x86, 0}, {0x8F, 0}, {0x90, 0}, {0x91, 0}});
  capture.AddTransaction(
      {{0x92, 0}, {0x93, 0}, {0x94, 0}, {0x95, 0}, {0x96, 0}, {0x97, 0}, {0x98, 0}, {0x99, 0}});
  capture.AddTransaction({{0x9A, 0}, {0x80, 0}, {0x80, 0}, {0x80, 0}});
}

struct CacheStep {
  const char* name;
  U64 frame;
  bool repositions;
  U64 decoding_steps;
  const char* meaning;
};

const CacheStep CACHE_STEPS[] = {
    {"first request: frames 8, 9, 10", 10, true, 3,
     "Command( 0x14 /*End of Frame/Transmit Next Time Slot*/ )"},
    {"next frame: one step", 11, false, 1, "Command( 0x15 /*Close Slot Sequence*/ )"},
    {"next frame again: one step", 12, false, 1, "Command( 0x16 /*Block Receiver*/ )"},
    {"same frame: no step", 12, false, 0, "Command( 0x16 /*Block Receiver*/ )"},
    {"behind the decoder: frames 8 to 11", 11, true, 4, "Command( 0x15 /*Close Slot Sequence*/ )"},
    {"skipping ahead in the transaction", 15, false, 4,
     "Command( 0x19 /*Test external RF (RSSI at RX input with TX on)*/ )"},
    {"the next transaction", 16, true, 1, "Command( 0x1A /*Receiver Gain Adjust*/ )"},
    {"the transaction before", 7, true, 8, "Command( 0x11 /*Transmission with CRC*/ )"},
};

TEST(BubbleText, CacheRepositionsOnlyOutsideOrBehind) {
  FrameCapture capture;
  AddEightCommandTransaction(capture);
  for (const CacheStep& c : CACHE_STEPS) {
    SCOPED_TRACE(c.name);
    const U64 reposition = c.repositions ? RepositionReads(capture, c.frame) : 0;
    const U64 before = capture.FrameReads();
    const Strings bubble = capture.MosiBubble(c.frame);
    // The bubble's own fetch of the frame, the searches if it repositions, one read a step.
    EXPECT_EQ(capture.FrameReads() - before, 1 + reposition + c.decoding_steps);
    EXPECT_EQ(bubble.at(1), c.meaning);
  }
}

TEST(BubbleText, FirstRequestRepositionsEvenForFrameZero) {
  FrameCapture capture;
  AddEightCommandTransaction(capture);
  const U64 reposition = RepositionReads(capture, 0);
  const U64 before = capture.FrameReads();
  EXPECT_EQ(capture.MosiBubble(0), (Strings{"0x80", "Command( 0x00 /*Idle*/ )"}));
  EXPECT_EQ(capture.FrameReads() - before, 1 + reposition + 1);
}

TEST(BubbleText, ReadDataDecodesItsOperationFirst) {
  FrameCapture capture;
  // A command, then a continuous read of 0x1D to 0x1F: the third data byte is the FIFO's.
  capture.AddTransaction({{0x8F, 0x00}, {0x7D, 0x00}, {0x00, 0x00}, {0x00, 0x10}, {0x00, 0xAA}});
  EXPECT_EQ(capture.MisoBubble(4), (Strings{"0xAA", "FIFO I/O register=0xAA"}));
  EXPECT_EQ(capture.MisoBubble(3),
            (Strings{"0x10",
                     "TX length byte2=0x10 => [Bits of the last broken byte: 0] [Low Nibble of "
                     "Complete Bytes: 01] "}));
  EXPECT_EQ(capture.MosiBubble(3), (Strings{"0x00", "0x00-Ignored"}));
}

// A capture taken with the wrong clock polarity holds nothing but error frames: each bubble
// reads its own frame and nothing more, and never spins at the capture's end.
TEST(BubbleText, ErrorFramesCostOneReadEach) {
  constexpr U64 ERROR_FRAMES = 2000;
  FrameCapture capture;
  for (U64 i = 0; i < ERROR_FRAMES; ++i) capture.AddErrorFrame();
  const U64 requested[] = {ERROR_FRAMES - 1, 0, ERROR_FRAMES / 2, ERROR_FRAMES - 1};
  for (U64 frame : requested) {
    SCOPED_TRACE(frame);
    const U64 before = capture.FrameReads();
    EXPECT_EQ(capture.MosiBubble(frame), ERROR_TEXTS);
    EXPECT_EQ(capture.FrameReads() - before, 1u);
  }
}

// An error frame's request leaves the cache where it stood: the next frame of the cached
// transaction is still one step away.
TEST(BubbleText, ErrorFrameLeavesTheCacheAlone) {
  FrameCapture capture;
  capture.AddTransaction({{0x80, 0}, {0x83, 0}, {0x84, 0}});
  capture.AddErrorFrame();
  capture.MosiBubble(1);
  EXPECT_EQ(capture.MisoBubble(3), ERROR_TEXTS);
  const U64 before = capture.FrameReads();
  EXPECT_EQ(capture.MosiBubble(2).at(1), "Command( 0x04 /*Perform RF Collision Avoidance*/ )");
  EXPECT_EQ(capture.FrameReads() - before, 2u);
}

// ---------------------------------------------------------------------------------------------
// Frame table

struct TableCase {
  const char* name;
  bool with_mosi;
  bool with_miso;
  DisplayBase base;
  const char* expected;
};

const TableCase TABLE_CASES[] = {
    // Assignment
    {"both lines", true, true, DISPLAY_HEXADECIMAL, "MOSI: 0x3D;  MISO: 0x41"},
    {"MOSI only", true, false, DISPLAY_HEXADECIMAL, "MOSI: 0x3D"},
    {"MISO only", false, true, DISPLAY_HEXADECIMAL, "MISO: 0x41"},
    {"neither line", false, false, DISPLAY_HEXADECIMAL, "MISO: "},
    // Display bases
    {"decimal", true, true, DISPLAY_DECIMAL, "MOSI: 61;  MISO: 65"},
    {"binary", true, true, DISPLAY_BINARY, "MOSI: 0b00111101;  MISO: 0b01000001"},
    {"ASCII", true, true, DISPLAY_ASCII, "MOSI: =;  MISO: A"},
    {"ASCII and hexadecimal", true, true, DISPLAY_ASCII_HEX, "MOSI: = (0x3D);  MISO: A (0x41)"},
};

TEST(FrameTabularText, ShowsTheRawWordsOfTheAssignedLines) {
  for (const TableCase& c : TABLE_CASES) {
    SCOPED_TRACE(c.name);
    FrameCapture capture(FrameCapture::DEFAULT_SAMPLE_RATE_HZ, 0, c.with_mosi, c.with_miso);
    capture.AddTransaction({{0x8F, 0x00}, {0x3D, 0x41}});
    capture.results->GenerateFrameTabularText(1, c.base);
    EXPECT_EQ(HostControl::GetResultStrings(*capture.results), Strings{c.expected});
  }
}

TEST(FrameTabularText, ListsAnErrorFrameWithItsWords) {
  FrameCapture capture;
  capture.AddErrorFrame();
  capture.results->GenerateFrameTabularText(0, DISPLAY_HEXADECIMAL);
  EXPECT_EQ(HostControl::GetResultStrings(*capture.results), Strings{"MOSI: 0x00;  MISO: 0x00"});
}

TEST(PacketAndTransactionTabularText, AreNotSupported) {
  FrameCapture capture;
  capture.AddTransaction({{0x8F, 0x00}});
  capture.results->GeneratePacketTabularText(0, DISPLAY_DECIMAL);
  EXPECT_EQ(HostControl::GetResultStrings(*capture.results), Strings{"not supported"});
  capture.results->GenerateTransactionTabularText(12345, DISPLAY_HEXADECIMAL);
  EXPECT_EQ(HostControl::GetResultStrings(*capture.results), Strings{"not supported"});
}

}  // namespace
