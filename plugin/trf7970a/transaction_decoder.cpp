// Decodes one transaction's frames as TRF7970A operations and explains every frame in words.
//
// The chip's quirks, as the decoder reads them: the first word of an operation is an
// address/command byte on MOSI; a direct command stands alone; a single access carries one data
// byte and a continuous one every remaining word of the transaction. Read data arrives on MISO
// and write data on MOSI, the other line's word being ignored. A continuous access advances the
// register after each byte but stays at 0x17 (NFCID1) and 0x1F (FIFO), which each take a run of
// bytes at one address. Error frames (clock not idle at a transaction's start) carry no word and
// separate transactions like an enable edge.
#include "trf7970a/transaction_decoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "trf7970a/command_names.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/register_map.h"
#include "trf7970a/register_names.h"

namespace {

constexpr U32 NO_VALUE = 0xFFFFFFFFu;

U32 Low32(U64 word) { return static_cast<U32>(word); }

bool IsErrorFrame(U8 flags) { return (flags & SETTINGS_MISMATCH_FLAG) != 0; }

// Upper-case hexadecimal with at least two digits ("%02X"), of a whole word: one wider than 32
// bits is shown with all its digits, though only its low 32 bits are decoded.
void AppendHex(std::string& text, U64 value) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  char digits[16];
  char* first = digits + sizeof digits;
  do {
    *--first = DIGITS[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (first == digits + sizeof digits - 1) {
    *--first = '0';
  }
  text.append(first, digits + sizeof digits);
}

void AppendIgnored(std::string& text, U64 value) {
  text += "0x";
  AppendHex(text, value);
  text += "-Ignored";
}

}  // namespace

void TransactionDecoder::StartTransaction(AnalyzerResults* results, U64 frame) {
  status.is_continuous = false;
  status.is_read = false;
  status.is_command = false;
  status.read_bytes_left = 0;
  status.write_bytes_left = 0;
  status.register_address = 0;
  status.address_step = 0;
  status.register_offset = 0;
  status.data_register = 0;
  status.mosi_value = NO_VALUE;
  status.miso_value = NO_VALUE;
  status.mosi_word = NO_VALUE;
  status.miso_word = NO_VALUE;
  status.operation_frame_count = 0;
  status.last_result = DECODE_NONE;
  status.current_frame = NO_INDEX;

  status.frame_count = results->GetNumFrames();
  // An error frame belongs to no transaction: the next word frame after it starts one, or the
  // capture ends.
  while (frame < status.frame_count && IsErrorFrame(results->GetFrame(frame).flags)) {
    ++frame;
  }
  status.transaction_first_frame = FindTransactionStart(results, frame);
  status.transaction_last_frame = FindTransactionEnd(results, frame);
  status.next_frame = status.transaction_first_frame;
  status.state = STATE_ADDRESS;

  operation_text.clear();
  miso_text.clear();
  mosi_text.clear();
}

U64 TransactionDecoder::FindTransactionStart(AnalyzerResults* results, U64 frame) const {
  if (frame >= status.frame_count ||
      (results->GetFrame(frame).flags & TRANSACTION_START_FLAG) != 0) {
    return frame;
  }
  for (U64 index = frame; index-- > 0;) {
    const U8 flags = results->GetFrame(index).flags;
    // A frame that ended its transaction (a one-word one included) or an error frame lies before
    // this transaction; a dropped partial word leaves no end flag, but the next start flag holds.
    if ((flags & TRANSACTION_END_FLAG) != 0 || IsErrorFrame(flags)) {
      return index + 1;
    }
    if ((flags & TRANSACTION_START_FLAG) != 0) {
      return index;
    }
  }
  return frame;  // no start at all below: the transaction is taken to begin at the frame itself
}

U64 TransactionDecoder::FindTransactionEnd(AnalyzerResults* results, U64 frame) const {
  if (frame >= status.frame_count || (results->GetFrame(frame).flags & TRANSACTION_END_FLAG) != 0) {
    return frame;
  }
  for (U64 index = frame + 1; index < status.frame_count; ++index) {
    const U8 flags = results->GetFrame(index).flags;
    if ((flags & TRANSACTION_START_FLAG) != 0 || IsErrorFrame(flags)) {
      return index - 1;
    }
    if ((flags & TRANSACTION_END_FLAG) != 0) {
      return index;
    }
  }
  // No enable line, or the capture stops inside the transaction: it runs to the last frame.
  return status.frame_count - 1;
}

TransactionDecoder::DecodeResult TransactionDecoder::DecodeNextFrame(AnalyzerResults* results) {
  if (status.next_frame >= status.frame_count) {
    status.last_result = DECODE_END_OF_CAPTURE;
    return status.last_result;
  }
  if (status.next_frame > status.transaction_last_frame) {
    StartTransaction(results, status.next_frame);
    status.last_result = DECODE_TRANSACTION_END;
    return status.last_result;
  }
  if (status.next_frame == status.transaction_first_frame &&
      status.last_result != DECODE_TRANSACTION_START) {
    status.last_result = DECODE_TRANSACTION_START;
    return status.last_result;
  }

  status.current_frame = status.next_frame;
  ++status.next_frame;
  const Frame frame = results->GetFrame(status.current_frame);
  status.mosi_value = Low32(frame.first_data);
  status.miso_value = Low32(frame.second_data);
  status.mosi_word = frame.first_data;
  status.miso_word = frame.second_data;

  switch (status.state) {
    case STATE_ADDRESS:
      DecodeAddressByte(results);
      break;
    case STATE_READ_DATA:
      DecodeDataByte(DECODE_READ_DATA);
      break;
    case STATE_WRITE_DATA:
      DecodeDataByte(DECODE_WRITE_DATA);
      break;
  }
  return status.last_result;
}

void TransactionDecoder::DecodeAddressByte(AnalyzerResults* results) {
  status.register_offset = 0;
  status.address_step = 0;
  status.read_bytes_left = 0;
  status.write_bytes_left = 0;
  status.register_address = -1;
  status.operation_first_frame = status.current_frame;
  operation_text.clear();
  miso_text.clear();
  mosi_text.clear();
  data_text.clear();

  status.is_command = (status.mosi_value & COMMAND_CONTROL_BIT) != 0;
  status.is_read = (status.mosi_value & READ_BIT) != 0;
  status.is_continuous = (status.mosi_value & CONTINUOUS_BIT) != 0;
  AppendHex(data_text, status.mosi_word);
  data_text += ' ';

  if (status.is_command) {
    DecodeCommand();
  } else {
    DecodeRegisterAccess(results);
  }
  status.address_step = status.is_continuous ? 1 : 0;
}

void TransactionDecoder::DecodeCommand() {
  const U32 code = status.mosi_value & CODE_MASK;
  status.last_result = DECODE_COMMAND;
  operation_text += "Command( 0x";
  AppendHex(operation_text, code);
  operation_text += " /*";
  if (code <= LAST_NAMED_COMMAND) {
    operation_text += COMMAND_NAMES[code];
    operation_text += "*/ )";
  } else {
    operation_text += "??*/ )";
  }
  mosi_text += operation_text;
  AppendIgnored(miso_text, status.miso_word);
  status.operation_frame_count = 1;
}

void TransactionDecoder::DecodeRegisterAccess(AnalyzerResults* results) {
  status.register_address = static_cast<S32>(status.mosi_value & CODE_MASK);
  const U64 data_bytes =
      status.is_continuous ? status.transaction_last_frame - status.current_frame : 1;
  status.operation_frame_count = data_bytes + 1;
  AppendIgnored(miso_text, status.miso_word);

  if (status.is_read) {
    status.last_result = DECODE_READ_ADDRESS;
    status.state = STATE_READ_DATA;
    status.read_bytes_left = data_bytes;
    AppendAccessHead(operation_text);
    operation_text += " )";
    mosi_text += operation_text;
    operation_text += " => [";
    AppendDataPreview(results, data_bytes, true);
    operation_text += ']';
  } else {
    status.last_result = DECODE_WRITE_ADDRESS;
    status.state = STATE_WRITE_DATA;
    status.write_bytes_left = data_bytes;
    AppendAccessHead(mosi_text);
    mosi_text += " )";
    AppendAccessHead(operation_text);
    operation_text += ", [";
    AppendDataPreview(results, data_bytes, false);
    operation_text += "] )";
  }
}

void TransactionDecoder::AppendAccessHead(std::string& text) const {
  text += status.is_read ? "Read" : "Write";
  text += status.is_continuous ? "Cont" : "";
  text += "( 0x";
  AppendHex(text, static_cast<U32>(status.register_address));
  text += " /*";
  text += REGISTER_NAMES[static_cast<U32>(status.register_address)];
  text += "*/";
}

void TransactionDecoder::AppendDataPreview(AnalyzerResults* results, U64 data_bytes,
                                           bool from_miso) {
  // Only this operation_text's own frames: a single access cut short by the transaction's end shows
  // an empty bracket rather than the next transaction's word, and nothing past the stored frames
  // is ever read.
  const U64 last_data_frame = std::min(
      {status.current_frame + data_bytes, status.transaction_last_frame, status.frame_count - 1});
  for (U64 index = status.current_frame + 1; index <= last_data_frame; ++index) {
    if (index > status.current_frame + 1) {
      operation_text += ' ';
      data_text += ' ';
    }
    const Frame frame = results->GetFrame(index);
    const U64 word = from_miso ? frame.second_data : frame.first_data;
    AppendHex(operation_text, word);
    AppendHex(data_text, word);
  }
}

void TransactionDecoder::DecodeDataByte(DecodeResult result) {
  const bool is_read_data = result == DECODE_READ_DATA;
  const U32 index = DataRegister();
  status.data_register = index;
  U64& bytes_left = is_read_data ? status.read_bytes_left : status.write_bytes_left;
  --bytes_left;
  status.last_result = result;
  operation_text.clear();
  miso_text.clear();
  mosi_text.clear();

  // The data byte's line explains it; the other line's byte is ignored (on MISO, during a write,
  // shown without "0x").
  const U32 value = is_read_data ? status.miso_value : status.mosi_value;
  if (is_read_data) {
    AppendIgnored(mosi_text, status.mosi_word);
  } else {
    AppendHex(miso_text, status.miso_word);
    miso_text += "-Ignored";
  }
  operation_text += REGISTER_NAMES[index];
  operation_text += "=0x";
  AppendHex(operation_text, is_read_data ? status.miso_word : status.mosi_word);
  AnnotateRegisterValue(index, value, operation_text);
  (is_read_data ? miso_text : mosi_text) += operation_text;
  Advance(bytes_left);
}

U32 TransactionDecoder::DataRegister() const {
  return std::min(static_cast<U32>(status.register_address + status.register_offset),
                  FIFO_REGISTER);
}

void TransactionDecoder::Advance(U64 bytes_left) {
  if (bytes_left == 0) {
    status.state = STATE_ADDRESS;
    return;
  }
  const S32 used = status.register_address + status.register_offset;
  if (used < static_cast<S32>(FIFO_REGISTER) && used != static_cast<S32>(NFCID1_REGISTER)) {
    status.register_offset += status.address_step;
  }
}
