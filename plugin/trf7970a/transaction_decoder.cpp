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

// A text that one decoding step writes anew: it is composed in the stream's own string, taken out
// and put back when the step is done, so that it keeps its storage and every piece is a string
// append. Inserting piece by piece into the stream (a sentry and buffer bookkeeping each) was
// most of the cost of a decoding step.
class Rewrite {
 public:
  explicit Rewrite(std::ostringstream& stream) : stream(stream), text(std::move(stream).str()) {
    text.clear();
  }
  ~Rewrite() {
    stream.str(std::move(text));
    stream.clear();
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  std::ostringstream& stream;
  std::string text;
};

// Empties a text but keeps its storage, so that a decoder allocates only while its texts grow.
void Empty(std::ostringstream& text) {
  if (!text.view().empty()) {
    Rewrite emptied(text);
  }
}

// Upper-case hexadecimal with at least two digits ("%02X").
void AppendHex(std::string& text, U32 value) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  char digits[8];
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

void AppendIgnored(std::string& text, U32 value) {
  text += "0x";
  AppendHex(text, value);
  text += "-Ignored";
}

}  // namespace

void TransactionDecoder::StartTransaction(AnalyzerResults* results, U64 frame) {
  is_continuous = false;
  is_read = false;
  is_command = false;
  read_bytes_left = 0;
  write_bytes_left = 0;
  register_address = 0;
  address_step = 0;
  register_offset = 0;
  mosi_value = NO_VALUE;
  miso_value = NO_VALUE;
  operation_frame_count = 0;
  last_result = DECODE_NONE;
  current_frame = NO_INDEX;

  frame_count = results->GetNumFrames();
  // An error frame belongs to no transaction: the next word frame after it starts one, or the
  // capture ends.
  while (frame < frame_count && IsErrorFrame(results->GetFrame(frame).flags)) {
    ++frame;
  }
  transaction_first_frame = FindTransactionStart(results, frame);
  transaction_last_frame = FindTransactionEnd(results, frame);
  next_frame = transaction_first_frame;
  state = STATE_ADDRESS;

  Empty(operation_text);
  Empty(miso_text);
  Empty(mosi_text);
}

