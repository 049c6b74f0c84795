// Frame builders of the test results store.
#include "support/frame_store.h"

#include "trf7970a/frame_flags.h"

namespace {
constexpr U64 SAMPLES_PER_WORD = 16;
constexpr U64 SAMPLES_BETWEEN_WORDS = 4;
}  // namespace

// The span includes both ends: the first word of a new store covers samples 0 to 15. The cursor
// then moves by 20, so the next word starts at sample 20 with four free samples between them and
// no overlap.
U64 FrameStore::AddWord(U64 mosi, U64 miso, U8 flags) {
  Frame frame;
  frame.first_sample = next_sample;
  frame.last_sample = next_sample + SAMPLES_PER_WORD - 1;
  frame.first_data = mosi;
  frame.second_data = miso;
  frame.flags = flags;
  next_sample += SAMPLES_PER_WORD + SAMPLES_BETWEEN_WORDS;
  return AddFrame(frame);
}

U64 FrameStore::AddErrorFrame() {
  Frame frame;
  frame.first_sample = next_sample;
  frame.last_sample = next_sample + SAMPLES_PER_WORD - 1;
  frame.flags = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;
  next_sample += SAMPLES_PER_WORD + SAMPLES_BETWEEN_WORDS;
  return AddFrame(frame);
}

void FrameStore::AddTransaction(const std::vector<Word>& words, bool ends) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    U8 flags = 0;
    if (i == 0) {
      flags |= TRANSACTION_START_FLAG;
    }
    // An empty list adds no frame. A single word gets both flags, because the first and the last
    // index are the same.
    if (ends && i + 1 == words.size()) {
      flags |= TRANSACTION_END_FLAG;
    }
    AddWord(words[i].mosi, words[i].miso, flags);
  }
}
