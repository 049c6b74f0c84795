// The listing's operations as the radio library reads them: one SpiOperation per operation of
// the listing, in capture order, made from the listing's own decoding walk.
#pragma once

#include <functional>

#include "radio/spi_operation.h"
#include "results/listing_observer.h"
#include "sdk/results.h"

class RadioOperationAdapter : public ListingObserver {
 public:
  using Sink = std::function<void(const KorvelRadio::SpiOperation& operation)>;
  // `results` is read for the samples of each operation's last frame.
  RadioOperationAdapter(AnalyzerResults& results, Sink sink);

  void OperationBegun(const ListingOperationStart& start,
                      const TransactionDecoder& decoder) override;
  void DataByte(TransactionDecoder::DecodeResult result,
                const TransactionDecoder& decoder) override;
  void OperationEnded(bool cut_short) override;

 private:
  AnalyzerResults& results;
  Sink sink;
  KorvelRadio::SpiOperation operation;
  bool open = false;
};

// "0010" from the listing's "[0010] ", empty from its blank label.
std::string RadioLabel(const std::string& listing_label);
