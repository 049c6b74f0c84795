// The transaction decoder over frames held in a real results store: results, texts, previews,
// register stepping, word lengths, and where transactions begin and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/frame.h"
#include "support/frame_store.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/transaction_decoder.h"

namespace {

using D = TransactionDecoder;
using Build = void (*)(FrameStore&);

// The flag names say where a word stands in its transaction; a one-word transaction carries both,
// START | END. They are needed only where a case builds frames word by word with AddWord.
constexpr U8 START = TRANSACTION_START_FLAG;
constexpr U8 END = TRANSACTION_END_FLAG;
// Zero cannot serve as the marker, because an operation frame count of 0 is a real expectation
// after a transaction start or end.
constexpr S32 NOT_CHECKED = -1;

// One DecodeNextFrame call and what it must leave; a null text or NOT_CHECKED is not looked at.
struct Step {
  // Checked in every step, both as the return value and as the status's last_result.
  S32 result;
  // An empty string is not the same as null here: "" demands that the decoder has cleared the
  // text, null skips the comparison.
  const char* operation = nullptr;
  const char* mosi = nullptr;
  const char* miso = nullptr;
  const char* data = nullptr;
  // Signed so that it can hold NOT_CHECKED; the count includes the address or command frame, so a
  // read with one data byte has 2.
  S32 operation_frames = NOT_CHECKED;
};

// Runs the steps as consecutive calls on one decoder, which the caller has already positioned with
// StartTransaction. Each call moves the decoder on, so a step cannot be left out or reordered
// without shifting all that follow. The checks are EXPECT, so a mismatch is reported with its step
// number and the later steps still run.
void ExpectSteps(FrameStore& store, TransactionDecoder& decoder, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // The call comes first because the getters below return what this call has left behind.
    EXPECT_EQ(decoder.DecodeNextFrame(&store), step.result);
    EXPECT_EQ(decoder.GetStatus().last_result, step.result);
    if (step.operation != nullptr) {
      EXPECT_EQ(decoder.GetOperationText(), step.operation);
    }
    if (step.mosi != nullptr) {
      EXPECT_EQ(decoder.GetMosiText(), step.mosi);
    }
    if (step.miso != nullptr) {
      EXPECT_EQ(decoder.GetMisoText(), step.miso);
    }
    if (step.data != nullptr) {
      EXPECT_EQ(decoder.GetDataText(), step.data);
    }
    if (step.operation_frames != NOT_CHECKED) {
      // The cast relies on the guard above: NOT_CHECKED turned into U64 would be a huge count.
      EXPECT_EQ(decoder.GetStatus().operation_frame_count, static_cast<U64>(step.operation_frames));
    }
  }
}

// Three transactions of one, two and four frames, every call in turn with all four texts.
TEST(TransactionDecoder, DecodesThreeTransactions) {
  // The frames are numbered through the capture: 0 for the command, 1 and 2 for the read, 3 to 6
  // for the continuous write.
  FrameStore store;
  store.AddTransaction({{0x8F, 0x00}});
  store.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
  store.AddTransaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}});
  store.Commit();

  // The expected explanations are written once because the same text must appear twice in a step:
  // as the operation text and as the text of the line that carries the data, MISO for a read and
  // MOSI for a write.
  const char* ISO_CONTROL_02 =
      "ISO Control=0x02 => [ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 4] "
      "[RFID Mode] [Direct Mode 0] [RX CRC (CRC is present in the response)] ";
  const char* TX_LENGTH1_00 =
      "TX length byte1=0x00 => [High/Middle Nibbles of Complete Bytes: 00] ";
  const char* TX_LENGTH2_10 =
      "TX length byte2=0x10 => [Bits of the last broken byte: 0] "
      "[Low Nibble of Complete Bytes: 01] ";
  // An address or command word splits into bit 7 for a command, bit 6 for a read, bit 5 for
  // continuous and five bits of code or register. So 0x8F is command 0x0F, 0x41 a single read of
  // 0x01, and 0x3D a continuous write from 0x1D.
  const char* RESET = "Command( 0x0F /*Reset*/ )";
  const char* READ = "Read( 0x01 /*ISO Control*/ )";
  const char* WRITE = "WriteCont( 0x1D /*TX length byte1*/ )";

  TransactionDecoder decoder;
  decoder.StartTransaction(&store, 0);
  // Seven frames take fourteen calls: seven that decode a frame, three transaction starts, two
  // transaction ends and two reports of the end of the capture. The last transaction gets no
  // DECODE_TRANSACTION_END, since the end of the capture takes its place. The address call already
  // shows the operation's data bytes, before the calls that decode them. Start and end calls clear
  // the three other texts but keep the data text, and the end of the capture leaves all four as
  // they were.
  ExpectSteps(
      store, decoder,
      {
          {D::DECODE_TRANSACTION_START, "", "", "", "", 0},
          {D::DECODE_COMMAND, RESET, RESET, "0x00-Ignored", "8F ", 1},
          {D::DECODE_TRANSACTION_END, "", "", "", "8F ", 0},
          {D::DECODE_TRANSACTION_START, "", "", "", "8F ", 0},
          {D::DECODE_READ_ADDRESS, "Read( 0x01 /*ISO Control*/ ) => [02]", READ, "0x00-Ignored",
           "41 02", 2},
          {D::DECODE_READ_DATA, ISO_CONTROL_02, "0x00-Ignored", ISO_CONTROL_02, "41 02", 2},
          {D::DECODE_TRANSACTION_END, "", "", "", "41 02", 0},
          {D::DECODE_TRANSACTION_START, "", "", "", "41 02", 0},
          {D::DECODE_WRITE_ADDRESS, "WriteCont( 0x1D /*TX length byte1*/, [00 10 AA] )", WRITE,
           "0x00-Ignored", "3D 00 10 AA", 4},
          {D::DECODE_WRITE_DATA, TX_LENGTH1_00, TX_LENGTH1_00, "00-Ignored", "3D 00 10 AA", 4},
          {D::DECODE_WRITE_DATA, TX_LENGTH2_10, TX_LENGTH2_10, "00-Ignored", "3D 00 10 AA", 4},
          {D::DECODE_WRITE_DATA, "FIFO I/O register=0xAA", "FIFO I/O register=0xAA", "00-Ignored",
           "3D 00 10 AA", 4},
          {D::DECODE_END_OF_CAPTURE, "FIFO I/O register=0xAA", "FIFO I/O register=0xAA",
           "00-Ignored", "3D 00 10 AA", 4},
          {D::DECODE_END_OF_CAPTURE},
      });
}

