// Finds the lines and the SPI mode from the capture itself. The edges give the line roles, the
// clock's idle level and the word length; the plug-in's own capture and decoder, run for each
// remaining candidate over the capture's first part, decide the rest.
#include "detect/settings_detector.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "detect/line_survey.h"
#include "detect/other_readings.h"
#include "detect/plugin_analysis.h"
#include "host/control.h"
#include "program_error.h"
#include "records/operations.h"
#include "settings/plugin_settings.h"

namespace {

// Two candidates closer than this (of 100) are too close to call.
constexpr double CONFIDENT_MARGIN = 10;
constexpr double CONFIDENT_SCORE = 50;

struct Candidate {
  S32 cpha = 1;
  bool lsb_first = false;
  U32 bits = 8;
  BitState cpol = BIT_LOW;
  BitState enable_active = BIT_LOW;
  bool swapped = false;  // MOSI and MISO the other way round

  U64 frames = 0;
  U64 error_frames = 0;
  U64 partial_periods = 0;
  U64 conflicts = 0;  // data changes next to the sampling edge
  TrafficPlausibility traffic;
  double score = 0;
  int preference = 0;  // lower first among equal scores: the TRF7970A's own mode
  SettingsRequest request;
};

}  // namespace

std::string LineArgument(const CaptureData& capture, const std::optional<U32>& line) {
  if (!line) return "none";
  const std::string& name = capture.GetLineName(*line);
  bool plain = !name.empty() && !std::all_of(name.begin(), name.end(), ::isdigit);
  for (const char c : name) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' ||
                      c == '.' || c == '-' || c == '/');
  }
  U32 same = 0;
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    std::string other = capture.GetLineName(i);
    if (other.size() == name.size() &&
        std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) ==
                 std::toupper(static_cast<unsigned char>(b));
        })) {
      ++same;
    }
  }
  return plain && same == 1 && name != "none" ? name : std::to_string(*line);
}

