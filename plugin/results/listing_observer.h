// What the listing's decoding walk tells the exports made from it (the radio trace, the JSON
// Lines of the operations), operation by operation, so that none of them decodes on its own.
#pragma once

#include <string>

#include "sdk/types.h"
#include "trf7970a/transaction_decoder.h"

// Where an operation of the listing begins.
struct ListingOperationStart {
  const std::string& label;  // its transaction's label as the listing prints it, or blank
  U32 transaction;           // the transaction counter, from 0
  U64 first_sample;          // the first sample of its address/command frame
  U64 previous_row_sample;   // where the listing's previous row began (the trigger at first)
};

class ListingObserver {
 public:
  virtual ~ListingObserver() = default;
  // An operation begins; `decoder` stands on its address/command frame.
  virtual void OperationBegun(const ListingOperationStart& start,
                              const TransactionDecoder& decoder) = 0;
  // One of its data bytes (DECODE_READ_DATA or DECODE_WRITE_DATA); `decoder` stands on it.
  virtual void DataByte(TransactionDecoder::DecodeResult result,
                        const TransactionDecoder& decoder) = 0;
  // The operation has ended: with `cut_short` its transaction or the capture ended before the
  // data bytes that its address byte announced.
  virtual void OperationEnded(bool cut_short) = 0;
};