// The positions the decoder reports while it walks the three transactions.
TEST(TransactionDecoder, ReportsItsPosition) {
  FrameStore store;
  store.AddTransaction({{0x8F, 0x00}});
  store.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
  store.Commit();

  TransactionDecoder decoder;
  // Before the first StartTransaction there is no transaction, which the status shows as NO_INDEX
  // and not as frame 0.
  EXPECT_EQ(decoder.GetStatus().transaction_first_frame, NO_INDEX);
  EXPECT_EQ(decoder.GetStatus().transaction_last_frame, NO_INDEX);

  // Frame 2 is the read's data byte, so the decoder has to go back to frame 1, where the
  // transaction starts. Nothing is decoded yet: next_frame is 1 and current_frame is still
  // NO_INDEX.
  decoder.StartTransaction(&store, 2);
  EXPECT_EQ(decoder.GetStatus().transaction_first_frame, 1u);
  EXPECT_EQ(decoder.GetStatus().transaction_last_frame, 2u);
  EXPECT_EQ(decoder.GetStatus().next_frame, 1u);
  EXPECT_EQ(decoder.GetStatus().current_frame, NO_INDEX);
  EXPECT_EQ(decoder.GetStatus().frame_count, 3u);
  EXPECT_EQ(decoder.GetStatus().last_result, D::DECODE_NONE);
  EXPECT_EQ(decoder.GetStatus().state, D::STATE_ADDRESS);

  // The first call only announces the transaction and consumes no frame; without it the next call
  // would not reach the address byte.
  decoder.DecodeNextFrame(&store);  // 7
  decoder.DecodeNextFrame(&store);  // the read's address byte
  // 0x41 has bit 6 set and bits 7 and 5 clear, hence a read that is neither continuous nor a
  // command, with register 0x01 in the low five bits. A single read leaves exactly one byte to
  // come.
  EXPECT_EQ(decoder.GetStatus().current_frame, 1u);
  EXPECT_EQ(decoder.GetStatus().operation_first_frame, 1u);
  EXPECT_EQ(decoder.GetStatus().register_address, 0x01);
  EXPECT_EQ(decoder.GetStatus().read_bytes_left, 1u);
  EXPECT_EQ(decoder.GetStatus().state, D::STATE_READ_DATA);
  EXPECT_TRUE(decoder.GetStatus().is_read);
  EXPECT_FALSE(decoder.GetStatus().is_continuous);
  EXPECT_FALSE(decoder.GetStatus().is_command);

  decoder.DecodeNextFrame(&store);  // its data byte
  // The current frame moves on to the data byte while operation_first_frame stays on the address
  // byte. With no bytes left the state returns to STATE_ADDRESS, so a further word would begin a
  // new operation.
  EXPECT_EQ(decoder.GetStatus().current_frame, 2u);
  EXPECT_EQ(decoder.GetStatus().operation_first_frame, 1u);
  EXPECT_EQ(decoder.GetStatus().read_bytes_left, 0u);
  EXPECT_EQ(decoder.GetStatus().state, D::STATE_ADDRESS);
  EXPECT_EQ(decoder.GetStatus().mosi_value, 0x00u);
  EXPECT_EQ(decoder.GetStatus().miso_value, 0x02u);
}

