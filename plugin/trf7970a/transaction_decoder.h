// Turns the frames of one transaction into TRF7970A operations (direct commands, single and
// continuous register reads and writes) and explains every frame of them in words.
#pragma once

#include <string>

#include "sdk/results.h"
#include "sdk/types.h"

class TransactionDecoder {
 public:
  // What the next decoded frame is expected to be.
  enum State : S32 {
    STATE_ADDRESS = 1,
    STATE_WRITE_DATA = 4,
    STATE_READ_DATA = 5,
  };

  // Result codes of DecodeNextFrame (note: DECODE_READ_DATA is 4 while STATE_READ_DATA is 5).
  enum DecodeResult : S32 {
    DECODE_NONE = 0,
    DECODE_COMMAND = 1,
    DECODE_READ_ADDRESS = 2,
    DECODE_WRITE_ADDRESS = 3,
    DECODE_READ_DATA = 4,
    DECODE_WRITE_DATA = 5,
    DECODE_END_OF_CAPTURE = 6,
    DECODE_TRANSACTION_START = 7,
    DECODE_TRANSACTION_END = 8,
  };

  // What the decoder knows after its last step: where it stands in the capture, the operation
  // it decodes, and the words of the current frame. Only the decoder changes it.
  struct Status {
    State state = STATE_ADDRESS;
    bool is_continuous = false;
    bool is_read = false;
    bool is_command = false;
    U64 read_bytes_left = 0;
    U64 write_bytes_left = 0;
    S32 register_address = 0;
    S32 address_step = 0;
    S32 register_offset = 0;
    // The register that the last data byte went to or came from.
    U32 data_register = 0;
    // The low 32 bits of the current frame's words, which the decoding looks at.
    U32 mosi_value = 0;
    U32 miso_value = 0;
    // The words whole, for the texts: a word wider than 32 bits is shown with all its bits.
    U64 mosi_word = 0;
    U64 miso_word = 0;
    U64 operation_frame_count = 0;
    U64 operation_first_frame = 0;
    DecodeResult last_result = DECODE_NONE;
    U64 current_frame = NO_INDEX;
    U64 transaction_first_frame = NO_INDEX;
    U64 transaction_last_frame = NO_INDEX;
    U64 next_frame = 0;
    U64 frame_count = 0;
  };

  // Four empty texts and no current transaction, so that a first request always repositions.
  TransactionDecoder() = default;

  // Positions the decoder at the start of the transaction that holds `frame` (on an error frame:
  // of the next transaction). Costs one read per frame of that transaction; without an enable
  // line the whole capture is one transaction, so callers should reposition rarely.
  void StartTransaction(AnalyzerResults* results, U64 frame);
  // Reports a transaction boundary or the end of the capture, or decodes the frame at next_frame.
  DecodeResult DecodeNextFrame(AnalyzerResults* results);

  const Status& GetStatus() const { return status; }
  // The texts of the last decoding step: the operation (or a data byte's meaning), what each
  // line's word means, and the operation's bytes.
  const std::string& GetOperationText() const { return operation_text; }
  const std::string& GetMisoText() const { return miso_text; }
  const std::string& GetMosiText() const { return mosi_text; }
  const std::string& GetDataText() const { return data_text; }

 private:
  // Where the transaction holding `frame` begins and ends; error frames belong to none.
  U64 FindTransactionStart(AnalyzerResults* results, U64 frame) const;
  U64 FindTransactionEnd(AnalyzerResults* results, U64 frame) const;

  void DecodeAddressByte(AnalyzerResults* results);
  void DecodeCommand();
  void DecodeRegisterAccess(AnalyzerResults* results);
  // A data byte of a register access: read data on MISO, write data on MOSI.
  void DecodeDataByte(DecodeResult result);
  // The register a data byte goes to, and the step to the next one after it.
  U32 DataRegister() const;
  void Advance(U64 bytes_left);
  // "Read"/"Write", "Cont", "( 0x", the register and its name up to the closing "*/".
  void AppendAccessHead(std::string& text) const;
  // The operation's own data bytes, as far as its transaction holds them.
  void AppendDataPreview(AnalyzerResults* results, U64 data_bytes, bool from_miso);

  Status status;
  // Each step writes its texts anew; clearing keeps their storage, so that a decoder allocates
  // only while its texts grow.
  std::string operation_text;
  std::string miso_text;
  std::string mosi_text;
  std::string data_text;
};
