// The bubble text over the MOSI and MISO traces and the frame table's text: the bubbles explain
// each word in TRF7970A terms through a cached decoder, the table shows the raw words.
#include <string>

#include "results/korvel_analyzer_results.h"
#include "sdk/frame.h"
#include "sdk/helpers.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"

namespace {

// The host's number texts fit in this many bytes, terminator included.
constexpr U32 NUMBER_TEXT_SIZE = 128;

constexpr const char* ERROR_SHORT_TEXT = "Error";
constexpr const char* ERROR_MEDIUM_TEXT = "Settings mismatch";
constexpr const char* ERROR_LONG_TEXT =
    "The initial (idle) state of the CLK line does not match the settings.";
constexpr const char* NOT_SUPPORTED_TEXT = "not supported";

}  // namespace

void KorvelAnalyzerResults::GenerateBubbleText(U64 frame_index, Channel& channel,
                                               DisplayBase display_base) {
  ClearResultStrings();
  const Frame frame = GetFrame(frame_index);

  // An error frame's texts do not depend on its neighbours, so the cache is left where it is: a
  // capture made with the wrong clock polarity holds nothing else, and repositioning for each of
  // its frames would search the whole capture every time.
  if ((frame.flags & SETTINGS_MISMATCH_FLAG) != 0) {
    AddResultString(ERROR_SHORT_TEXT);
    AddResultString(ERROR_MEDIUM_TEXT);
    AddResultString(ERROR_LONG_TEXT);
    return;
  }

  TransactionDecoder& decoder = bubble_decoder;
  if (frame_index < decoder.GetStatus().transaction_first_frame ||
      frame_index > decoder.GetStatus().transaction_last_frame ||
      decoder.GetStatus().current_frame > frame_index) {
    decoder.StartTransaction(this, frame_index);
  }

  // Step until an address or command frame of this transaction has been decoded and the decoder
  // has reached the frame. Should the decoder leave the transaction or run out of frames first,
  // it can never get there: stop instead of asking again for ever.
  while (decoder.GetStatus().last_result == TransactionDecoder::DECODE_NONE ||
         decoder.GetStatus().operation_frame_count == 0 ||
         decoder.GetStatus().current_frame < frame_index) {
    const TransactionDecoder::DecodeResult result = decoder.DecodeNextFrame(this);
    if (result == TransactionDecoder::DECODE_END_OF_CAPTURE ||
        result == TransactionDecoder::DECODE_TRANSACTION_END) {
      break;
    }
  }

  const bool on_mosi = channel == settings->mosi_line;
  char number[NUMBER_TEXT_SIZE];
  AnalyzerHelpers::GetNumberString(on_mosi ? frame.first_data : frame.second_data, display_base,
                                   settings->bits_per_transfer, number, NUMBER_TEXT_SIZE);
  AddResultString(number);
  const std::string meaning = on_mosi ? decoder.GetMosiText() : decoder.GetMisoText();
  AddResultString(meaning.c_str());
}

void KorvelAnalyzerResults::GenerateFrameTabularText(U64 frame_index, DisplayBase display_base) {
  const Frame frame = GetFrame(frame_index);
  ClearResultStrings();

  const bool has_mosi = settings->mosi_line != NO_CHANNEL;
  const bool has_miso = settings->miso_line != NO_CHANNEL;
  char mosi_number[NUMBER_TEXT_SIZE] = "";
  char miso_number[NUMBER_TEXT_SIZE] = "";
  if (has_mosi) {
    AnalyzerHelpers::GetNumberString(frame.first_data, display_base, settings->bits_per_transfer,
                                     mosi_number, NUMBER_TEXT_SIZE);
  }
  if (has_miso) {
    AnalyzerHelpers::GetNumberString(frame.second_data, display_base, settings->bits_per_transfer,
                                     miso_number, NUMBER_TEXT_SIZE);
  }

  std::string text;
  if (has_mosi && has_miso) {
    text = std::string("MOSI: ") + mosi_number + ";  MISO: " + miso_number;
  } else if (has_mosi) {
    text = std::string("MOSI: ") + mosi_number;
  } else {
    text = std::string("MISO: ") + miso_number;
  }
  AddResultString(text.c_str());
}

void KorvelAnalyzerResults::GeneratePacketTabularText(U64, DisplayBase) { AddNotSupportedText(); }

void KorvelAnalyzerResults::GenerateTransactionTabularText(U64, DisplayBase) {
  AddNotSupportedText();
}

void KorvelAnalyzerResults::AddNotSupportedText() {
  ClearResultStrings();
  AddResultString(NOT_SUPPORTED_TEXT);
}