namespace {

SettingsRequest CandidateRequest(const CaptureData& capture, const LineSurvey& survey,
                                 const Candidate& candidate) {
  const std::optional<U32> mosi = candidate.swapped ? survey.miso : survey.mosi;
  const std::optional<U32> miso = candidate.swapped ? survey.mosi : survey.miso;
  SettingsRequest request;
  request.clock = LineArgument(capture, survey.clock);
  request.mosi = LineArgument(capture, mosi);
  request.miso = LineArgument(capture, miso);
  request.enable = LineArgument(capture, survey.enable);
  if (survey.enable) request.enable_active = candidate.enable_active == BIT_LOW ? "low" : "high";
  request.cpol = candidate.cpol == BIT_LOW ? "0" : "1";
  request.cpha = std::to_string(candidate.cpha);
  request.bit_order = candidate.lsb_first ? "lsb" : "msb";
  request.bits = std::to_string(candidate.bits);
  return request;
}

// The request's choices as `korvel decode` takes them, in the order detection reports them.
std::vector<std::string> OptionWords(const SettingsRequest& request) {
  std::vector<std::string> words;
  const auto add = [&words](const char* option, const std::optional<std::string>& value) {
    if (value) words.insert(words.end(), {option, *value});
  };
  add("--clock", request.clock);
  add("--mosi", request.mosi);
  add("--miso", request.miso);
  add("--enable", request.enable);
  add("--enable-active", request.enable_active);
  add("--cpol", request.cpol);
  add("--cpha", request.cpha);
  add("--bit-order", request.bit_order);
  add("--bits", request.bits);
  return words;
}

// Runs the plug-in's capture and decoder with the candidate's settings over `capture`.
void Evaluate(const PluginLibrary& plugin, const std::shared_ptr<CaptureData>& capture,
              const LineSurvey& survey, Candidate& candidate) {
  PluginLibrary::AnalyzerPointer analyzer = plugin.CreateAnalyzer();
  AnalyzerSettings* settings = HostControl::GetSettings(*analyzer);
  auto* analyzer2 = dynamic_cast<Analyzer2*>(analyzer.get());
  if (settings == nullptr || analyzer2 == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer cannot be set up");
  }
  ApplySettings(*settings, candidate.request, capture.get(), ChannelFallback::KEEP,
                [](const std::string&) {});
  StartPluginAnalysis(*analyzer2, capture);
  const bool consumed = EndPluginAnalysis(*analyzer);
  // What the plug-in reports for a wrong candidate is no news for the user.
  HostControl::TakeAssertReports();
  AnalyzerResults* results = HostControl::GetResults(*analyzer);
  if (!consumed || results == nullptr) return;
  std::vector<Frame> frames(results->GetNumFrames());
  for (U64 i = 0; i < frames.size(); ++i) {
    frames[i] = results->GetFrame(i);
    if ((frames[i].flags & DISPLAY_AS_ERROR_FLAG) != 0) ++candidate.error_frames;
  }
  candidate.frames = frames.size();
  if (candidate.bits == 8) candidate.traffic = JudgeTraffic(*results);
  for (const U64 pulses : survey.period_pulses) {
    if (pulses % candidate.bits != 0) ++candidate.partial_periods;
  }
  candidate.conflicts =
      candidate.cpha == 0 ? survey.phase.near_leading : survey.phase.near_trailing;
}

double Share(U64 part, U64 whole) {
  return whole == 0 ? 0 : static_cast<double>(part) / static_cast<double>(whole);
}

// With TRF7970A traffic, the share of known operations counts; a candidate that finds fewer
// than half the operations that another one finds (an idle line's zeros) loses in proportion.
void Score(Candidate& candidate, const LineSurvey& survey, bool trf7970a_traffic,
           U64 most_operations) {
  double score = 100;
  score *= 1 - Share(candidate.conflicts, survey.phase.Total());
  score *= 1 - Share(candidate.error_frames, candidate.frames);
  score *= 1 - Share(candidate.partial_periods, survey.period_pulses.size());
  if (candidate.frames == 0) score = 0;
  if (trf7970a_traffic) {
    const double reach = 2 * Share(candidate.traffic.operations, most_operations);
    score *= candidate.traffic.KnownShare() * std::min(1.0, reach);
  }
  candidate.score = std::round(score * 10) / 10;
}

std::string Label(const Candidate& candidate, const LineSurvey& survey) {
  std::string label = "CPHA " + std::to_string(candidate.cpha) + ", " +
                      (candidate.lsb_first ? "LSB" : "MSB") + " first, " +
                      std::to_string(candidate.bits) + " bits";
  if (survey.clock_idle_share < 0.9) label += ", CPOL " + std::string(candidate.cpol ? "1" : "0");
  if (survey.enable && survey.enable_active_share < 0.9) {
    label += std::string(", enable active ") + (candidate.enable_active ? "high" : "low");
  }
  if (candidate.swapped) label += ", MOSI and MISO swapped";
  return label;
}

std::string Evidence(const Candidate& candidate, const LineSurvey& survey) {
  std::string text = std::to_string(candidate.error_frames) + " error frames";
  if (candidate.traffic.operations > 0) {
    text += ", " + std::to_string(static_cast<int>(100 * candidate.traffic.KnownShare())) +
            " % of operations known";
  }
  if (survey.phase.Total() > 0) {
    text += ", " + std::to_string(candidate.conflicts) + " of " +
            std::to_string(survey.phase.Total()) + " data changes next to the sampling edge";
  }
  if (candidate.partial_periods > 0) {
    text += ", " + std::to_string(candidate.partial_periods) + " partial words";
  }
  return text;
}

struct Detection {
  LineSurvey survey;
  std::vector<Candidate> candidates;  // best first
  bool confident = false;
  std::string why;
  bool chip_traffic = false;
  std::string traffic;  // of the best reading with the chip's words, when it is not the chip's
  std::vector<std::string> unsettled;
};

// The chip takes 8-bit words, MSB first.
bool ChipWords(const Candidate& candidate) { return candidate.bits == 8 && !candidate.lsb_first; }

// A reading that may be the chip's traffic: its own words, or 8-bit words in the other order
// where the chip select frames no longer word (a bus set up LSB first, as generated traffic
// is). Where it frames longer ones too (16 clocks a period), an 8-bit reading in the other
// order that the chip knows is a coincidence of another chip's words, not the chip's traffic.
bool ChipReading(const Candidate& candidate, const LineSurvey& survey) {
  return ChipWords(candidate) ||
         (candidate.bits == 8 && survey.word_lengths == std::vector<U32>{8});
}

// Settings that the waveform tells apart (the clock's phase and polarity, the enable's level),
// and those it cannot: the bit order, the word length, which data line is MOSI.
bool WaveformTellsApart(const Candidate& a, const Candidate& b) {
  return a.cpha != b.cpha || a.cpol != b.cpol || a.enable_active != b.enable_active;
}

// What of `close` (candidates as good as the best) the waveform cannot settle, in words.
std::vector<std::string> Unsettled(const Candidate& best,
                                   const std::vector<const Candidate*>& close) {
  bool order = false;
  bool length = false;
  bool lines = false;
  for (const Candidate* candidate : close) {
    order = order || candidate->lsb_first != best.lsb_first;
    length = length || candidate->bits != best.bits;
    lines = lines || candidate->swapped != best.swapped;
  }
  std::vector<std::string> unsettled;
  if (order) unsettled.emplace_back("the bit order");
  if (length) unsettled.emplace_back("the word length");
  if (lines) unsettled.emplace_back("which data line is MOSI");
  return unsettled;
}

Detection Detect(const PluginLibrary& plugin, const std::shared_ptr<CaptureData>& capture,
                 const std::string& capture_name) {
  std::string why_not;
  const std::optional<LineSurvey> survey = SurveyLines(*capture, LinesByName(*capture), why_not);
  if (!survey) {
    throw ProgramError(EXIT_BAD_CAPTURE, capture_name + ": no SPI-like traffic found: " + why_not);
  }
  // A clock alone carries no data: the plug-in takes no settings without a data line.
  if (!survey->mosi && !survey->miso) {
    throw ProgramError(EXIT_BAD_CAPTURE,
                       capture_name + ": no SPI-like traffic found: line \"" +
                           LineArgument(*capture, survey->clock) +
                           "\" has bursts of edges as a clock has, but no other line changes");
  }
  Detection detection{*survey, {}, false, "", false, "", {}};
  const std::shared_ptr<CaptureData> part = FirstPart(capture, survey->window_end);

  std::vector<BitState> polarities = {survey->clock_idle};
  if (survey->clock_idle_share < 0.9) polarities.push_back(Invert(survey->clock_idle));
  std::vector<BitState> enable_levels = {survey->enable_active};
  if (survey->enable && survey->enable_active_share < 0.9) {
    enable_levels.push_back(Invert(survey->enable_active));
  }
  std::vector<bool> swaps = {false};
  if (survey->data_lines_guessed && survey->mosi) swaps.push_back(true);

  for (std::size_t l = 0; l < survey->word_lengths.size(); ++l) {
    for (const S32 cpha : {1, 0}) {
      for (const bool lsb : {false, true}) {
        for (const BitState cpol : polarities) {
          for (const BitState enable_active : enable_levels) {
            for (const bool swapped : swaps) {
              Candidate candidate;
              candidate.cpha = cpha;
              candidate.lsb_first = lsb;
              candidate.bits = survey->word_lengths[l];
              candidate.cpol = cpol;
              candidate.enable_active = enable_active;
              candidate.swapped = swapped;
              candidate.preference = static_cast<int>(detection.candidates.size());
              candidate.request = CandidateRequest(*capture, *survey, candidate);
              Evaluate(plugin, part, *survey, candidate);
              detection.candidates.push_back(std::move(candidate));
            }
          }
        }
      }
    }
  }
  // The chip's operations end with the transaction: without a chip select they cannot be told.
  // Only a reading of 8-bit words (ChipReading) can make the traffic its.
  bool trf7970a_traffic = false;
  const Candidate* best_chip_reading = nullptr;
  for (const Candidate& candidate : detection.candidates) {
    if (!ChipReading(candidate, *survey)) continue;
    trf7970a_traffic =
        trf7970a_traffic || (survey->enable && LooksLikeChipTraffic(candidate.traffic));
    if (best_chip_reading == nullptr ||
        candidate.traffic.KnownShare() > best_chip_reading->traffic.KnownShare()) {
      best_chip_reading = &candidate;
    }
  }
  if (!trf7970a_traffic && best_chip_reading != nullptr &&
      best_chip_reading->traffic.operations > 0) {
    const TrafficPlausibility& traffic = best_chip_reading->traffic;
    if (traffic.operations < CHIP_TRAFFIC_MIN_OPERATIONS) {
      detection.traffic = "too few operations (" + std::to_string(traffic.operations) +
                          ") to tell whether this is TRF7970A traffic";
    } else if (!survey->enable) {
      detection.traffic = "no chip select, so the chip's operations cannot be told apart";
    } else {
      detection.traffic = "this does not look like TRF7970A traffic: at best " +
                          std::to_string(static_cast<int>(100 * traffic.KnownShare())) + " % of " +
                          std::to_string(traffic.operations) +
                          " operations are ones the chip knows (" +
                          Label(*best_chip_reading, *survey) + ")";
    }
  }
  U64 most_operations = 0;
  for (const Candidate& candidate : detection.candidates) {
    most_operations = std::max(most_operations, candidate.traffic.operations);
  }
  for (Candidate& candidate : detection.candidates) {
    Score(candidate, *survey, trf7970a_traffic, most_operations);
  }
  // Among equals: on the chip's traffic its own words; on other traffic the longest word that
  // the chip select frames, then the order of the loops (the chip's own mode first).
  std::stable_sort(detection.candidates.begin(), detection.candidates.end(),
                   [trf7970a_traffic](const Candidate& a, const Candidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     if (trf7970a_traffic && ChipWords(a) != ChipWords(b)) return ChipWords(a);
                     if (!trf7970a_traffic && a.bits != b.bits) return a.bits > b.bits;
                     return a.preference < b.preference;
                   });
  // On the chip's traffic only a reading of its words can be the best.
  if (trf7970a_traffic && !ChipReading(detection.candidates.front(), *survey)) {
    const auto own = std::find_if(
        detection.candidates.begin(), detection.candidates.end(),
        [&survey](const Candidate& candidate) { return ChipReading(candidate, *survey); });
    std::rotate(detection.candidates.begin(), own, own + 1);
  }
  detection.chip_traffic = trf7970a_traffic;
  const Candidate& best = detection.candidates.front();
  const Candidate* runner_up = detection.candidates.size() > 1 ? &detection.candidates[1] : nullptr;
  std::vector<const Candidate*> close;
  bool waveform_tie = false;
  for (std::size_t i = 1; i < detection.candidates.size(); ++i) {
    const Candidate& candidate = detection.candidates[i];
    if (best.score - candidate.score >= CONFIDENT_MARGIN) continue;
    const bool other_order_only =
        candidate.lsb_first != best.lsb_first && candidate.bits == best.bits &&
        candidate.swapped == best.swapped && !WaveformTellsApart(candidate, best);
    // The chip's fixed order settles a tie of its own words against the other order.
    if (trf7970a_traffic && other_order_only && ChipWords(best)) continue;
    if (WaveformTellsApart(candidate, best)) {
      waveform_tie = true;
    } else {
      close.push_back(&candidate);
    }
  }
  const std::vector<std::string> unsettled = Unsettled(best, close);
  detection.confident = best.score >= CONFIDENT_SCORE && !waveform_tie && unsettled.empty();
  // Left open for want of the chip's vocabulary, where nothing else splits the candidates.
  if (!detection.confident && !waveform_tie && best.score >= CONFIDENT_SCORE && !trf7970a_traffic) {
    detection.unsettled = unsettled;
  }

  const std::string enable_name = "chip-select";
  std::string why = std::to_string(survey->pulse_unit) + " clock pulses per " +
                    (survey->words_split_by_gaps        ? std::string("burst")
                     : survey->periods_framed_by_enable ? enable_name + " period"
                                                        : std::string("burst")) +
                    "; clock idles " + (best.cpol == BIT_LOW ? "low" : "high");
  if (survey->enable) {
    why += std::string("; ") + enable_name + " active " +
           (best.enable_active == BIT_LOW ? "low" : "high");
  } else {
    why += "; no chip select";
  }
  if (trf7970a_traffic) why += "; TRF7970A traffic";
  why += "; " + Label(best, *survey) + ": " + Evidence(best, *survey);
  if (runner_up != nullptr)
    why += "; " + Label(*runner_up, *survey) + ": " + Evidence(*runner_up, *survey);
  detection.why = why;
  return detection;
}

}  // namespace

