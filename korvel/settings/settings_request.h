// What a command asks of the plug-in's settings: the lines and the word framing, each left open
// or given in the words the command line takes, and a settings string to start from.
#pragma once

#include <optional>
#include <string>

// A field left empty keeps what the settings string, the plug-in's defaults or the capture's
// line names give. The command line fills one from its options; detection from the capture.
struct SettingsRequest {
  // Lines: a line's name in the capture, its index, or "none".
  std::optional<std::string> clock, mosi, miso, enable;
  // Word framing, matched against the entries that the plug-in's lists offer: the bit order
  // (msb, lsb), the bits per word, the clock's polarity and phase (0, 1) and the enable line's
  // active level (low, high).
  std::optional<std::string> bit_order, bits, cpol, cpha, enable_active;
  // A settings string to start from, given inline or in a file (at most one of them).
  std::optional<std::string> settings_string, settings_file;

  bool LinesGiven() const { return clock || mosi || miso || enable; }

  // This request's own choices, and `detected`'s for what it leaves open. Lines come from one
  // side only: a line this request gives replaces all of `detected`'s lines.
  SettingsRequest CombinedWith(const SettingsRequest& detected) const {
    SettingsRequest combined = *this;
    if (!LinesGiven()) {
      combined.clock = detected.clock;
      combined.mosi = detected.mosi;
      combined.miso = detected.miso;
      combined.enable = detected.enable;
    }
    for (std::optional<std::string> SettingsRequest::*framing :
         {&SettingsRequest::bit_order, &SettingsRequest::bits, &SettingsRequest::cpol,
          &SettingsRequest::cpha, &SettingsRequest::enable_active}) {
      if (!(combined.*framing)) combined.*framing = detected.*framing;
    }
    return combined;
  }
};