U64 TransactionDecoder::FindTransactionStart(AnalyzerResults* results, U64 frame) const {
  if (frame >= frame_count || (results->GetFrame(frame).flags & TRANSACTION_START_FLAG) != 0) {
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
  if (frame >= frame_count || (results->GetFrame(frame).flags & TRANSACTION_END_FLAG) != 0) {
    return frame;
  }
  for (U64 index = frame + 1; index < frame_count; ++index) {
    const U8 flags = results->GetFrame(index).flags;
    if ((flags & TRANSACTION_START_FLAG) != 0 || IsErrorFrame(flags)) {
      return index - 1;
    }
    if ((flags & TRANSACTION_END_FLAG) != 0) {
      return index;
    }
  }
  // No enable line, or the capture stops inside the transaction: it runs to the last frame.
  return frame_count - 1;
}

S32 TransactionDecoder::DecodeNextFrame(AnalyzerResults* results) {
  if (next_frame >= frame_count) {
    last_result = DECODE_END_OF_CAPTURE;
    return last_result;
  }
  if (next_frame > transaction_last_frame) {
    StartTransaction(results, next_frame);
    last_result = DECODE_TRANSACTION_END;
    return last_result;
  }
  if (next_frame == transaction_first_frame && last_result != DECODE_TRANSACTION_START) {
    last_result = DECODE_TRANSACTION_START;
    return last_result;
  }

  current_frame = next_frame;
  ++next_frame;
  const Frame frame = results->GetFrame(current_frame);
  mosi_value = Low32(frame.first_data);
  miso_value = Low32(frame.second_data);

  switch (state) {
    case STATE_ADDRESS:
      DecodeAddressByte(results);
      break;
    case STATE_READ_DATA:
      DecodeReadData();
      break;
    case STATE_WRITE_DATA:
      DecodeWriteData();
      break;
  }
  return last_result;
}

void TransactionDecoder::DecodeAddressByte(AnalyzerResults* results) {
  register_offset = 0;
  address_step = 0;
  read_bytes_left = 0;
  write_bytes_left = 0;
  register_address = -1;
  operation_first_frame = current_frame;
  Rewrite operation(operation_text);
  Rewrite miso(miso_text);
  Rewrite mosi(mosi_text);
  Rewrite data(data_text);

  is_command = (mosi_value & COMMAND_CONTROL_BIT) != 0;
  is_read = (mosi_value & READ_BIT) != 0;
  is_continuous = (mosi_value & CONTINUOUS_BIT) != 0;
  AppendHex(data.text, mosi_value);
  data.text += ' ';

  if (is_command) {
    DecodeCommand(operation.text, mosi.text, miso.text);
  } else {
    DecodeRegisterAccess(results, operation.text, mosi.text, miso.text, data.text);
  }
  address_step = is_continuous ? 1 : 0;
}

void TransactionDecoder::DecodeCommand(std::string& operation, std::string& mosi,
                                       std::string& miso) {
  const U32 code = mosi_value & CODE_MASK;
  last_result = DECODE_COMMAND;
  operation += "Command( 0x";
  AppendHex(operation, code);
  operation += " /*";
  if (code <= LAST_NAMED_COMMAND) {
    operation += COMMAND_NAMES[code];
    operation += "*/ )";
  } else {
    operation += "??*/ )";
  }
  mosi += operation;
  AppendIgnored(miso, miso_value);
  operation_frame_count = 1;
}

void TransactionDecoder::DecodeRegisterAccess(AnalyzerResults* results, std::string& operation,
                                              std::string& mosi, std::string& miso,
                                              std::string& data) {
  register_address = static_cast<S32>(mosi_value & CODE_MASK);
  const U64 data_bytes = is_continuous ? transaction_last_frame - current_frame : 1;
  operation_frame_count = data_bytes + 1;
  AppendIgnored(miso, miso_value);

  if (is_read) {
    last_result = DECODE_READ_ADDRESS;
    state = STATE_READ_DATA;
    read_bytes_left = data_bytes;
    AppendAccessHead(operation);
    operation += " )";
    mosi += operation;
    operation += " => [";
    AppendDataPreview(results, data_bytes, true, operation, data);
    operation += ']';
  } else {
    last_result = DECODE_WRITE_ADDRESS;
    state = STATE_WRITE_DATA;
    write_bytes_left = data_bytes;
    AppendAccessHead(mosi);
    mosi += " )";
    AppendAccessHead(operation);
    operation += ", [";
    AppendDataPreview(results, data_bytes, false, operation, data);
    operation += "] )";
  }
}

void TransactionDecoder::AppendAccessHead(std::string& text) const {
  text += is_read ? "Read" : "Write";
  text += is_continuous ? "Cont" : "";
  text += "( 0x";
  AppendHex(text, static_cast<U32>(register_address));
  text += " /*";
  text += REGISTER_NAMES[static_cast<U32>(register_address)];
  text += "*/";
}

void TransactionDecoder::AppendDataPreview(AnalyzerResults* results, U64 data_bytes,
                                           bool from_miso, std::string& operation,
                                           std::string& data) {
  // Only this operation's own frames: a single access cut short by the transaction's end shows
  // an empty bracket rather than the next transaction's word, and nothing past the stored frames
  // is ever read.
  const U64 last_data_frame =
      std::min({current_frame + data_bytes, transaction_last_frame, frame_count - 1});
  for (U64 index = current_frame + 1; index <= last_data_frame; ++index) {
    if (index > current_frame + 1) {
      operation += ' ';
      data += ' ';
    }
    const Frame frame = results->GetFrame(index);
    const U32 value = Low32(from_miso ? frame.second_data : frame.first_data);
    AppendHex(operation, value);
    AppendHex(data, value);
  }
}

void TransactionDecoder::DecodeReadData() {
  const U32 index = DataRegister();
  --read_bytes_left;
  last_result = DECODE_READ_DATA;
  Rewrite operation(operation_text);
  Rewrite miso(miso_text);
  Rewrite mosi(mosi_text);

  AppendIgnored(mosi.text, mosi_value);
  operation.text += REGISTER_NAMES[index];
  operation.text += "=0x";
  AppendHex(operation.text, miso_value);
  AnnotateRegisterValue(index, miso_value, operation.text);
  miso.text += operation.text;
  Advance(read_bytes_left);
}

void TransactionDecoder::DecodeWriteData() {
  const U32 index = DataRegister();
  --write_bytes_left;
  last_result = DECODE_WRITE_DATA;
  Rewrite operation(operation_text);
  Rewrite miso(miso_text);
  Rewrite mosi(mosi_text);

  // The one ignored byte shown without "0x".
  AppendHex(miso.text, miso_value);
  miso.text += "-Ignored";
  operation.text += REGISTER_NAMES[index];
  operation.text += "=0x";
  AppendHex(operation.text, mosi_value);
  AnnotateRegisterValue(index, mosi_value, operation.text);
  mosi.text += operation.text;
  Advance(write_bytes_left);
}

U32 TransactionDecoder::DataRegister() const {
  return std::min(static_cast<U32>(register_address + register_offset), FIFO_REGISTER);
}

void TransactionDecoder::Advance(U64 bytes_left) {
  if (bytes_left == 0) {
    state = STATE_ADDRESS;
    return;
  }
  const S32 used = register_address + register_offset;
  if (used < static_cast<S32>(FIFO_REGISTER) && used != static_cast<S32>(NFCID1_REGISTER)) {
    register_offset += address_step;
  }
}