std::string SettingsDetection::UnsettledText() const {
  std::string text;
  for (std::size_t i = 0; i < unsettled.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == unsettled.size() ? " and " : ", ") + unsettled[i];
  }
  return text;
}

std::vector<const DetectedCandidate*> SettingsDetection::CloseCandidates() const {
  std::vector<const DetectedCandidate*> close;
  for (const DetectedCandidate& candidate : candidates) {
    if (candidate.score + CONFIDENT_MARGIN <= Best().score && &candidate != &Best()) continue;
    close.push_back(&candidate);
  }
  return close;
}

std::string SettingsDetection::Summary() const {
  return JoinedWords(Best().options) + " (" + (confident ? "score " : "unsure, score ") +
         std::to_string(static_cast<int>(Best().score)) + "; " + why + ")";
}

SettingsDetection DetectSettings(const PluginLibrary& plugin,
                                 const std::shared_ptr<CaptureData>& capture,
                                 const std::string& capture_name) {
  const Detection detection = Detect(plugin, capture, capture_name);
  SettingsDetection detected;
  detected.notes = detection.survey.notes;
  for (const Candidate& candidate : detection.candidates) {
    detected.candidates.push_back({candidate.request, OptionWords(candidate.request),
                                   candidate.score, Label(candidate, detection.survey)});
  }
  detected.confident = detection.confident;
  detected.why = detection.why;
  detected.chip_traffic = detection.chip_traffic;
  detected.traffic = detection.traffic;
  detected.unsettled = detection.unsettled;
  return detected;
}

std::shared_ptr<CaptureData> FirstPart(const std::shared_ptr<CaptureData>& capture, U64 end) {
  if (end >= capture->GetEndSample()) return capture;
  auto part = std::make_shared<CaptureData>(capture->GetSampleRate(),
                                            std::min(capture->GetTriggerSample(), end - 1));
  for (U32 i = 0; i < capture->GetLineCount(); ++i) {
    part->AddLine(capture->GetLineName(i), capture->GetInitialLevel(i));
  }
  for (U32 i = 0; i < capture->GetLineCount(); ++i) {
    const U64 count = capture->GetEdgeCount(i);
    for (U64 k = 0; k < count; ++k) {
      const U64 edge = capture->GetEdge(i, k);
      if (edge >= end) break;
      part->AddEdge(i, edge);
    }
  }
  part->Finish(end);
  return part;
}

std::string JoinedWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}
