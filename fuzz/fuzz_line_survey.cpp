// Fuzzes `korvel detect`'s survey of a capture's lines over arbitrary edges on up to four lines,
// named or not: it ends, and what it proposes is a line of the capture, each role a line of its
// own, with word lengths in the plug-in's range and its window within the capture.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "detect/line_survey.h"
#include "fuzz/fuzz_support.h"
#include "host/capture.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;

namespace {

constexpr U32 MAX_LINES = 4;
constexpr std::size_t MAX_EDGES = 4000;
constexpr U32 MAX_BITS = 64;
constexpr const char* NAMES[] = {"SCLK", "MOSI", "MISO", "CS", "D0", "D1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const U32 line_count = in.Choice(MAX_LINES) + 1;
  auto capture = std::make_shared<CaptureData>(1'000'000 * (in.Choice(100) + 1));
  NamedLines named{};
  for (U32 line = 0; line < line_count; ++line) {
    const U8 name = in.Byte();
    capture->AddLine(NAMES[name % std::size(NAMES)], in.Byte() & 1 ? BIT_HIGH : BIT_LOW);
    // Some lines named for a role, as a capture's names would give them.
    if ((name & 0x80) != 0) named[name % named.size()] = line;
  }
  // Edges as gaps from the line's last one, small or (rarely) large.
  U64 last[MAX_LINES] = {};
  U64 end = 0;
  for (std::size_t i = 0; i < MAX_EDGES && in.Remaining() >= 2; ++i) {
    const U32 line = in.Choice(line_count);
    const U8 gap = in.Byte();
    last[line] += (gap & 0x80) != 0 ? ((U64{gap} & 0x7F) + 1) << 10 : U64{gap} + 1;
    capture->AddEdge(line, last[line]);
    if (last[line] > end) end = last[line];
  }
  capture->Finish(end + 1);

  std::string why_not;
  const std::optional<LineSurvey> survey = SurveyLines(*capture, named, why_not);
  if (!survey) {
    Require(!why_not.empty(), "a capture without a clock is refused with a reason");
    return 0;
  }
  const auto in_capture = [&](const std::optional<U32>& line) {
    return !line || *line < line_count;
  };
  Require(survey->clock < line_count && in_capture(survey->mosi) && in_capture(survey->miso) &&
              in_capture(survey->enable),
          "every role is a line of the capture");
  for (const std::optional<U32>& other : {survey->mosi, survey->miso, survey->enable}) {
    Require(other != survey->clock, "the clock is no other role's line");
  }
  Require(!survey->mosi || survey->mosi != survey->miso, "MOSI and MISO are lines apart");
  for (const U32 bits : survey->word_lengths) {
    Require(bits >= 1 && bits <= MAX_BITS, "word lengths are the plug-in's");
  }
  Require(survey->window_end <= capture->GetEndSample(), "the window lies within the capture");
  return 0;
}
