// Simulated lines and the clock arithmetic that places their transitions.
#include "sdk/simulation.h"

#include <cmath>
#include <limits>
#include <utility>

#include "sdk_internal/portability.h"
#include "simulated_line.h"

KORVEL_EMIT_CONSTANT(MAX_LINES_EMITTED, SimulationChannelDescriptorGroup::MAX_LINES);

namespace {

constexpr double WHOLE_SAMPLE_TOLERANCE = 1e-9;

BitState NormalizedLevel(BitState level) { return level == BIT_LOW ? BIT_LOW : BIT_HIGH; }

}  // namespace

// A descriptor owns its line; the group hands out pointers to descriptors, never copies.
SimulationChannelDescriptor::SimulationChannelDescriptor(std::unique_ptr<SimulatedLine> line)
    : line(std::move(line)) {}

SimulationChannelDescriptor::SimulationChannelDescriptor(
    SimulationChannelDescriptor&& other) noexcept = default;

SimulationChannelDescriptor& SimulationChannelDescriptor::operator=(
    SimulationChannelDescriptor&& other) noexcept = default;

SimulationChannelDescriptor::~SimulationChannelDescriptor() = default;

void SimulationChannelDescriptor::Transition() {
  line->current_bit_state = Invert(line->current_bit_state);
  // A second transition at the same sample undoes the first: a pulse of no width is no pulse,
  // and the list stays strictly ascending so that replaying it gives the levels exactly.
  if (!line->transitions.empty() && line->transitions.back() == line->current_sample) {
    line->transitions.pop_back();
  } else {
    line->transitions.push_back(line->current_sample);
  }
}

void SimulationChannelDescriptor::TransitionIfNeeded(BitState level) {
  if (line->current_bit_state != NormalizedLevel(level)) Transition();
}

void SimulationChannelDescriptor::Advance(U32 num_samples) {
  const U64 room = std::numeric_limits<U64>::max() - line->current_sample;
  line->current_sample += num_samples <= room ? num_samples : room;
}

BitState SimulationChannelDescriptor::GetCurrentBitState() const { return line->current_bit_state; }

U64 SimulationChannelDescriptor::GetCurrentSampleNumber() const { return line->current_sample; }

Channel SimulationChannelDescriptor::GetChannel() const { return line->channel; }

U32 SimulationChannelDescriptor::GetSampleRate() const { return line->sample_rate; }

BitState SimulationChannelDescriptor::GetInitialBitState() const { return line->initial_bit_state; }

const std::vector<U64>& SimulationChannelDescriptor::GetTransitions() const {
  return line->transitions;
}

SimulationChannelDescriptorGroup::SimulationChannelDescriptorGroup() { lines.reserve(MAX_LINES); }

SimulationChannelDescriptorGroup::~SimulationChannelDescriptorGroup() = default;

SimulationChannelDescriptor* SimulationChannelDescriptorGroup::Add(Channel& channel,
                                                                   U32 sample_rate,
                                                                   BitState initial_bit_state) {
  // Beyond the reserve the vector would move its descriptors and break the pointers already
  // handed out.
  if (lines.size() >= MAX_LINES) return nullptr;
  const BitState level = NormalizedLevel(initial_bit_state);
  lines.emplace_back(
      std::make_unique<SimulatedLine>(SimulatedLine{channel, sample_rate, level, level, 0, {}}));
  return &lines.back();
}

void SimulationChannelDescriptorGroup::AdvanceAll(U32 num_samples) {
  for (SimulationChannelDescriptor& line : lines) line.Advance(num_samples);
}

SimulationChannelDescriptor* SimulationChannelDescriptorGroup::GetArray() {
  return lines.empty() ? nullptr : lines.data();
}

U32 SimulationChannelDescriptorGroup::GetCount() const { return static_cast<U32>(lines.size()); }

ClockGenerator::ClockGenerator() = default;

void ClockGenerator::Init(double target_frequency, U32 sample_rate_hz) {
  error = 0.0;
  // Without a usable frequency or rate there is no half period to compute; one sample keeps
  // every caller's loop moving forward.
  if (sample_rate_hz == 0 || !std::isfinite(target_frequency) || target_frequency <= 0.0) {
    half_period_samples = 1.0;
    return;
  }
  half_period_samples = static_cast<double>(sample_rate_hz) / (2.0 * target_frequency);
}

U32 ClockGenerator::AdvanceByHalfPeriod(double multiple) {
  if (!std::isfinite(multiple) || multiple <= 0.0) return 0;
  // Only the fraction below one sample is carried, so the error never grows with the
  // number of calls and the clock does not drift.
  const double exact = half_period_samples * multiple + error;
  constexpr double MAX_SAMPLES = static_cast<double>(std::numeric_limits<U32>::max());
  if (exact >= MAX_SAMPLES) {
    error = 0.0;
    return std::numeric_limits<U32>::max();
  }
  // A rounding error of the double arithmetic must not cost a sample: within a hair of a
  // whole number counts as that number.
  const double whole = std::floor(exact + WHOLE_SAMPLE_TOLERANCE);
  error = exact - whole;
  return static_cast<U32>(whole);
}
