// Simulated SPI traffic: transactions of four counting words on the assigned lines, the fourth
// clocked after the enable line has been released, timed in half periods of a clock at one
// fifth of the simulation rate.
#include "simulation/korvel_simulation_data_generator.h"

#include <algorithm>

#include "sdk/bits.h"
#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"

namespace {
// Timing, in half periods (H) of the simulation clock.
constexpr double LEAD_IN_HALF_PERIODS = 10.0;
constexpr double TRANSACTION_GAP_HALF_PERIODS = 10.0;
constexpr double ENABLE_SETUP_HALF_PERIODS = 2.0;
constexpr double WORD_TAIL_HALF_PERIODS = 2.0;
constexpr double HALF_BIT_HALF_PERIODS = 0.5;

// The simulated clock runs at a fifth of the simulation rate: H is five samples.
constexpr U32 CLOCK_FREQUENCY_DIVISOR = 10;
constexpr int WORDS_INSIDE_ENABLE = 3;

// Same range as the capture reads: a stored settings string can hold any word length.
U32 WordLength(const KorvelAnalyzerSettings& settings) {
  return std::clamp(settings.bits_per_transfer, MIN_BITS_PER_TRANSFER, MAX_BITS_PER_TRANSFER);
}
}  // namespace

KorvelSimulationDataGenerator::KorvelSimulationDataGenerator() = default;

KorvelSimulationDataGenerator::~KorvelSimulationDataGenerator() = default;

void KorvelSimulationDataGenerator::Configure(U32 simulation_sample_rate,
                                              KorvelAnalyzerSettings* settings) {
  this->simulation_sample_rate = simulation_sample_rate;
  this->settings = settings;
  clock_generator.Init(static_cast<double>(simulation_sample_rate / CLOCK_FREQUENCY_DIVISOR),
                       simulation_sample_rate);

  // The host receives the lines in this order: MISO, MOSI, clock, enable.
  if (settings->miso_line != NO_CHANNEL) {
    miso_signal = signal_group.Add(settings->miso_line, simulation_sample_rate, BIT_LOW);
  }
  if (settings->mosi_line != NO_CHANNEL) {
    mosi_signal = signal_group.Add(settings->mosi_line, simulation_sample_rate, BIT_LOW);
  }
  const BitState clock_idle = settings->clock_polarity == 0 ? BIT_LOW : BIT_HIGH;
  clock_signal = signal_group.Add(settings->clock_line, simulation_sample_rate, clock_idle);
  if (settings->enable_line != NO_CHANNEL) {
    const BitState enable_inactive = settings->enable_active_level == 0 ? BIT_HIGH : BIT_LOW;
    enable_signal =
        signal_group.Add(settings->enable_line, simulation_sample_rate, enable_inactive);
  }

  AdvanceAllByHalfPeriods(LEAD_IN_HALF_PERIODS);
  word_counter = 0;
}

U32 KorvelSimulationDataGenerator::GenerateUntil(
    U64 newest_sample_requested, U32 sample_rate,
    SimulationChannelDescriptor** simulation_channels) {
  const U64 target = AnalyzerHelpers::AdjustSimulationTargetSample(
      newest_sample_requested, sample_rate, simulation_sample_rate);
  // Whole transactions only: the lines may end past the target.
  while (clock_signal->GetCurrentSampleNumber() < target) {
    EmitTransaction();
    AdvanceAllByHalfPeriods(TRANSACTION_GAP_HALF_PERIODS);
  }
  *simulation_channels = signal_group.GetArray();
  return signal_group.GetCount();
}

void KorvelSimulationDataGenerator::EmitTransaction() {
  if (enable_signal != nullptr) {
    enable_signal->Transition();
  }
  AdvanceAllByHalfPeriods(ENABLE_SETUP_HALF_PERIODS);

  const bool sample_on_leading_edge = settings->clock_phase == 0;
  auto emit_word = [&](U64 mosi_value, U64 miso_value) {
    if (sample_on_leading_edge) {
      EmitWordLeadingEdge(mosi_value, miso_value);
    } else {
      EmitWordTrailingEdge(mosi_value, miso_value);
    }
  };

  for (int word = 0; word < WORDS_INSIDE_ENABLE; ++word) {
    emit_word(word_counter, word_counter + 1);
    ++word_counter;
  }
  if (enable_signal != nullptr) {
    enable_signal->Transition();
  }
  // Clocked with the enable line inactive: a capture with an enable line must not see it.
  emit_word(word_counter, word_counter + 1);
  ++word_counter;
}

void KorvelSimulationDataGenerator::EmitWordLeadingEdge(U64 mosi_value, U64 miso_value) {
  const auto shift_order = static_cast<AnalyzerEnums::ShiftOrder>(settings->bit_order);
  const U32 bit_count = WordLength(*settings);
  BitExtractor mosi_bits(mosi_value, shift_order, bit_count);
  BitExtractor miso_bits(miso_value, shift_order, bit_count);

  for (U32 bit = 0; bit < bit_count; ++bit) {
    if (mosi_signal != nullptr) {
      mosi_signal->TransitionIfNeeded(mosi_bits.GetNextBit());
    }
    if (miso_signal != nullptr) {
      miso_signal->TransitionIfNeeded(miso_bits.GetNextBit());
    }
    AdvanceAllByHalfPeriods(HALF_BIT_HALF_PERIODS);
    clock_signal->Transition();  // leading edge: the capture samples here
    AdvanceAllByHalfPeriods(HALF_BIT_HALF_PERIODS);
    clock_signal->Transition();  // trailing edge, back to idle
  }
  FinishWord();
}

void KorvelSimulationDataGenerator::EmitWordTrailingEdge(U64 mosi_value, U64 miso_value) {
  const auto shift_order = static_cast<AnalyzerEnums::ShiftOrder>(settings->bit_order);
  const U32 bit_count = WordLength(*settings);
  BitExtractor mosi_bits(mosi_value, shift_order, bit_count);
  BitExtractor miso_bits(miso_value, shift_order, bit_count);

  for (U32 bit = 0; bit < bit_count; ++bit) {
    clock_signal->Transition();  // leading edge: the data lines change with it
    if (mosi_signal != nullptr) {
      mosi_signal->TransitionIfNeeded(mosi_bits.GetNextBit());
    }
    if (miso_signal != nullptr) {
      miso_signal->TransitionIfNeeded(miso_bits.GetNextBit());
    }
    AdvanceAllByHalfPeriods(HALF_BIT_HALF_PERIODS);
    clock_signal->Transition();  // trailing edge: the capture samples here
    AdvanceAllByHalfPeriods(HALF_BIT_HALF_PERIODS);
  }
  FinishWord();
}

void KorvelSimulationDataGenerator::FinishWord() {
  if (mosi_signal != nullptr) {
    mosi_signal->TransitionIfNeeded(BIT_LOW);
  }
  if (miso_signal != nullptr) {
    miso_signal->TransitionIfNeeded(BIT_LOW);
  }
  AdvanceAllByHalfPeriods(WORD_TAIL_HALF_PERIODS);
}

void KorvelSimulationDataGenerator::AdvanceAllByHalfPeriods(double multiple) {
  signal_group.AdvanceAll(clock_generator.AdvanceByHalfPeriod(multiple));
}
