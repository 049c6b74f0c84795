// The transaction listing's text, written as the listing's walk goes: an operation line per
// operation (label, time, elapsed time, bytes and explanation), and an annotation line per data
// byte.
#pragma once

#include <cstddef>
#include <string>

#include "results/listing_walk.h"
#include "sdk/results.h"
#include "trf7970a/transaction_decoder.h"

// Appends the lines of every operation the host's export filter keeps to `output`; whoever
// writes the listing takes them from there at each step (StepDone).
class ListingText : public ListingListener {
 public:
  ListingText(AnalyzerResults& results, const ListingTimebase& timebase)
      : results(results), timebase(timebase) {}

  void OperationBegun(const ListingOperationStart& start,
                      const TransactionDecoder& decoder) override;
  void DataByte(TransactionDecoder::DecodeResult result,
                const TransactionDecoder& decoder) override;
  // Takes the operation's lines back when the host's filter leaves it out.
  bool OperationEnded(const WalkedOperation& operation) override;

  // The lines written since the writer last took them.
  std::string output;

 protected:
  AnalyzerResults& results;
  ListingTimebase timebase;

 private:
  std::size_t operation_start = 0;  // where the current operation's lines begin in `output`
};
