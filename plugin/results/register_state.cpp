// The chip's registers at a moment of the capture: the listing's operations up to that moment
// fed to the chip model, each register's value explained as the listing explains it.
#include <array>
#include <string>
#include <vector>

#include "radio/chip_state.h"
#include "radio/spi_operation.h"
#include "results/korvel_analyzer_results.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/register_map.h"
#include "trf7970a/register_names.h"

// The chip model holds a value for every register the chip's tables name.
static_assert(KorvelRadio::ChipState::REGISTER_COUNT == REGISTER_COUNT);

namespace {

const char* AccessWord(KorvelRadio::OperationKind kind) {
  switch (kind) {
    case KorvelRadio::OperationKind::REGISTER_READ:
      return "read ";
    case KorvelRadio::OperationKind::REGISTER_WRITE:
      return "write ";
    case KorvelRadio::OperationKind::DIRECT_COMMAND:
      break;
  }
  return "command ";
}

// "[0010] " becomes "[0010]". For a label of blanks the search gives npos, npos + 1 wraps to 0,
// and the result is empty.
std::string TrimmedLabel(const std::string& label) {
  return label.substr(0, label.find_last_not_of(' ') + 1);
}

}  // namespace

std::vector<KorvelAnalyzerResults::RegisterState> KorvelAnalyzerResults::GetRegisterState(
    U64 sample) {
  std::vector<RegisterState> state;
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return state;

  KorvelRadio::ChipState chip;
  std::vector<KorvelRadio::ChipStep> steps;
  // Which operation last set each register: "write [000C]", "read [0014]", "command [0012]".
  std::array<std::string, REGISTER_COUNT> sources;
  std::string transaction_label;
  bool done = false;
  OperationListener listener(
      [&](const WalkedOperation& walked) {
        if (walked.label.find_first_not_of("[ ] ") != std::string::npos) {
          transaction_label = TrimmedLabel(walked.label);
        }
        if (walked.facts.start_sample > sample) {
          done = true;
          return false;
        }
        const std::array<bool, REGISTER_COUNT> was_known = [&] {
          std::array<bool, REGISTER_COUNT> known{};
          for (U32 address = 0; address < REGISTER_COUNT; ++address) {
            known[address] = chip.IsKnown(static_cast<std::uint8_t>(address));
          }
          return known;
        }();
        const std::array<std::uint8_t, REGISTER_COUNT> was = [&] {
          std::array<std::uint8_t, REGISTER_COUNT> values{};
          for (U32 address = 0; address < REGISTER_COUNT; ++address) {
            values[address] = chip.Register(static_cast<std::uint8_t>(address));
          }
          return values;
        }();
        steps.clear();
        chip.Apply(walked.facts, steps);
        const std::string source = AccessWord(walked.facts.kind) + transaction_label;
        for (U32 address = 0; address < REGISTER_COUNT; ++address) {
          const auto chip_address = static_cast<std::uint8_t>(address);
          if (!chip.IsKnown(chip_address)) {
            sources[address].clear();
          } else if (!was_known[address] || was[address] != chip.Register(chip_address)) {
            sources[address] = source;
          }
        }
        // An access sets its registers even when it leaves the value as it was.
        for (const U32 address : walked.facts.registers) {
          if (address < REGISTER_COUNT && chip.IsKnown(static_cast<std::uint8_t>(address))) {
            sources[address] = source;
          }
        }
        return true;
      },
      [&](U64) { return !done; });
  ListingWalk(*this, Timebase()).Run(listener);

  for (U32 address = 0; address < REGISTER_COUNT; ++address) {
    const auto chip_address = static_cast<std::uint8_t>(address);
    RegisterState entry;
    entry.address = address;
    entry.name = REGISTER_NAMES[address];
    entry.title = RegisterTitle(address);
    entry.known = chip.IsKnown(chip_address);
    if (entry.known) {
      entry.value = chip.Register(chip_address);
      AnnotateRegisterValue(address, chip.Register(chip_address), entry.fields);
      entry.fields.erase(0, entry.fields.find_first_not_of(" =>"));
      entry.fields.erase(entry.fields.find_last_not_of(' ') + 1);
      entry.source = sources[address];
    } else if (address == FIFO_REGISTER) {
      // The FIFO holds a queue, not a value: what went through it since its last reset.
      entry.fields = std::to_string(chip.FifoBytesWritten()) + " bytes written and " +
                     std::to_string(chip.FifoBytesRead()) + " read since the last reset";
    }
    state.push_back(std::move(entry));
  }
  return state;
}
