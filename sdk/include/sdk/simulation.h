// Simulated lines that an analyzer generates in the host's simulation mode, and the clock
// arithmetic that places their transitions.
#pragma once

#include <memory>
#include <vector>

#include "sdk/types.h"

struct SimulatedLine;

// One simulated line: its channel, its level and its transitions so far.
class KORVEL_SDK_API SimulationChannelDescriptor {
 public:
  explicit SimulationChannelDescriptor(std::unique_ptr<SimulatedLine> line);
  SimulationChannelDescriptor(SimulationChannelDescriptor&& other) noexcept;
  SimulationChannelDescriptor& operator=(SimulationChannelDescriptor&& other) noexcept;
  ~SimulationChannelDescriptor();

  // Toggles the level at the current sample.
  void Transition();
  // Toggles only when the level differs from `level`.
  void TransitionIfNeeded(BitState level);
  void Advance(U32 num_samples);
  BitState GetCurrentBitState() const;
  U64 GetCurrentSampleNumber() const;

  // The host's view of the line.
  Channel GetChannel() const;
  U32 GetSampleRate() const;
  BitState GetInitialBitState() const;
  // Samples of the transitions, strictly ascending: a transition at the sample of the one
  // before cancels it, so replaying the list from the initial level gives the levels exactly.
  const std::vector<U64>& GetTransitions() const;

 private:
  std::unique_ptr<SimulatedLine> line;
};

// The set of simulated lines handed to the host, in order of addition.
class KORVEL_SDK_API SimulationChannelDescriptorGroup {
 public:
  SimulationChannelDescriptorGroup();
  ~SimulationChannelDescriptorGroup();
  SimulationChannelDescriptorGroup(const SimulationChannelDescriptorGroup&) = delete;
  SimulationChannelDescriptorGroup& operator=(const SimulationChannelDescriptorGroup&) = delete;

  // The returned descriptor stays valid while the group lives; at most MAX_LINES lines.
  SimulationChannelDescriptor* Add(Channel& channel, U32 sample_rate, BitState initial_bit_state);
  void AdvanceAll(U32 num_samples);
  SimulationChannelDescriptor* GetArray();
  U32 GetCount() const;

  static constexpr U32 MAX_LINES = 64;

 private:
  std::vector<SimulationChannelDescriptor> lines;  // reserved to MAX_LINES, never reallocated
};

// Converts half periods of a clock into whole samples, carrying the rounding error forward so
// that the clock does not drift. A zero or unusable frequency or rate gives a half period of
// one sample; a zero, negative or non-finite multiple gives 0 samples; one call returns at
// most the largest U32.
class KORVEL_SDK_API ClockGenerator {
 public:
  ClockGenerator();
  void Init(double target_frequency, U32 sample_rate_hz);
  U32 AdvanceByHalfPeriod(double multiple = 1.0);

 private:
  double half_period_samples = 1.0;
  double error = 0.0;
};
