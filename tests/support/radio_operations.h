// Builders of decoded SPI operations for the radio tests: a listing-like sequence of commands and
// register accesses, chip-select windows split as the chip reads them, and the groups of the
// Linux driver's real sequences (examples/trf7970a_driver_sequences.json).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "radio/crc.h"
#include "radio/spi_operation.h"
#include "support/paths.h"

namespace TestRadio {

using namespace KorvelRadio;
using Bytes = std::vector<std::uint8_t>;

// Operations numbered as a listing numbers its transactions, 1000 samples apart.
class Ops {
 public:
  Ops& Command(std::uint8_t code) { return Add(OperationKind::DIRECT_COMMAND, false, code, {}); }
  Ops& Write(std::uint8_t address, Bytes data) {
    return Add(OperationKind::REGISTER_WRITE, false, address, std::move(data));
  }
  Ops& WriteCont(std::uint8_t address, Bytes data) {
    return Add(OperationKind::REGISTER_WRITE, true, address, std::move(data));
  }
  Ops& Read(std::uint8_t address, std::uint8_t value) {
    return Add(OperationKind::REGISTER_READ, false, address, {value});
  }
  Ops& ReadCont(std::uint8_t address, Bytes data) {
    return Add(OperationKind::REGISTER_READ, true, address, std::move(data));
  }
  // The driver's usual steps.
  Ops& Irq(std::uint8_t status) { return ReadCont(0x0C, {status, 0x00}); }
  // Adds three operations: the reset 0x0F, the given command, and one continuous write from 0x1D.
  // That write puts the two length bytes in 0x1D and 0x1E and the payload in the FIFO register
  // 0x1F. The lengths are used as given and are not compared with the size of the data.
  Ops& Transmit(std::uint8_t command, std::uint8_t length_1, std::uint8_t length_2, Bytes data) {
    Command(0x0F).Command(command);
    Bytes prefix = {length_1, length_2};
    prefix.insert(prefix.end(), data.begin(), data.end());
    return WriteCont(0x1D, std::move(prefix));
  }
  Ops& Drain(Bytes data) {
    // Takes the size before the next statement moves the data away. The cast keeps only the low
    // eight bits of it.
    Read(0x1C, static_cast<std::uint8_t>(data.size()));
    ReadCont(0x1F, std::move(data));
    return Read(0x1C, 0x00);
  }
  Ops& Append(const Ops& other) {
    for (const SpiOperation& operation : other.operations) {
      SpiOperation copy = operation;
      // Going through Add gives the copy a sample position and label that continue this list;
      // those of the other list are dropped.
      Add(copy.kind, copy.continuous, copy.code, copy.data);
    }
    return *this;
  }
  std::vector<SpiOperation> operations;

 private:
  Ops& Add(OperationKind kind, bool continuous, std::uint8_t code, Bytes data) {
    SpiOperation operation;
    operation.kind = kind;
    operation.continuous = continuous;
    operation.code = code;
    operation.data = std::move(data);
    // Position and label both come from the count before the push. The first operation gets
    // samples 1000 to 1500 and label "0000", the eleventh starts at 11000 with label "000A".
    operation.start_sample = 1000 * (operations.size() + 1);
    operation.end_sample = operation.start_sample + 500;
    char label[8];
    std::snprintf(label, sizeof label, "%04zX", operations.size());
    operation.label = label;
    operations.push_back(std::move(operation));
    return *this;
  }
};

// Reads hexadecimal numbers separated by white space: "0A ff" gives the bytes 0x0A and 0xFF, and
// empty text gives no bytes. A word that does not start as a number makes std::stoul throw.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string word;
  while (in >> word) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

inline Bytes WithCrc(CrcKind kind, Bytes data) {
  // The checksum has to be taken before the first push_back, or it would cover its own bytes.
  const auto crc = CrcBytes(kind, data);
  data.push_back(crc[0]);
  data.push_back(crc[1]);
  return data;
}

// One chip-select window split as the TRF7970A reads it: direct commands while bit 7 is set,
// then an address byte and its data (MOSI bytes written, MISO bytes read).
inline std::vector<SpiOperation> SplitWindow(const Bytes& mosi, const Bytes& miso,
                                             std::uint64_t sample, const std::string& label) {
  std::vector<SpiOperation> operations;
  std::size_t i = 0;
  // The index stays on the first byte with bit 7 clear, where the register access begins. MOSI 8F
  // 91 3D 00 10 gives commands 0x0F and 0x11, then a continuous write to address 0x1D with data 00
  // 10.
  for (; i < mosi.size() && (mosi[i] & 0x80) != 0; ++i) {
    SpiOperation command;
    command.kind = OperationKind::DIRECT_COMMAND;
    command.code = mosi[i] & 0x1F;
    command.start_sample = sample + i;
    operations.push_back(command);
  }
  if (i < mosi.size()) {
    SpiOperation access;
    const bool read = (mosi[i] & 0x40) != 0;
    access.kind = read ? OperationKind::REGISTER_READ : OperationKind::REGISTER_WRITE;
    access.continuous = (mosi[i] & 0x20) != 0;
    access.code = mosi[i] & 0x1F;
    access.start_sample = sample + i;
    // Both lines are clocked together, so the data starts at the same index on either one, right
    // after the address byte. For a read, miso must therefore hold at least i + 1 bytes.
    const Bytes& data = read ? miso : mosi;
    access.data.assign(data.begin() + static_cast<std::ptrdiff_t>(i) + 1, data.end());
    operations.push_back(access);
  }
  // Only the first operation of a window carries the label; the others keep the default one. An
  // empty window returns no operations.
  if (!operations.empty()) operations.front().label = label;
  return operations;
}

// The operations of one group of the driver's sequences, in order.
inline std::vector<SpiOperation> SequenceGroup(const std::string& group) {
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_driver_sequences.json");
  const nlohmann::json sequences = nlohmann::json::parse(file);
  std::vector<SpiOperation> operations;
  std::uint64_t sample = 0;
  for (const auto& entry : sequences) {
    if (entry["group"] != group) continue;
    Bytes mosi, miso;
    for (const auto& byte : entry["mosi"])
      mosi.push_back(std::stoul(byte.get<std::string>(), nullptr, 16));
    for (const auto& byte : entry["miso"])
      miso.push_back(std::stoul(byte.get<std::string>(), nullptr, 16));
    // Advances only for entries of the wanted group, so its windows start at 1000, 2000 and so on
    // wherever they stand in the file. A group name that matches nothing gives an empty result.
    sample += 1000;
    for (SpiOperation& operation : SplitWindow(mosi, miso, sample, entry["id"])) {
      operations.push_back(std::move(operation));
    }
  }
  return operations;
}

}  // namespace TestRadio