// One capture and the calls expected over it. The steps may stop before the end of the capture;
// what the decoder would do after the last step is then not checked.
struct TextCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The builder
  // only adds frames; the test that runs the case commits them.
  Build build;
  std::vector<Step> steps;  // from StartTransaction(0)
};

const TextCase TEXT_CASES[] = {
    // A one-command transaction, followed by another or last in the capture.
    {"one command, then another transaction",
     [](FrameStore& s) {
       // The second transaction makes the decoder report DECODE_TRANSACTION_END after the first
       // command, where a capture with nothing more would give DECODE_END_OF_CAPTURE.
       s.AddTransaction({{0x8F, 0x00}});
       s.AddTransaction({{0x80, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )", "Command( 0x0F /*Reset*/ )", "0x00-Ignored",
       "8F ", 1},
      {D::DECODE_TRANSACTION_END, "", "", "", "8F "},
      {D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x00 /*Idle*/ )"}}},
    {"one command, last in the capture",
     [](FrameStore& s) {
       s.AddTransaction({{0x8F, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )"},
      {D::DECODE_END_OF_CAPTURE}}},

    // Commands: unnamed codes, bits 5 and 6 not looked at, the MISO word ignored.
    {"command 0x9B has no name",
     [](FrameStore& s) {
       s.AddTransaction({{0x9B, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x1B /*??*/ )", "Command( 0x1B /*??*/ )", "0x00-Ignored",
       "9B "}}},
    {"command 0x9F has no name",
     [](FrameStore& s) {
       s.AddTransaction({{0x9F, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START}, {D::DECODE_COMMAND, "Command( 0x1F /*??*/ )"}}},
    {"command 0x9A is the last named",
     [](FrameStore& s) {
       s.AddTransaction({{0x9A, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x1A /*Receiver Gain Adjust*/ )"}}},
    {"command with bits 5 and 6 set",
     [](FrameStore& s) {
       // 0xE3 is 1110 0011 in binary. Bit 7 decides for a command before the read and continuous
       // bits count, and the low five bits give code 0x03. The data text still shows the whole
       // word.
       s.AddTransaction({{0xE3, 0xC3}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x03 /*Software Initialization*/ )", nullptr, "0xC3-Ignored",
       "E3 ", 1}}},
    {"commands back to back in one transaction",
     [](FrameStore& s) {
       // Each command is an operation of its own, so the data text starts afresh with "80 " and no
       // transaction end comes between the two.
       s.AddTransaction({{0x83, 0x00}, {0x80, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x03 /*Software Initialization*/ )", nullptr, nullptr, "83 "},
      {D::DECODE_COMMAND, "Command( 0x00 /*Idle*/ )", nullptr, nullptr, "80 "},
      {D::DECODE_END_OF_CAPTURE}}},

    // A continuous read whose address byte is the transaction's last frame: no data.
    {"continuous read with no data, then another transaction",
     [](FrameStore& s) {
       // 0x60 sets the read and continuous bits for register 0x00. The next frame belongs to
       // another transaction, so 8F must not show up between the brackets, and the operation has
       // one frame.
       s.AddTransaction({{0x60, 0x00}});
       s.AddTransaction({{0x8F, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x00 /*Chip Status Control*/ ) => []",
       "ReadCont( 0x00 /*Chip Status Control*/ )", "0x00-Ignored", "60 ", 1},
      {D::DECODE_TRANSACTION_END},
      {D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )"}}},
    {"continuous read with no data, last in the capture",
     [](FrameStore& s) {
       s.AddTransaction({{0x60, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x00 /*Chip Status Control*/ ) => []", nullptr, nullptr,
       "60 ", 1},
      {D::DECODE_END_OF_CAPTURE}}},

    // Register stepping of continuous accesses stops at 0x17 and at 0x1F.
    {"continuous write from 0x16 stays at 0x17",
     [](FrameStore& s) {
       // 0x36 is the continuous bit 0x20 plus register 0x16. The three data bytes go to 0x16, 0x17
       // and again 0x17, so the last two are explained under the same register name.
       s.AddTransaction({{0x36, 0x00}, {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_WRITE_ADDRESS, "WriteCont( 0x16 /*NFC Low Field Detection Level*/, [01 02 03] )",
       "WriteCont( 0x16 /*NFC Low Field Detection Level*/ )", "0x00-Ignored", "36 01 02 03", 4},
      {D::DECODE_WRITE_DATA, "NFC Low Field Detection Level=0x01 => [??] "},
      {D::DECODE_WRITE_DATA, "NFCID1 Number (up to 10 bytes wide)=0x02 => [??] "},
      {D::DECODE_WRITE_DATA, "NFCID1 Number (up to 10 bytes wide)=0x03 => [??] "},
      {D::DECODE_END_OF_CAPTURE}}},
    {"continuous read from 0x1E stays at 0x1F",
     [](FrameStore& s) {
       // 0x7E reads continuously from 0x1E, so the bytes belong to 0x1E, 0x1F and 0x1F. The first,
       // 0x35, is 0011 0101: bit 0 marks the incomplete byte, bits 1 to 3 give 2, and the high
       // nibble gives 3.
       s.AddTransaction({{0x7E, 0x00}, {0xFF, 0x35}, {0x00, 0xAB}, {0x00, 0xCD}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x1E /*TX length byte2*/ ) => [35 AB CD]",
       "ReadCont( 0x1E /*TX length byte2*/ )", "0x00-Ignored", "7E 35 AB CD", 4},
      {D::DECODE_READ_DATA,
       "TX length byte2=0x35 => [Last byte is incomplete] [Bits of the last broken byte: 2] "
       "[Low Nibble of Complete Bytes: 03] ",
       "0xFF-Ignored",
       "TX length byte2=0x35 => [Last byte is incomplete] [Bits of the last broken byte: 2] "
       "[Low Nibble of Complete Bytes: 03] ",
       "7E 35 AB CD"},
      {D::DECODE_READ_DATA, "FIFO I/O register=0xAB", "0x00-Ignored", "FIFO I/O register=0xAB"},
      {D::DECODE_READ_DATA, "FIFO I/O register=0xCD"},
      {D::DECODE_END_OF_CAPTURE}}},
    {"continuous read steps through ordinary registers",
     [](FrameStore& s) {
       // 0x6B starts at register 0x0B, so the second data byte, 0x80, must be explained as
       // register 0x0C.
       s.AddTransaction({{0x6B, 0x00}, {0x00, 0x01}, {0x00, 0x80}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x0B /*Regulator and I/O control*/ ) => [01 80]"},
      {D::DECODE_READ_DATA, "Regulator and I/O control=0x01 => [??] "},
      {D::DECODE_READ_DATA, "IRQ status=0x80 => [End of TX] "}}},

    // The FIFO register's data gets no explanation; the ignored bytes on each side.
    {"single write of the FIFO register",
     [](FrameStore& s) {
       // 0x1F has bits 5 to 7 clear and is a single write to register 0x1F. The MISO byte beside
       // written data is expected without the 0x prefix, 5A-Ignored, unlike the ignored value
       // beside an address byte.
       s.AddTransaction({{0x1F, 0x00}, {0xAB, 0x5A}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_WRITE_ADDRESS, "Write( 0x1F /*FIFO I/O register*/, [AB] )",
       "Write( 0x1F /*FIFO I/O register*/ )", "0x00-Ignored", "1F AB", 2},
      {D::DECODE_WRITE_DATA, "FIFO I/O register=0xAB", "FIFO I/O register=0xAB", "5A-Ignored",
       "1F AB"},
      {D::DECODE_END_OF_CAPTURE}}},
    {"single read, its MOSI byte ignored",
     [](FrameStore& s) {
       // Both ignored bytes are non-zero here, 0x11 on MISO beside the address and 0xFF on MOSI
       // beside the data, so that a mix-up of the two lines would show in the texts.
       s.AddTransaction({{0x4C, 0x11}, {0xFF, 0x80}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "Read( 0x0C /*IRQ status*/ ) => [80]", "Read( 0x0C /*IRQ status*/ )",
       "0x11-Ignored", "4C 80", 2},
      {D::DECODE_READ_DATA, "IRQ status=0x80 => [End of TX] ", "0xFF-Ignored",
       "IRQ status=0x80 => [End of TX] ", "4C 80"}}},

    // More or fewer words than a single access expects.
    {"a word after a single read is a new operation",
     [](FrameStore& s) {
       // The single read is complete after two words, so the third is taken as an address: 0x00 is
       // a single write to register 0x00. Its data word never comes, yet the operation frame count
       // is 2, the length of any single access.
       s.AddTransaction({{0x41, 0x00}, {0x00, 0x02}, {0x00, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "Read( 0x01 /*ISO Control*/ ) => [02]"},
      {D::DECODE_READ_DATA},
      {D::DECODE_WRITE_ADDRESS, "Write( 0x00 /*Chip Status Control*/, [] )", nullptr, nullptr,
       "00 ", 2},
      {D::DECODE_END_OF_CAPTURE}}},
    {"single read cut short by its transaction's end",
     [](FrameStore& s) {
       s.AddTransaction({{0x41, 0x00}});
       // The MISO value 0x99 would appear as the read's data if the decoder looked past the
       // transaction's end; the expected brackets are empty.
       s.AddTransaction({{0x8F, 0x99}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "Read( 0x01 /*ISO Control*/ ) => []", "Read( 0x01 /*ISO Control*/ )",
       "0x00-Ignored", "41 "},
      {D::DECODE_TRANSACTION_END, "", "", "", "41 "},
      {D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )", nullptr, nullptr, "8F "}}},
    {"single write cut short by its transaction's end",
     [](FrameStore& s) {
       s.AddTransaction({{0x01, 0x00}});
       // Here the MOSI value 0x8F is what would appear as written data if the end flag were passed
       // over.
       s.AddTransaction({{0x8F, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_WRITE_ADDRESS, "Write( 0x01 /*ISO Control*/, [] )",
       "Write( 0x01 /*ISO Control*/ )", "0x00-Ignored", "01 "},
      {D::DECODE_TRANSACTION_END},
      {D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )"}}},
    {"single read cut short by an error frame",
     [](FrameStore& s) {
       // Added as a bare word without END, so only the error frame after it tells the decoder that
       // the read is over. The error frame itself produces no step.
       s.AddWord(0x41, 0x00, START);
       s.AddErrorFrame();
       s.AddTransaction({{0x8F, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "Read( 0x01 /*ISO Control*/ ) => []", nullptr, nullptr, "41 "},
      {D::DECODE_TRANSACTION_END},
      {D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )"}}},
    {"single read at the end of the capture",
     [](FrameStore& s) {
       s.AddTransaction({{0x41, 0x00}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "Read( 0x01 /*ISO Control*/ ) => []", nullptr, nullptr, "41 "},
      {D::DECODE_END_OF_CAPTURE}}},
    {"single write at the end of a capture without end flag",
     [](FrameStore& s) {
       // The last word carries no end flag, so the number of stored frames alone limits the write.
       s.AddTransaction({{0x8F, 0x00}, {0x01, 0x00}}, false);
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND},
      {D::DECODE_WRITE_ADDRESS, "Write( 0x01 /*ISO Control*/, [] )", nullptr, nullptr, "01 "},
      {D::DECODE_END_OF_CAPTURE}}},

    // Word lengths other than 8: decoded by their low 32 bits, shown whole with the digits they
    // need (a word wider than 32 bits used to be shown cut to those bits).
    {"12-bit words",
     [](FrameStore& s) {
       // The low bits of 0xF8F are 0x8F, a command, and those of 0x17C are 0x7C, a continuous read
       // of 0x1C. The upper bits change nothing in the decoding but appear in the texts. Values
       // are padded to two digits only, so the 12-bit word 0x000 reads 0x00.
       s.AddTransaction({{0xF8F, 0xABC}, {0x17C, 0x000}, {0x000, 0x885}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )", nullptr, "0xABC-Ignored", "F8F "},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x1C /*FIFO status*/ ) => [885]", nullptr, "0x00-Ignored",
       "17C 885"},
      {D::DECODE_READ_DATA,
       "FIFO status=0x885 => [Bytes in the FIFO to read out: 5] [FIFO has more than 128 bytes] ",
       "0x00-Ignored"}}},
    {"64-bit words",
     [](FrameStore& s) {
       // 0xFFFFFFFF0000007C decodes as 0x7C, a continuous read of 0x1C. In the data word
       // 0x0000000100000085 the explanation comes from 0x85, five bytes and the bit for more than
       // 128, while the value is shown whole and without its leading zeros.
       s.AddTransaction({{0xFFFFFFFF0000007Cull, 0x1234567800000000ull},
                         {0xFFFFFFFFFFFFFFFFull, 0x0000000100000085ull}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_READ_ADDRESS, "ReadCont( 0x1C /*FIFO status*/ ) => [100000085]",
       "ReadCont( 0x1C /*FIFO status*/ )", "0x1234567800000000-Ignored",
       "FFFFFFFF0000007C 100000085"},
      {D::DECODE_READ_DATA,
       "FIFO status=0x100000085 => [Bytes in the FIFO to read out: 5] [FIFO has more than 128 "
       "bytes] ",
       "0xFFFFFFFFFFFFFFFF-Ignored"}}},
    {"64-bit write data",
     [](FrameStore& s) {
       // The low bits 0x1D make this a single write to register 0x1D. The nibbles are taken from
       // 0xF0 alone, although the value is printed as 0x1000000F0.
       s.AddTransaction({{0xABCD00000000001Dull, 0x0}, {0x00000001000000F0ull, 0x1FFull}});
     },
     {{D::DECODE_TRANSACTION_START},
      {D::DECODE_WRITE_ADDRESS, "Write( 0x1D /*TX length byte1*/, [1000000F0] )", nullptr, nullptr,
       "ABCD00000000001D 1000000F0"},
      {D::DECODE_WRITE_DATA,
       "TX length byte1=0x1000000F0 => [High/Middle Nibbles of Complete Bytes: F0] ", nullptr,
       "1FF-Ignored"}}},
};

TEST(TransactionDecoder, ExplainsOperations) {
  for (const TextCase& c : TEXT_CASES) {
    SCOPED_TRACE(c.name);
    FrameStore store;
    c.build(store);
    // The frames are committed before the decoder is positioned, because it works with the frame
    // count found at StartTransaction.
    store.Commit();
    TransactionDecoder decoder;
    decoder.StartTransaction(&store, 0);
    ExpectSteps(store, decoder, c.steps);
  }
}

// Every call from StartTransaction(start) to the end of the capture, one token each: the
// result, with the transaction's first and last frame after a 7 and the decoded frame after a
// consumed one ("7[0-1] 2@0 4@1 6").
std::string Walk(FrameStore& store, U64 start) {
  TransactionDecoder decoder;
  decoder.StartTransaction(&store, start);
  std::string walk;
  // A frame costs at most three calls: a transaction start, its decoding and a transaction end.
  // Four per frame and four more are thus always enough, and a decoder that never reaches the end
  // of the capture fails the test where it would otherwise hang it.
  const U64 call_limit = 4 * store.GetNumFrames() + 4;
  for (U64 call = 0; call < call_limit; ++call) {
    const S32 result = decoder.DecodeNextFrame(&store);
    walk += walk.empty() ? "" : " ";
    walk += std::to_string(result);
    if (result == D::DECODE_TRANSACTION_START) {
      walk += "[" + std::to_string(decoder.GetStatus().transaction_first_frame) + "-" +
              std::to_string(decoder.GetStatus().transaction_last_frame) + "]";
    } else if (result >= D::DECODE_COMMAND && result <= D::DECODE_WRITE_DATA) {
      // Only the results from DECODE_COMMAND to DECODE_WRITE_DATA consume a frame, and the test
      // relies on their values being adjacent: 1 to 5 in the walks.
      walk += "@" + std::to_string(decoder.GetStatus().current_frame);
    } else if (result == D::DECODE_END_OF_CAPTURE) {
      return walk;
    }
  }
  // No expected walk ends in dots, so running into the call limit shows up as a mismatch together
  // with the calls made so far.
  return walk + " ...";
}

// Five frames with no end flag, in which a command, a read and another command follow one another
// inside a single transaction.
void CommandsWithoutEnableLine(FrameStore& s) {
  s.AddTransaction({{0x8F, 0x00}, {0x80, 0x00}, {0x41, 0x00}, {0x00, 0x02}, {0x8F, 0x00}}, false);
}

// Frame 0 is a transaction, frame 1 the error, and frames 2 and 3 the next transaction.
void ErrorFrameBetween(FrameStore& s) {
  s.AddTransaction({{0x8F, 0x00}});
  s.AddErrorFrame();
  s.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
}

// Frames 0 and 1 have no end flag, so only the start flag on frame 2 separates the two
// transactions.
void DroppedPartialWord(FrameStore& s) {
  s.AddTransaction({{0x41, 0x00}, {0x00, 0x02}}, false);
  s.AddTransaction({{0x8F, 0x00}});
}

// Frame 1 has no flag at all and can be known as a start only by the end flag on frame 0.
void EndWithoutFollowingStart(FrameStore& s) {
  s.AddWord(0x8F, 0x00, START | END);
  s.AddWord(0x80, 0x00);
  s.AddWord(0x80, 0x00, END);
}

struct BoundaryCase {
  const char* name;
  Build build;
  // The frame handed to StartTransaction. It may lie inside a transaction, on an error frame or
  // beyond the last frame.
  U64 start;
  const char* walk;
};

const BoundaryCase BOUNDARY_CASES[] = {
    {"transactions with an enable line",
     [](FrameStore& s) {
       s.AddTransaction({{0x8F, 0x00}});
       s.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
       s.AddTransaction({{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}});
     },
     0, "7[0-0] 1@0 8 7[1-2] 2@1 4@2 8 7[3-6] 3@3 5@4 5@5 5@6 6"},
    {"positioned on the middle transaction's data byte",
     [](FrameStore& s) {
       // The walk begins with the transaction that holds frame 2; the earlier one at frame 0 does
       // not appear in it.
       s.AddTransaction({{0x8F, 0x00}});
       s.AddTransaction({{0x41, 0x00}, {0x00, 0x02}});
     },
     2, "7[1-2] 2@1 4@2 6"},

    // Without an enable line the whole capture is one transaction, each frame decoded once.
    {"no enable line", CommandsWithoutEnableLine, 0, "7[0-4] 1@0 1@1 2@2 4@3 1@4 6"},
    {"no enable line, positioned inside", CommandsWithoutEnableLine, 3,
     "7[0-4] 1@0 1@1 2@2 4@3 1@4 6"},
    {"no enable line, continuous write to the end",
     [](FrameStore& s) {
       s.AddTransaction({{0x3F, 0x00}, {0x01, 0x00}, {0x02, 0x00}}, false);
     },
     1, "7[0-2] 3@0 5@1 5@2 6"},

    // Error frames belong to no transaction.
    {"error frame before the first transaction",
     [](FrameStore& s) {
       s.AddErrorFrame();
       s.AddTransaction({{0x8F, 0x00}});
     },
     0, "7[1-1] 1@1 6"},
    {"two error frames before the first transaction",
     [](FrameStore& s) {
       // From an error frame the search goes forward, past further error frames, to the next
       // transaction.
       s.AddErrorFrame();
       s.AddErrorFrame();
       s.AddTransaction({{0x8F, 0x00}});
     },
     1, "7[2-2] 1@2 6"},
    {"error frame between transactions", ErrorFrameBetween, 0, "7[0-0] 1@0 8 7[2-3] 2@2 4@3 6"},
    {"positioned on the error frame between", ErrorFrameBetween, 1, "7[2-3] 2@2 4@3 6"},
    {"positioned just after the error frame", ErrorFrameBetween, 3, "7[2-3] 2@2 4@3 6"},
    {"error frame ends a transaction without end flag",
     [](FrameStore& s) {
       // The error frame at 3 closes the transaction, which gives the 8, and is then skipped
       // without a token of its own; the next transaction starts at 4.
       s.AddTransaction({{0x3D, 0x00}, {0x01, 0x00}, {0x02, 0x00}}, false);
       s.AddErrorFrame();
       s.AddTransaction({{0x8F, 0x00}});
     },
     0, "7[0-2] 3@0 5@1 5@2 8 7[4-4] 1@4 6"},
    {"error frames between, positioned on the second",
     [](FrameStore& s) {
       // Frame 2 is an error frame, so the decoder moves on to frame 3 and does not fall back to
       // the transaction at 0.
       s.AddTransaction({{0x8F, 0x00}});
       s.AddErrorFrame();
       s.AddErrorFrame();
       s.AddTransaction({{0x80, 0x00}});
     },
     2, "7[3-3] 1@3 6"},
    {"error frame after the last transaction",
     [](FrameStore& s) {
       // The trailing error frame makes a difference: the transaction ends with an 8 before the 6,
       // while a transaction that is last in the capture goes straight to the 6.
       s.AddTransaction({{0x8F, 0x00}});
       s.AddErrorFrame();
     },
     0, "7[0-0] 1@0 8 6"},
    {"positioned on error frames at the very end",
     [](FrameStore& s) {
       // No transaction follows the position, so not even a 7 is reported, and the one at frame 0
       // is not picked up.
       s.AddTransaction({{0x8F, 0x00}});
       s.AddErrorFrame();
       s.AddErrorFrame();
     },
     1, "6"},
    {"only error frames",
     [](FrameStore& s) {
       s.AddErrorFrame();
       s.AddErrorFrame();
     },
     0, "6"},

    // A dropped partial word leaves a transaction without end flag; the next start flag holds.
    {"dropped partial word, then a new transaction", DroppedPartialWord, 0,
     "7[0-1] 2@0 4@1 8 7[2-2] 1@2 6"},
    {"dropped partial word, positioned on the new transaction", DroppedPartialWord, 2,
     "7[2-2] 1@2 6"},
    {"dropped partial word, positioned on its last word", DroppedPartialWord, 1,
     "7[0-1] 2@0 4@1 8 7[2-2] 1@2 6"},
    {"capture stops inside a transaction",
     [](FrameStore& s) {
       s.AddTransaction({{0x3D, 0x00}, {0x01, 0x00}, {0x02, 0x00}}, false);
     },
     0, "7[0-2] 3@0 5@1 5@2 6"},

    // A frame after an end flag starts a transaction even without a start flag.
    {"frame after an end without start flag", EndWithoutFollowingStart, 0,
     "7[0-0] 1@0 8 7[1-2] 1@1 1@2 6"},
    {"positioned on the frame after an end without start flag", EndWithoutFollowingStart, 2,
     "7[1-2] 1@1 1@2 6"},
    {"one-word transaction just before the start searched for",
     [](FrameStore& s) {
       // The search backwards from frame 2 has to stop at the start flag on frame 1 and must not
       // run on into the transaction at frame 0.
       s.AddWord(0x8F, 0x00, START | END);
       s.AddWord(0x80, 0x00, START);
       s.AddWord(0x80, 0x00);
     },
     2, "7[1-2] 1@1 1@2 6"},
    {"no start flag anywhere below",
     [](FrameStore& s) {
       // Without a start flag or an end flag before it, the given frame itself becomes the first
       // of the transaction; frame 0 is left out.
       s.AddWord(0x80, 0x00);
       s.AddWord(0x83, 0x00);
       s.AddWord(0x8F, 0x00);
     },
     1, "7[1-2] 1@1 1@2 6"},

    {"positioned beyond the frames",
     [](FrameStore& s) {
       s.AddTransaction({{0x8F, 0x00}});
     },
     5, "6"},
    {"positioned at the frame count",
     [](FrameStore& s) {
       // With one frame stored, index 1 is the first that is not valid, the edge of the range
       // check.
       s.AddTransaction({{0x8F, 0x00}});
     },
     1, "6"},
    {"empty capture", [](FrameStore&) {}, 0, "6"},
};

TEST(TransactionDecoder, FindsTransactionBoundaries) {
  for (const BoundaryCase& c : BOUNDARY_CASES) {
    SCOPED_TRACE(c.name);
    FrameStore store;
    c.build(store);
    store.Commit();
    // The whole walk is compared as one string, so a failure prints every result and position of
    // the case side by side.
    EXPECT_EQ(Walk(store, c.start), c.walk);
  }
}

// Positioned beyond the frames, the decoder keeps the given frame as the whole transaction and
// reports the end of the capture for ever.
TEST(TransactionDecoder, StartBeyondTheFrames) {
  FrameStore store;
  store.AddTransaction({{0x8F, 0x00}});
  store.Commit();
  TransactionDecoder decoder;
  decoder.StartTransaction(&store, 7);
  EXPECT_EQ(decoder.GetStatus().transaction_first_frame, 7u);
  EXPECT_EQ(decoder.GetStatus().transaction_last_frame, 7u);
  EXPECT_EQ(decoder.DecodeNextFrame(&store), D::DECODE_END_OF_CAPTURE);
  // The repeated call shows that the end of the capture is a lasting state and not a single
  // report.
  EXPECT_EQ(decoder.DecodeNextFrame(&store), D::DECODE_END_OF_CAPTURE);

  // NO_INDEX, the status's mark for no frame, is accepted as a position as well and leads to the
  // same result.
  decoder.StartTransaction(&store, NO_INDEX);
  EXPECT_EQ(decoder.DecodeNextFrame(&store), D::DECODE_END_OF_CAPTURE);
}

// Frames that the capture adds after positioning are not read until the decoder moves on; then
// a new transaction is found from the frames stored by then.
TEST(TransactionDecoder, ReadsOnlyFramesStoredWhenPositioned) {
  FrameStore store;
  store.AddTransaction({{0x3D, 0x00}, {0x01, 0x00}}, false);
  store.Commit();
  TransactionDecoder decoder;
  decoder.StartTransaction(&store, 0);
  // This frame 2 arrives after the decoder was positioned with a count of two frames.
  store.AddTransaction({{0x8F, 0x00}});
  store.Commit();

  // The walk ends with DECODE_END_OF_CAPTURE, although frame 2 is stored by now; had the decoder
  // looked at it, a DECODE_TRANSACTION_END would have been due.
  ExpectSteps(store, decoder,
              {
                  {D::DECODE_TRANSACTION_START},
                  {D::DECODE_WRITE_ADDRESS, "WriteCont( 0x1D /*TX length byte1*/, [01] )"},
                  {D::DECODE_WRITE_DATA},
                  {D::DECODE_END_OF_CAPTURE},
              });
  // Positioning again takes the new frame count, which brings frame 2 within reach.
  decoder.StartTransaction(&store, 2);
  ExpectSteps(store, decoder,
              {
                  {D::DECODE_TRANSACTION_START},
                  {D::DECODE_COMMAND, "Command( 0x0F /*Reset*/ )"},
                  {D::DECODE_END_OF_CAPTURE},
              });
}

}  // namespace
