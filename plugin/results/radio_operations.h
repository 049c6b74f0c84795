// The listing's operations as the radio library reads them: one SpiOperation per operation of
// the listing, in capture order, made from the listing's own decoding walk.
#pragma once

#include <string>

#include "radio/spi_operation.h"
#include "results/listing_walk.h"

// One operation of the listing, from the facts its decoding gathered, and its label as the
// listing prints it ("[0010] ", or blank after a transaction's first operation).
KorvelRadio::SpiOperation RadioOperation(const OperationFacts& facts,
                                         const std::string& listing_label);

// "0010" from the listing's "[0010] ", empty from its blank label.
std::string RadioLabel(const std::string& listing_label);
