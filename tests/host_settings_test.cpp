// Tests of the host SDK's settings side: controls and declarations, the archive encoding, bit
// building and extraction, the helpers (number and time texts, export files, channel checks,
// assertion reports, simulation timing) and the simulated lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/control.h"
#include "sdk/archive.h"
#include "sdk/bits.h"
#include "sdk/helpers.h"
#include "sdk/setting_interfaces.h"
#include "sdk/settings.h"
#include "sdk/simulation.h"
#include "sdk/types.h"
#include "support/paths.h"

namespace {

// The longest text expected in this file is a 64-bit word in binary: "0b" and 64 digits, 66
// characters, or 67 with the terminator. The table-driven tests therefore never run into
// truncation, which has a test of its own with a smaller buffer.
constexpr U32 TEXT_BUFFER_LENGTH = 128;
constexpr U32 U32_MAX = std::numeric_limits<U32>::max();
constexpr U64 U64_MAX = std::numeric_limits<U64>::max();
constexpr S32 S32_MIN = std::numeric_limits<S32>::min();
constexpr S32 S32_MAX = std::numeric_limits<S32>::max();

// The expected error wording comes from the same platform that runs the tests, so no message is
// hard-coded. A caller passes an errno value such as ENOSPC.
std::string OsErrorText(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A file
// that cannot be opened yields an empty string rather than an error, and the comparison in the
// calling test then fails.
std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Settings and controls

// The smallest settings an analyzer could declare: the host side is what is under test.
class PlainSettings : public AnalyzerSettings {
 public:
  bool SetSettingsFromInterfaces() override { return true; }
  void LoadSettings(const char*) override {}
  const char* SaveSettings() override { return SetReturnString(""); }
};

TEST(AnalyzerSettingsTest, KeepsDeclarationsInOrderAndChannelsByReference) {
  PlainSettings settings;
  // The test keeps ownership of both interfaces: the settings receive plain pointers, and the test
  // deletes them while `settings` still exists. The settings must therefore neither delete them
  // nor touch them in their destructor.
  auto* picker = new AnalyzerSettingInterfaceChannel();
  auto* list = new AnalyzerSettingInterfaceNumberList();
  settings.AddInterface(picker);
  settings.AddInterface(list);
  ASSERT_EQ(settings.GetInterfaces().size(), 2u);
  EXPECT_EQ(settings.GetInterfaces()[0], picker);
  EXPECT_EQ(settings.GetInterfaces()[1], list);

  Channel clock_line = NO_CHANNEL;
  Channel data_line(1, 2);
  settings.AddChannel(clock_line, "CLOCK", false);
  settings.AddChannel(data_line, "DATA", true);
  clock_line = Channel(1, 5);  // the host reads the field, so it sees later changes
  ASSERT_EQ(settings.GetChannels().size(), 2u);
  EXPECT_EQ(*settings.GetChannels()[0].channel, Channel(1, 5));
  EXPECT_EQ(settings.GetChannels()[0].label, "CLOCK");
  EXPECT_FALSE(settings.GetChannels()[0].is_used);
  // Comparing addresses, not values, shows that the declaration points at the caller's variable.
  // That variable has to live as long as the declaration is read.
  EXPECT_EQ(settings.GetChannels()[1].channel, &data_line);
  EXPECT_TRUE(settings.GetChannels()[1].is_used);
  settings.ClearChannels();
  EXPECT_TRUE(settings.GetChannels().empty());

  delete list;
  delete picker;
}

TEST(AnalyzerSettingsTest, AttachesExportExtensionsAndRolesToTheirOption) {
  PlainSettings settings;
  settings.AddExportOption(0, "Export as text/csv file");
  settings.AddExportOption(7, "Other");
  // The extensions arrive in a different order than their options: first one for option 7, then
  // two for option 0. They have to be matched by id, since attaching to the option added last
  // would give all three to option 7.
  settings.AddExportExtension(7, "binary", "bin");
  settings.AddExportExtension(0, "text", "txt");
  settings.AddExportExtension(0, "csv", "csv");
  std::string role = "listing";
  settings.SetExportRole(0, role.c_str());
  // Assigning a longer text may reallocate the string, so a stored pointer from `c_str()` could be
  // left dangling. The role has to be copied during the call for the check below to hold.
  role = "changed after the call";

  const auto& options = settings.GetExportOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].role, "listing");
  EXPECT_EQ(options[1].role, "");
  EXPECT_EQ(options[0].id, 0u);
  EXPECT_EQ(options[0].text, "Export as text/csv file");
  // Within one option the extensions keep the order of the calls, "txt" before "csv", even though
  // an extension of another option was added first.
  ASSERT_EQ(options[0].extensions.size(), 2u);
  EXPECT_EQ(options[0].extensions[0].description, "text");
  EXPECT_EQ(options[0].extensions[0].extension, "txt");
  EXPECT_EQ(options[0].extensions[1].extension, "csv");
  ASSERT_EQ(options[1].extensions.size(), 1u);
  EXPECT_EQ(options[1].extensions[0].extension, "bin");
}

TEST(AnalyzerSettingsTest, CopiesErrorAndReturnTexts) {
  PlainSettings settings;
  EXPECT_STREQ(settings.GetErrorText(), "");
  char caller_text[] = "Please select different channels for each input.";
  settings.SetErrorText(caller_text);
  const std::string saved = "s14:KorvelAnalyzer u8";
  char caller_string[64];
  // The saved text has 21 characters, so with its terminator it fits the 64-byte buffer.
  std::strcpy(caller_string, saved.c_str());
  const char* returned = settings.SetReturnString(caller_string);
  // Both caller buffers are overwritten after the calls, so a kept pointer would show x's instead
  // of the original text. The length of size minus one spares the last byte, so the buffers stay
  // terminated strings.
  std::memset(caller_text, 'x', sizeof(caller_text) - 1);
  std::memset(caller_string, 'x', sizeof(caller_string) - 1);
  EXPECT_STREQ(settings.GetErrorText(), "Please select different channels for each input.");
  EXPECT_EQ(std::string(returned), saved);
  // Equal content is not enough: the returned pointer must lead to storage of the settings,
  // because a caller may reuse or release its own buffer.
  EXPECT_NE(returned, caller_string);
}

TEST(SettingInterfaceTest, ChannelPickerStartsWithoutChannelAndKeepsSelection) {
  AnalyzerSettingInterfaceChannel* picker = new AnalyzerSettingInterfaceChannel();
  EXPECT_EQ(picker->GetType(), AnalyzerSettingInterface::INTERFACE_CHANNEL);
  EXPECT_EQ(picker->GetChannel(), NO_CHANNEL);
  // These three checks spell out the value of NO_CHANNEL: a device id with all 64 bits set, an
  // index with all 32 bits set, and the digital type. Code that compares against the constant
  // depends on all three fields.
  EXPECT_EQ(picker->GetChannel().device_id, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(picker->GetChannel().channel_index, 0xFFFFFFFFu);
  EXPECT_EQ(picker->GetChannel().data_type, DIGITAL_CHANNEL);
  EXPECT_FALSE(picker->GetSelectionOfNoneIsAllowed());

  picker->SetChannel(Channel(3, 4));
  picker->SetSelectionOfNoneIsAllowed(true);
  EXPECT_EQ(picker->GetChannel(), Channel(3, 4));
  EXPECT_TRUE(picker->GetSelectionOfNoneIsAllowed());

  char title[] = "MOSI";
  char tooltip[] = "Master Out, Slave In";
  picker->SetTitleAndTooltip(title, tooltip);
  // Changing the first letter of both buffers after the call reveals whether the picker copied the
  // texts or kept the pointers.
  title[0] = tooltip[0] = 'x';
  EXPECT_STREQ(picker->GetTitle(), "MOSI");
  EXPECT_STREQ(picker->GetTooltip(), "Master Out, Slave In");

  AnalyzerSettingInterface* as_base = picker;
  delete as_base;  // the class's own operator delete, through the virtual destructor
}

TEST(SettingInterfaceTest, NumberListSelectsByValue) {
  auto* list = new AnalyzerSettingInterfaceNumberList();
  EXPECT_EQ(list->GetType(), AnalyzerSettingInterface::INTERFACE_NUMBER_LIST);
  EXPECT_EQ(list->GetNumber(), 0.0);
  EXPECT_EQ(list->GetSelectedIndex(), AnalyzerSettingInterfaceNumberList::NO_SELECTION);
  list->SetNumber(1.0);  // nothing to select yet
  EXPECT_EQ(list->GetSelectedIndex(), AnalyzerSettingInterfaceNumberList::NO_SELECTION);

  // Entries run from 1 to 64, so the index of an entry is its value minus one: selecting 12.0
  // below must give index 11. The difference tells a selection by value from one by index.
  for (int value = 1; value <= 64; ++value) {
    std::string label = std::to_string(value) + " Bits per Transfer";
    list->AddNumber(value, label.c_str(), "");
    label.assign(label.size(), 'x');  // the list keeps its own copy
  }
  EXPECT_EQ(list->GetNumber(), 1.0) << "the first entry until one is selected";
  EXPECT_EQ(list->GetSelectedIndex(), 0u);

  list->SetNumber(12.0);
  EXPECT_EQ(list->GetNumber(), 12.0);
  EXPECT_EQ(list->GetSelectedIndex(), 11u);
  list->SetNumber(65.0);
  EXPECT_EQ(list->GetNumber(), 12.0) << "a value no entry has keeps the selection";
  // NaN compares unequal to everything, itself included, so it can match no entry and the
  // selection stays at 12.
  list->SetNumber(std::nan(""));
  EXPECT_EQ(list->GetNumber(), 12.0);

  ASSERT_EQ(list->GetEntries().size(), 64u);
  EXPECT_EQ(list->GetEntries()[0].label, "1 Bits per Transfer");
  EXPECT_EQ(list->GetEntries()[63].label, "64 Bits per Transfer");
  EXPECT_EQ(list->GetEntries()[63].tooltip, "");

  // Clearing must drop the selection together with the entries. Otherwise index 11 would go on
  // pointing into an empty list; instead the list is back to the state it had before the first
  // entry.
  list->ClearNumbers();
  EXPECT_EQ(list->GetNumber(), 0.0);
  EXPECT_EQ(list->GetSelectedIndex(), AnalyzerSettingInterfaceNumberList::NO_SELECTION);
  delete list;
}

// ---------------------------------------------------------------------------------------------
// Archive

struct AwkwardText {
  const char* name;
  std::string text;
};

// None of these texts contains a zero byte, because they pass through C strings and would end
// there. The non-ASCII literal is split in two since an "e" directly after \x9F would be read as a
// further digit of the hex escape.
const AwkwardText AWKWARD_TEXTS[] = {
    {"empty", ""},
    {"one blank", " "},
    {"blanks around", "  Korvel Analyzer  "},
    {"quotes", "\"quoted\" and 'single'"},
    {"line breaks", "first\nsecond\r\nthird\n"},
    {"backslashes", "C:\\path\\ \\n \\\\"},
    {"control bytes", "\x01\x02\t\x1F\x7F"},
    {"non-ASCII",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC \xFF\xFE\x80"},
    {"looks like the encoding", "s5:hello u7 i-1 c1,2,1"},
    {"digits and colon", "12:34"},
    {"very long", std::string(200000, 'k') + "\n" + std::string(1000, ' ')},
};

TEST(SimpleArchiveTest, RoundTripsAwkwardTexts) {
  for (const AwkwardText& c : AWKWARD_TEXTS) {
    SCOPED_TRACE(c.name);
    SimpleArchive writer;
    writer << c.text.c_str();
    // The number after the text checks that the reader stops exactly at the end of the text. For
    // the entry that looks like the encoding, a reader that scanned for separators instead of
    // trusting the length would find the 7 inside the text rather than 42.
    writer << U32{42};
    const std::string encoded = writer.GetString();

    SimpleArchive reader;
    reader.SetString(encoded.c_str());
    const char* text = nullptr;
    U32 after = 0;
    EXPECT_TRUE(reader >> text);
    EXPECT_TRUE(reader >> after);
    // Constructing a std::string from a null pointer is undefined, so a failed extraction is
    // turned into a visible marker and the test can go on to the next text.
    EXPECT_EQ(text != nullptr ? std::string(text) : "<null>", c.text);
    EXPECT_EQ(after, 42u);
  }
}

TEST(SimpleArchiveTest, RoundTripsEveryValueKindInOrder) {
  const Channel channels[] = {NO_CHANNEL, Channel(0, 0, ANALOG_CHANNEL), Channel(U64_MAX - 1, 7),
                              Channel(0x123456789ABCull, U32_MAX, DIGITAL_CHANNEL)};
  const U32 unsigned_values[] = {0, 1, 8, 64, U32_MAX};
  // The list holds no negative number, because the values are read back through the unsigned
  // operator. The test after this one covers negative values, where that read has to fail.
  const S32 signed_values[] = {0, 1, S32_MAX};

  SimpleArchive writer;
  writer << "KorvelAnalyzer";
  for (Channel channel : channels) writer << channel;
  for (U32 value : unsigned_values) writer << value;
  for (S32 value : signed_values) writer << value;
  writer << "";
  const std::string encoded = writer.GetString();

  SimpleArchive reader;
  reader.SetString(encoded.c_str());
  const char* tag = nullptr;
  ASSERT_TRUE(reader >> tag);
  EXPECT_STREQ(tag, "KorvelAnalyzer");
  for (const Channel& expected : channels) {
    // The target starts with a value that none of the expected channels has, so an extraction that
    // reports success without storing anything is noticed. The number 12345 does the same in the
    // loops below.
    Channel channel(5, 5);
    EXPECT_TRUE(reader >> channel);
    EXPECT_EQ(channel, expected);
  }
  for (U32 expected : unsigned_values) {
    U32 value = 12345;
    EXPECT_TRUE(reader >> value);
    EXPECT_EQ(value, expected);
  }
  for (S32 expected : signed_values) {  // written signed, read unsigned: the same number
    U32 value = 12345;
    EXPECT_TRUE(reader >> value);
    EXPECT_EQ(value, static_cast<U32>(expected));
  }
  const char* empty = nullptr;
  EXPECT_TRUE(reader >> empty);
  EXPECT_STREQ(empty, "");
  // All values have been consumed at this point. One more extraction must return false and leave
  // the pointer alone, which is how a caller can keep a default for a field that an archive does
  // not have.
  const char* beyond = "unchanged";
  EXPECT_FALSE(reader >> beyond);
  EXPECT_STREQ(beyond, "unchanged");
}

// If the bits were simply reinterpreted, -1 would come back as 4294967295 and look like a valid
// setting. The extraction has to fail instead and keep the 77.
TEST(SimpleArchiveTest, NegativeSignedValueIsNotReadAsUnsigned) {
  for (S32 negative : {-1, S32_MIN}) {
    SCOPED_TRACE(negative);
    SimpleArchive writer;
    writer << negative;
    SimpleArchive reader;
    reader.SetString(writer.GetString());
    U32 value = 77;
    EXPECT_FALSE(reader >> value);
    EXPECT_EQ(value, 77u);
  }
}

TEST(SimpleArchiveTest, ExtractedTextsOutliveLaterExtractions) {
  SimpleArchive writer;
  for (int index = 0; index < 1000; ++index) writer << std::to_string(index).c_str();
  const std::string encoded = writer.GetString();

  SimpleArchive reader;
  reader.SetString(encoded.c_str());
  // The pointers are kept and compared only after all 1000 extractions and a second SetString.
  // Texts this short commonly sit inside the std::string object itself, so a reader that stored
  // its strings in a growing vector would move them and invalidate earlier pointers.
  std::vector<const char*> texts;
  for (int index = 0; index < 1000; ++index) {
    const char* text = nullptr;
    ASSERT_TRUE(reader >> text);
    texts.push_back(text);
  }
  // Loading a new archive into the same reader must not release the texts handed out from the
  // previous one.
  reader.SetString("s3:new");
  const char* replacement = nullptr;
  ASSERT_TRUE(reader >> replacement);
  for (int index = 0; index < 1000; ++index)
    EXPECT_EQ(std::string(texts[index]), std::to_string(index));
  EXPECT_STREQ(replacement, "new");
}

// Selects which overload of the extraction operator a table row exercises, since the target's type
// decides how the value is parsed.
enum class Extraction { TEXT, UNSIGNED, CHANNEL };

struct FailingExtraction {
  const char* name;
  // Holds just the bad value; the test itself appends a separator and a valid text. Lengths in the
  // table must therefore be judged with that tail in place.
  std::string archive;
  Extraction extraction;
};

// Each row must fail at its first value. The overflow rows sit just past a limit: 4294967296 is
// 2^32 and 18446744073709551616 is 2^64. For the length of all ones, the text begins at offset 22,
// and adding 2^64 - 1 in 64 bits wraps to 21, so a check of the form "offset + length <= size"
// would wrongly pass.
const FailingExtraction FAILING_EXTRACTIONS[] = {
    // End of the string.
    {"empty archive, text", "", Extraction::TEXT},
    {"empty archive, unsigned", "", Extraction::UNSIGNED},
    {"empty archive, channel", "", Extraction::CHANNEL},
    // Wrong type.
    {"text read as unsigned", "s3:abc", Extraction::UNSIGNED},
    {"unsigned read as text", "u5", Extraction::TEXT},
    {"unsigned read as channel", "u5", Extraction::CHANNEL},
    {"channel read as unsigned", "c1,2,1", Extraction::UNSIGNED},
    {"signed read as text", "i1", Extraction::TEXT},
    {"negative read as unsigned", "i-1", Extraction::UNSIGNED},
    {"upper-case type letter", "U5", Extraction::UNSIGNED},
    // Malformed text.
    {"type letter alone", "u", Extraction::UNSIGNED},
    {"trailing junk after number", "u12x", Extraction::UNSIGNED},
    {"unsigned with minus", "u-1", Extraction::UNSIGNED},
    {"unsigned with plus", "u+1", Extraction::UNSIGNED},
    {"blank inside value", "u 5", Extraction::UNSIGNED},
    {"leading blank", " u5", Extraction::UNSIGNED},
    {"unsigned overflow", "u4294967296", Extraction::UNSIGNED},
    {"signed overflow", "i2147483648", Extraction::UNSIGNED},
    {"very long number", "u" + std::string(5000, '9'), Extraction::UNSIGNED},
    {"text without colon", "s3abc", Extraction::TEXT},
    {"text without length", "s:abc", Extraction::TEXT},
    {"text with letter length", "sx:abc", Extraction::TEXT},
    {"text longer than its length", "s3:abcd", Extraction::TEXT},
    {"channel missing field", "c1,2", Extraction::CHANNEL},
    {"channel empty field", "c1,,1", Extraction::CHANNEL},
    {"channel negative device", "c-1,2,1", Extraction::CHANNEL},
    {"channel unknown data type", "c1,2,2", Extraction::CHANNEL},
    {"channel index overflow", "c1,4294967296,1", Extraction::CHANNEL},
    {"channel device overflow", "c18446744073709551616,0,1", Extraction::CHANNEL},
    // Lying length.
    {"length beyond the end", "s10:abc", Extraction::TEXT},
    {"length of all ones", "s18446744073709551615:abc", Extraction::TEXT},
    {"length beyond 64 bits", "s99999999999999999999999:x", Extraction::TEXT},
    {"length one short of the end", "s4:abc", Extraction::TEXT},
    // Garbage bytes.
    {"garbage as text", "\x01\xFF\x80garbage", Extraction::TEXT},
    {"garbage as unsigned", "\xC3\xBC\x7F", Extraction::UNSIGNED},
    {"garbage as channel", "c\xFF,\x01", Extraction::CHANNEL},
};

// With the tail appended, "s10:abc" becomes "s10:abc s4:next". Eleven characters follow the first
// colon, so a length of 10 does fit, but the value would end before the final "t" and not at a
// separator. Likewise "s4:abc" would take the blank and end before an "s". Both must be refused
// for that reason.
TEST(SimpleArchiveTest, FailedExtractionLeavesTargetAndPositionUnchanged) {
  for (const FailingExtraction& c : FAILING_EXTRACTIONS) {
    SCOPED_TRACE(c.name);
    // A valid text after the bad value: it is read next only if the failure did not move on.
    const std::string archive = c.archive.empty() ? "" : c.archive + " s4:next";
    SimpleArchive reader;
    reader.SetString(archive.c_str());
    // Starts as true so that a branch which failed to store its result would make the check after
    // the switch fail.
    bool extracted = true;
    switch (c.extraction) {
      case Extraction::TEXT: {
        const char* text = "sentinel";
        extracted = reader >> text;
        EXPECT_STREQ(text, "sentinel");
        break;
      }
      case Extraction::UNSIGNED: {
        U32 value = 0xDEADBEEF;
        extracted = reader >> value;
        EXPECT_EQ(value, 0xDEADBEEFu);
        break;
      }
      case Extraction::CHANNEL: {
        // The sentinel differs from the values in the table in all of its fields, so a channel
        // that was filled in partly before the failure shows up, for example from "c1,2" with its
        // missing third field.
        Channel channel(11, 22, ANALOG_CHANNEL);
        extracted = reader >> channel;
        EXPECT_EQ(channel, Channel(11, 22, ANALOG_CHANNEL));
        break;
      }
    }
    EXPECT_FALSE(extracted);
    // The empty archives get no tail, so there is no following value to look for.
    if (c.archive.empty()) continue;
    const char* next = "sentinel";
    // The second read may succeed, as long as it does not return the tail. After "s3:abc" was
    // refused as a number, reading a text gives "abc", which proves the position stayed at the
    // failed value.
    EXPECT_FALSE((reader >> next) && std::string(next) == "next")
        << "the read position moved past the value that failed";
  }
}

TEST(SimpleArchiveTest, SurvivesArbitraryBytes) {
  // Byte strings built from the encoding's own characters and random bytes; under the
  // sanitizers any out-of-bounds read or huge allocation fails the test.
  const std::string alphabet = "siuc0123456789:, -\n\xFF";
  // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so a failing
  // round can be reproduced on another platform.
  std::mt19937 random(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 40, ' ');
    for (char& byte : bytes) {
      const U32 pick = random();
      byte = (pick & 1) != 0 ? alphabet[pick % alphabet.size()] : static_cast<char>(pick >> 8);
      // SetString takes a C string, so a zero byte would cut the input short. Replacing it keeps
      // the input at its drawn length.
      if (byte == '\0') byte = 's';
    }
    SimpleArchive reader;
    reader.SetString(bytes.c_str());
    // An input has at most 39 bytes, and a value takes at least two characters plus a separator,
    // so 50 steps are more than enough. The bound keeps the test finite if a successful extraction
    // ever failed to advance.
    for (int step = 0; step < 50; ++step) {
      const char* text = nullptr;
      U32 value = 0;
      Channel channel;
      // The three kinds are tried in turn on the same value. This relies on a failed extraction
      // leaving the position where it was; the round ends when no kind fits.
      const bool any = (reader >> text) || (reader >> value) || (reader >> channel);
      if (!any) break;
      if (text != nullptr) {
        // An extracted text cannot be longer than the input it came from, so a larger length means
        // that the stored length was believed without a check.
        EXPECT_LE(std::strlen(text), bytes.size());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bits

TEST(BitsTest, ExtractorAndBuilderRoundTripEveryWordLength) {
  const U64 patterns[] = {0, 1, 0xA5A5A5A5A5A5A5A5ull, 0x8000000000000000ull, U64_MAX};
  for (AnalyzerEnums::ShiftOrder order : {AnalyzerEnums::MSB_FIRST, AnalyzerEnums::LSB_FIRST}) {
    for (U32 num_bits = 1; num_bits <= 64; ++num_bits) {
      // Shifting a 64-bit value by 64 is undefined, so the full width needs its own branch. For 12
      // bits the shift gives 0x1000 and the mask is 0xFFF.
      const U64 low_mask = num_bits == 64 ? U64_MAX : (U64{1} << num_bits) - 1;
      for (U64 pattern : patterns) {
        SCOPED_TRACE(::testing::Message() << "order " << order << ", " << num_bits
                                          << " bits, pattern 0x" << std::hex << pattern);
        BitExtractor extractor(pattern, order, num_bits);
        U64 word = 0;
        DataBuilder builder;
        builder.Reset(&word, order, num_bits);
        // Both sides use the same shift order, so the bits must meet again in their old places
        // whichever end comes first. This alone would not notice an order reversed in both
        // classes; the test with fixed expected words does.
        for (U32 bit = 0; bit < num_bits; ++bit) builder.AddBit(extractor.GetNextBit());
        // Pattern bits above the word length must not leak into the result: 0xA5A5A5A5A5A5A5A5
        // with four bits gives 0x5.
        EXPECT_EQ(word, pattern & low_mask);
      }
    }
  }
}

struct BitOrderCase {
  const char* name;
  AnalyzerEnums::ShiftOrder order;
  U32 num_bits;
  // The word after one high bit followed by low ones, which is the place value of the first bit.
  U64 expected_after_first_bit_high;
};

// With the most significant bit first, the first bit lands at place num_bits - 1, so 12 bits give
// 1 << 11, or 0x800. With the least significant bit first it lands at place 0 for any length.
// Lengths above 64 behave as 64, and a length of 0 stores nothing.
const BitOrderCase BIT_ORDER_CASES[] = {
    {"msb first, 8 bits", AnalyzerEnums::MSB_FIRST, 8, 0x80},
    {"lsb first, 8 bits", AnalyzerEnums::LSB_FIRST, 8, 0x01},
    {"msb first, 1 bit", AnalyzerEnums::MSB_FIRST, 1, 0x01},
    {"msb first, 12 bits", AnalyzerEnums::MSB_FIRST, 12, 0x800},
    {"msb first, 64 bits", AnalyzerEnums::MSB_FIRST, 64, 0x8000000000000000ull},
    {"lsb first, 64 bits", AnalyzerEnums::LSB_FIRST, 64, 0x01},
    {"more than 64 counts as 64", AnalyzerEnums::MSB_FIRST, 200, 0x8000000000000000ull},
    {"no bits takes none", AnalyzerEnums::MSB_FIRST, 0, 0},
};

TEST(BitsTest, FirstBitLandsWhereTheShiftOrderSays) {
  for (const BitOrderCase& c : BIT_ORDER_CASES) {
    SCOPED_TRACE(c.name);
    U64 word = 0;
    DataBuilder builder;
    builder.Reset(&word, c.order, c.num_bits);
    builder.AddBit(BIT_HIGH);
    // The loop runs to 100 so that it passes the end of the longest word, 64 bits. A surplus low
    // bit must neither shift nor clear what has been stored.
    for (int bit = 1; bit < 100; ++bit) builder.AddBit(BIT_LOW);  // extra bits are dropped
    EXPECT_EQ(word, c.expected_after_first_bit_high);

    // The expected word is fed back to the extractor, which must deliver the high bit first again.
    // This ties both classes to the same fixed bit position.
    BitExtractor extractor(c.expected_after_first_bit_high, c.order, c.num_bits);
    EXPECT_EQ(extractor.GetNextBit(), c.num_bits == 0 ? BIT_LOW : BIT_HIGH);
  }
}

TEST(BitsTest, ExtractorYieldsLowAfterItsBits) {
  // All bits of the word are set, so an extractor that ran on past its three bits would return
  // high. The low results after them can only come from the limit.
  BitExtractor extractor(U64_MAX, AnalyzerEnums::LSB_FIRST, 3);
  for (int bit = 0; bit < 3; ++bit) EXPECT_EQ(extractor.GetNextBit(), BIT_HIGH);
  for (int bit = 0; bit < 100; ++bit) EXPECT_EQ(extractor.GetNextBit(), BIT_LOW);
}

// ---------------------------------------------------------------------------------------------
// Number and time texts

struct NumberStringCase {
  const char* name;
  U64 number;
  DisplayBase base;
  U32 num_bits;
  // A std::string rather than a C string because the 64-digit binary row is put together by
  // concatenation.
  std::string expected;
};

// The number of hex digits is the word length divided by four, rounded up, so 9 bits take three
// digits. Zero bits still give one digit, and lengths above 64 are padded as 64. The length is a
// minimum: 0x1FF in 8 bits keeps its third digit. In ASCII, 0x141 must not be shown as "A" just
// because its low byte is 0x41.
const NumberStringCase NUMBER_STRING_CASES[] = {
    // Hexadecimal: padded to whole digits of the word length.
    {"hex byte", 0x0A, DISPLAY_HEXADECIMAL, 8, "0x0A"},
    {"hex upper case", 0xBEEF, DISPLAY_HEXADECIMAL, 16, "0xBEEF"},
    {"hex 12 bits", 0x5, DISPLAY_HEXADECIMAL, 12, "0x005"},
    {"hex 1 bit", 1, DISPLAY_HEXADECIMAL, 1, "0x1"},
    {"hex 9 bits", 0x1FF, DISPLAY_HEXADECIMAL, 9, "0x1FF"},
    {"hex 64 bits zero", 0, DISPLAY_HEXADECIMAL, 64, "0x0000000000000000"},
    {"hex 64 bits all ones", U64_MAX, DISPLAY_HEXADECIMAL, 64, "0xFFFFFFFFFFFFFFFF"},
    {"hex bits above the length shown", 0x1FF, DISPLAY_HEXADECIMAL, 8, "0x1FF"},
    {"hex no bits", 0, DISPLAY_HEXADECIMAL, 0, "0x0"},
    {"hex more than 64 bits", 1, DISPLAY_HEXADECIMAL, 1000, "0x0000000000000001"},
    // Decimal: plain.
    {"decimal zero", 0, DISPLAY_DECIMAL, 8, "0"},
    {"decimal byte", 255, DISPLAY_DECIMAL, 8, "255"},
    {"decimal no padding", 7, DISPLAY_DECIMAL, 64, "7"},
    {"decimal 64 bits", U64_MAX, DISPLAY_DECIMAL, 64, "18446744073709551615"},
    // Binary: every bit of the word.
    {"binary nibble", 5, DISPLAY_BINARY, 4, "0b0101"},
    {"binary 1 bit", 0, DISPLAY_BINARY, 1, "0b0"},
    {"binary byte", 0x81, DISPLAY_BINARY, 8, "0b10000001"},
    {"binary 64 bits", 1, DISPLAY_BINARY, 64, "0b" + std::string(63, '0') + "1"},
    {"binary no bits", 0, DISPLAY_BINARY, 0, "0b0"},
    // ASCII: a visible character as itself, anything else as hexadecimal.
    {"ascii letter", 'A', DISPLAY_ASCII, 8, "A"},
    {"ascii tilde", '~', DISPLAY_ASCII, 8, "~"},
    {"ascii exclamation", '!', DISPLAY_ASCII, 8, "!"},
    {"ascii blank", ' ', DISPLAY_ASCII, 8, "0x20"},
    {"ascii line feed", '\n', DISPLAY_ASCII, 8, "0x0A"},
    {"ascii delete", 0x7F, DISPLAY_ASCII, 8, "0x7F"},
    {"ascii above a byte", 0x141, DISPLAY_ASCII, 16, "0x0141"},
    {"ascii-hex letter", 'A', DISPLAY_ASCII_HEX, 8, "A (0x41)"},
    {"ascii-hex nul", 0, DISPLAY_ASCII_HEX, 8, "0x00"},
};

TEST(NumberStringTest, SpellsEveryBase) {
  for (const NumberStringCase& c : NUMBER_STRING_CASES) {
    SCOPED_TRACE(c.name);
    char text[TEXT_BUFFER_LENGTH];
    AnalyzerHelpers::GetNumberString(c.number, c.base, c.num_bits, text, sizeof(text));
    EXPECT_EQ(std::string(text), c.expected);
  }
}

TEST(NumberStringTest, CutsToTheBufferAndAlwaysTerminates) {
  char text[8];
  std::memset(text, '#', sizeof(text));
  // The length passed is 5 although the array has 8 bytes. It counts the terminator, so four
  // characters remain, and the mark at index 5 shows that nothing is written past the stated
  // length.
  AnalyzerHelpers::GetNumberString(U64_MAX, DISPLAY_HEXADECIMAL, 64, text, 5);
  EXPECT_STREQ(text, "0xFF");
  EXPECT_EQ(text[5], '#');

  AnalyzerHelpers::GetNumberString(12, DISPLAY_DECIMAL, 8, text, 1);
  EXPECT_STREQ(text, "");

  std::memset(text, '#', sizeof(text));
  // With a length of 0 there is no room even for the terminator, so the buffer must stay
  // untouched. It is refilled first because the calls above have written to it.
  AnalyzerHelpers::GetNumberString(12, DISPLAY_DECIMAL, 8, text, 0);
  EXPECT_EQ(text[0], '#');
  AnalyzerHelpers::GetTimeString(12, 0, 1000, text, 0);
  EXPECT_EQ(text[0], '#');
  // The full text would be "123.456"; a length of 4 leaves room for "123" and the terminator.
  AnalyzerHelpers::GetTimeString(123456, 0, 1000, text, 4);
  EXPECT_STREQ(text, "123");
}

struct TimeStringCase {
  const char* name;
  U64 sample;
  // May lie after the sample. Both numbers are unsigned, so the sign has to be found by comparing
  // them: 99 minus 100 would otherwise wrap to a huge time instead of giving a minus sign.
  U64 trigger_sample;
  // A rate of zero cannot be divided by; such rows expect a plain count of samples, signed like a
  // time.
  U32 sample_rate;
  const char* expected;
};

// The decimals are the fewest for which 10^digits reaches the rate: 8 for 24 MHz, 1 for 3 Hz, none
// for 1 Hz. Further digits are cut off, not rounded, so two thirds of a second reads "0.6". The
// rows beyond 2^53 need integer arithmetic, because a double cannot hold 2^53 + 1 and would lose
// the final 3.
const TimeStringCase TIME_STRING_CASES[] = {
    {"at the trigger", 0, 0, 24000000, "0.00000000"},
    {"50 us at 24 MHz", 1200, 0, 24000000, "0.00005000"},
    {"one sample at 24 MHz", 1, 0, 24000000, "0.00000004"},
    {"after a late trigger", 1500, 300, 24000000, "0.00005000"},
    {"one second before", 0, 24000000, 24000000, "-1.00000000"},
    {"one sample before", 99, 100, 24000000, "-0.00000004"},
    {"1 Hz has no decimals", 5, 2, 1, "3"},
    {"10 Hz one decimal", 15, 0, 10, "1.5"},
    {"1 MHz microseconds", 1, 0, 1000000, "0.000001"},
    {"3 Hz truncated", 2, 0, 3, "0.6"},
    {"beyond 2^40", (U64{1} << 40) + 1, 0, 1000000000, "1099.511627777"},
    {"beyond 2^53", (U64{1} << 53) + 1, 0, 1000000000, "9007199.254740993"},
    {"negative beyond 2^53", 0, (U64{1} << 53) + 1, 1000000000, "-9007199.254740993"},
    {"last sample at the largest rate", U64_MAX, 0, U32_MAX, "4294967297.0000000000"},
    {"last sample minus one", U64_MAX - 1, 0, U32_MAX, "4294967296.9999999997"},
    {"no rate", 5, 0, 0, "5 samples"},
    {"no rate, before the trigger", 0, 5, 0, "-5 samples"},
};

TEST(TimeStringTest, SecondsFromTheTrigger) {
  for (const TimeStringCase& c : TIME_STRING_CASES) {
    SCOPED_TRACE(c.name);
    char text[TEXT_BUFFER_LENGTH];
    AnalyzerHelpers::GetTimeString(c.sample, c.trigger_sample, c.sample_rate, text, sizeof(text));
    EXPECT_STREQ(text, c.expected);
  }
}

// One sample lasts at least one unit of the last decimal shown, so cutting off the rest still
// leaves neighbours apart. At 3 Hz a step is 0.33 s against a unit of 0.1 s. The base beyond 2^41
// checks that this still holds for long captures.
TEST(TimeStringTest, NeighbouringSamplesReadDifferently) {
  for (U32 rate : {3u, 7u, 1000u, 24000000u, 100000000u, 999999999u, U32_MAX}) {
    SCOPED_TRACE(rate);
    const U64 base = (U64{1} << 41) + 12345;
    char first[TEXT_BUFFER_LENGTH];
    char second[TEXT_BUFFER_LENGTH];
    for (U64 offset = 0; offset < 200; ++offset) {
      AnalyzerHelpers::GetTimeString(base + offset, 0, rate, first, sizeof(first));
      AnalyzerHelpers::GetTimeString(base + offset + 1, 0, rate, second, sizeof(second));
      ASSERT_STRNE(first, second) << "at offset " << offset;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Export files

class ExportFileTest : public ::testing::Test {
 protected:
  // Taking the error also clears it. Doing so before and after each test keeps a failure left over
  // from one test out of the next one's result.
  void SetUp() override { HostControl::TakeFileError(); }
  void TearDown() override { HostControl::TakeFileError(); }

  static std::string TestFilePath(const std::string& name) {
    return TestPaths::BinaryDir() + "/host_settings_test_" + name;
  }
  // The handle is passed on unchecked, so tests can also use this with the null handle of a file
  // that failed to open.
  static void Append(void* file, const std::string& bytes) {
    AnalyzerHelpers::AppendToFile(reinterpret_cast<const U8*>(bytes.data()),
                                  static_cast<U32>(bytes.size()), file);
  }
};

TEST_F(ExportFileTest, WritesReplacesAndAppends) {
  const std::string path = TestFilePath("export.txt");
  void* file = AnalyzerHelpers::StartFile(path.c_str(), false);
  ASSERT_NE(file, nullptr);
  Append(file, "first line\n");
  Append(file, std::string(300000, 'x'));
  AnalyzerHelpers::EndFile(file);
  // The content is read only after EndFile, since bytes may sit in a buffer until then.
  EXPECT_EQ(ReadFile(path), "first line\n" + std::string(300000, 'x'));

  // The second argument decides what happens to an existing file: false discards the 300011 bytes
  // written before, true keeps "replaced" and continues behind it.
  file = AnalyzerHelpers::StartFile(path.c_str(), false);
  Append(file, "replaced\n");
  AnalyzerHelpers::EndFile(file);
  file = AnalyzerHelpers::StartFile(path.c_str(), true);
  Append(file, "appended\n");
  AnalyzerHelpers::EndFile(file);
  EXPECT_EQ(ReadFile(path), "replaced\nappended\n");
  EXPECT_EQ(HostControl::TakeFileError(), "");
  std::remove(path.c_str());
}

TEST_F(ExportFileTest, FullDiskIsReportedAtTheFlush) {
  // This device can be opened like an ordinary file, but writes to it fail with ENOSPC. The short
  // line fits the output buffer, so the failure cannot show before the buffer is flushed in
  // EndFile.
  void* file = AnalyzerHelpers::StartFile("/dev/full", false);
  ASSERT_NE(file, nullptr);
  Append(file, "a short line that sits in the buffer\n");
  EXPECT_EQ(HostControl::TakeFileError(), "") << "nothing has reached the device yet";
  AnalyzerHelpers::EndFile(file);
  const std::string error = HostControl::TakeFileError();
  // The report has to name both the file and the system's reason, so that a user can act on it.
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
  EXPECT_NE(error.find(OsErrorText(ENOSPC)), std::string::npos) << error;
  EXPECT_EQ(HostControl::TakeFileError(), "") << "taking the error clears it";
}

TEST_F(ExportFileTest, FullDiskIsReportedAtTheWriteThatOverflowsTheBuffer) {
  void* file = AnalyzerHelpers::StartFile("/dev/full", false);
  ASSERT_NE(file, nullptr);
  // One mebibyte is meant to exceed the output buffer, so the device is reached during this call
  // and the error is there before the file is closed.
  Append(file, std::string(1 << 20, 'x'));
  const std::string error = HostControl::TakeFileError();
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
  EXPECT_NE(error.find(OsErrorText(ENOSPC)), std::string::npos) << error;
  // The handle stays usable after a failure: a further append and the close must work without
  // crashing and without adding a second report for the same file.
  Append(file, "more");
  AnalyzerHelpers::EndFile(file);
  EXPECT_EQ(HostControl::TakeFileError(), "") << "one failure is reported once";
}

struct UnopenableFile {
  const char* name;
  std::string path;
  // The errno value whose text must appear in the report.
  int error_number;
};

// What the C runtime answers when a directory is opened for writing: Windows' refuses it as
// access denied.
#if defined(_WIN32)
constexpr int DIRECTORY_OPEN_ERROR = EACCES;
#else
constexpr int DIRECTORY_OPEN_ERROR = EISDIR;
#endif

TEST_F(ExportFileTest, FileThatCannotBeOpenedIsReported) {
  const UnopenableFile cases[] = {
      {"missing directory", TestPaths::BinaryDir() + "/no-such-directory/export.txt", ENOENT},
      {"a directory", TestPaths::BinaryDir(), DIRECTORY_OPEN_ERROR},
  };
  for (const UnopenableFile& c : cases) {
    SCOPED_TRACE(c.name);
    void* file = AnalyzerHelpers::StartFile(c.path.c_str(), false);
    // StartFile signals the failure through the null handle, while the reason is available only
    // through TakeFileError. The calls below must leave that pending report intact.
    EXPECT_EQ(file, nullptr);
    Append(file, "ignored");  // a null handle is tolerated
    AnalyzerHelpers::EndFile(file);
    const std::string error = HostControl::TakeFileError();
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(OsErrorText(c.error_number)), std::string::npos) << error;
  }
}

TEST_F(ExportFileTest, KeepsTheFirstErrorOfEachThread) {
  const std::string first = TestPaths::BinaryDir() + "/no-such-directory/first.txt";
  const std::string second = TestPaths::BinaryDir() + "/no-such-directory/second.txt";
  EXPECT_EQ(AnalyzerHelpers::StartFile(first.c_str()), nullptr);
  EXPECT_EQ(AnalyzerHelpers::StartFile(second.c_str()), nullptr);

  // The initial text shows whether the thread really ran. The error belongs to the thread that
  // caused it, so the other thread finds none, and its own take must not remove the one waiting
  // here.
  std::string other_thread_error = "not run";
  std::thread other([&] { other_thread_error = HostControl::TakeFileError(); });
  other.join();
  EXPECT_EQ(other_thread_error, "");

  const std::string error = HostControl::TakeFileError();
  EXPECT_NE(error.find("first.txt"), std::string::npos) << error;
  // The first failure is kept and later ones are dropped, not appended, because the first is
  // usually the cause of the rest.
  EXPECT_EQ(error.find("second.txt"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------
// Channel checks, assertions, simulation timing

struct OverlapCase {
  const char* name;
  std::vector<Channel> channels;
  bool expected;
};

// Two channels are the same only if device, index and data type all agree, so the analog and the
// digital input with index 0 do not collide. NO_CHANNEL may repeat freely, yet it must not hide a
// real clash: the pair in the last row is separated by two unassigned entries.
const OverlapCase OVERLAP_CASES[] = {
    {"none", {}, false},
    {"one", {Channel(1, 0)}, false},
    {"distinct", {Channel(1, 0), Channel(1, 1), Channel(1, 2), Channel(1, 3)}, false},
    {"same channel", {Channel(1, 0), Channel(1, 1), Channel(1, 0)}, true},
    {"last two same", {Channel(1, 0), Channel(1, 1), Channel(1, 2), Channel(1, 2)}, true},
    {"same index on another device", {Channel(1, 0), Channel(2, 0)}, false},
    {"same index, analog and digital", {Channel(1, 0), Channel(1, 0, ANALOG_CHANNEL)}, false},
    {"unassigned twice", {NO_CHANNEL, NO_CHANNEL}, false},
    {"three unassigned and a clock", {NO_CHANNEL, NO_CHANNEL, Channel(1, 2), NO_CHANNEL}, false},
    {"unassigned data, clock on enable",
     {NO_CHANNEL, NO_CHANNEL, Channel(1, 2), Channel(1, 2)},
     true},
    {"unassigned and an assigned pair",
     {Channel(1, 3), NO_CHANNEL, NO_CHANNEL, Channel(1, 3)},
     true},
};

TEST(DoChannelsOverlapTest, OnlyAssignedChannelsCollide) {
  for (const OverlapCase& c : OVERLAP_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        AnalyzerHelpers::DoChannelsOverlap(c.channels.data(), static_cast<U32>(c.channels.size())),
        c.expected);
  }
  // A null array must give false even with a count of 4, without any entry being read.
  EXPECT_FALSE(AnalyzerHelpers::DoChannelsOverlap(nullptr, 4));
}

class AssertTest : public ::testing::Test {
 protected:
  void SetUp() override { HostControl::TakeAssertReports(); }
  void TearDown() override {
    // The handlers installed by the tests capture local variables by reference. Those are gone
    // once the test body returns, so the handler has to be replaced here before anything else can
    // call it.
    HostControl::SetAssertHandler({});
    HostControl::TakeAssertReports();
  }
};

TEST_F(AssertTest, CallsTheHandlerAndKeepsEveryReport) {
  std::vector<std::string> handled;
  HostControl::SetAssertHandler([&](const std::string& message) { handled.push_back(message); });
  AnalyzerHelpers::Assert(
      "KorvelAnalyzer: Provided with a settings string that doesn't "
      "belong to us;");
  // A null message is accepted and stored as "(no message)". The handler receives the same
  // replacement text, as the comparison of both lists shows.
  AnalyzerHelpers::Assert(nullptr);
  const std::vector<std::string> reports = HostControl::TakeAssertReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0],
            "KorvelAnalyzer: Provided with a settings string that doesn't belong to us;");
  EXPECT_EQ(reports[1], "(no message)");
  EXPECT_EQ(handled, reports);
  EXPECT_TRUE(HostControl::TakeAssertReports().empty());
}

TEST_F(AssertTest, DefaultHandlerWritesToStandardError) {
  HostControl::SetAssertHandler({});
  ::testing::internal::CaptureStderr();
  // Standard error has to be captured before this call and is read back directly after it, so the
  // text found can only stem from this assertion.
  AnalyzerHelpers::Assert("lost clock");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("Analyzer assertion: lost clock"), std::string::npos) << written;
  // Writing to standard error does not use up the report: it is still stored and can be taken by
  // the host.
  EXPECT_EQ(HostControl::TakeAssertReports(), std::vector<std::string>{"lost clock"});
}

TEST_F(AssertTest, ReportsFromManyThreadsAreAllKept) {
  // A handler that takes the reports itself must not deadlock.
  std::vector<std::string> taken_in_handler;
  // The handler may run on several threads at once, but it writes to the vector only for the
  // message "take", which is sent after all threads have been joined. No lock is needed for that
  // reason.
  HostControl::SetAssertHandler([&](const std::string& message) {
    if (message == "take") taken_in_handler = HostControl::TakeAssertReports();
  });
  constexpr int THREADS = 4;
  constexpr int REPORTS_PER_THREAD = 200;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < THREADS; ++thread) {
    threads.emplace_back([] {
      for (int report = 0; report < REPORTS_PER_THREAD; ++report) AnalyzerHelpers::Assert("x");
    });
  }
  for (std::thread& thread : threads) thread.join();
  AnalyzerHelpers::Assert("take");
  // Four threads with 200 reports each make 800. The one extra is the "take" report itself, which
  // must already be stored when the handler is called.
  EXPECT_EQ(taken_in_handler.size(), static_cast<std::size_t>(THREADS * REPORTS_PER_THREAD + 1));
  EXPECT_TRUE(HostControl::TakeAssertReports().empty());
}

struct SimulationTargetCase {
  const char* name;
  U64 target_sample;
  U32 sample_rate;
  U32 simulation_sample_rate;
  U64 expected;
};

// The target is multiplied by the simulation rate, divided by the capture rate and rounded up: 11
// * 30 / 100 = 3.3 gives 4. The last row's product, about 5.5 * 10^19, no longer fits 64 bits
// although its result does, so the intermediate value needs more room. Results that do not fit
// become U64_MAX.
const SimulationTargetCase SIMULATION_TARGET_CASES[] = {
    {"same rate", 12345, 1000000, 1000000, 12345},
    {"exact", 10, 100, 30, 3},
    {"rounds up", 11, 100, 30, 4},
    {"zero", 0, 100, 30, 0},
    {"faster simulation", 7, 3, 12, 28},
    {"no capture rate", 500, 0, 1000, 500},
    {"no simulation rate", 500, 1000, 0, 0},
    {"large, exact in 64 bits", U64_MAX, U32_MAX, U32_MAX, U64_MAX},
    {"large, slower simulation", U64_MAX, U32_MAX, 1, 4294967297ull},
    {"overflow saturates", U64{1} << 63, 1, 2, U64_MAX},
    {"beyond 2^40, rounds up", (U64{1} << 40) + 1, 24000000, 50000000, 2290649224536ull},
};

TEST(AdjustSimulationTargetSampleTest, ConvertsBetweenRates) {
  for (const SimulationTargetCase& c : SIMULATION_TARGET_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnalyzerHelpers::AdjustSimulationTargetSample(c.target_sample, c.sample_rate,
                                                            c.simulation_sample_rate),
              c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Clock and simulated lines

TEST(ClockGeneratorTest, WholeHalfPeriodsAndHalvesOfThem) {
  ClockGenerator clock;
  // Ten million samples per second divided by two million half periods per second gives the five
  // samples.
  clock.Init(1000000.0, 10000000);  // a half period of five samples
  EXPECT_EQ(clock.AdvanceByHalfPeriod(10.0), 50u);
  EXPECT_EQ(clock.AdvanceByHalfPeriod(), 5u);
  U64 total = 0;
  for (int half = 0; half < 1000; ++half) {
    // Half of a half period is 2.5 samples, so a single call can return only 2 or 3. The part lost
    // to rounding must be carried into the next call, which is what makes 1000 calls add up to
    // exactly 2500.
    const U32 samples = clock.AdvanceByHalfPeriod(0.5);
    EXPECT_TRUE(samples == 2 || samples == 3) << samples;
    total += samples;
  }
  EXPECT_EQ(total, 2500u);
}

TEST(ClockGeneratorTest, DoesNotDriftOverManyPeriods) {
  struct Rate {
    double frequency;
    U32 sample_rate;
  };
  // The first rate gives a half period of 24 / 14, about 1.714 samples. Rounding each call to 2
  // without a carry would add more than a quarter of a sample per call. With the last rate the
  // total exceeds 32 bits, hence the 64-bit sum.
  for (const Rate rate : {Rate{7000000.0, 24000000}, Rate{3.0, 1000}, Rate{1e6 / 3, 100000000},
                          Rate{333333.0, U32_MAX}}) {
    SCOPED_TRACE(rate.frequency);
    ClockGenerator clock;
    clock.Init(rate.frequency, rate.sample_rate);
    constexpr int CALLS = 3000000;
    U64 total = 0;
    for (int call = 0; call < CALLS; ++call)
      total += clock.AdvanceByHalfPeriod(call % 3 == 0 ? 0.5 : 1.0);
    // Every third call advances by a half, so 1,000,000 calls count 0.5 and 2,000,000 count 1.0,
    // together 2,500,000 half periods.
    const double half_periods = CALLS / 3 * 0.5 + (CALLS - CALLS / 3) * 1.0;
    const double exact = half_periods * rate.sample_rate / (2.0 * rate.frequency);
    // The allowed error is one sample for the whole run, not for each call, so the rounding error
    // must stay bounded however many calls are made.
    EXPECT_LE(std::fabs(static_cast<double>(total) - exact), 1.0) << total << " vs " << exact;
  }
}

TEST(ClockGeneratorTest, UnusableInputsNeitherDivideByZeroNorStall) {
  struct Input {
    const char* name;
    double frequency;
    U32 sample_rate;
  };
  const Input inputs[] = {{"zero frequency", 0.0, 1000000},
                          {"zero rate", 1000.0, 0},
                          {"negative frequency", -5.0, 1000000},
                          {"not a number", std::nan(""), 1000000},
                          {"infinite", std::numeric_limits<double>::infinity(), 1000000}};
  for (const Input& c : inputs) {
    SCOPED_TRACE(c.name);
    ClockGenerator clock;
    clock.Init(c.frequency, c.sample_rate);
    // Unusable settings fall back to one sample per half period. A simulation loop that runs until
    // it reaches a target sample therefore still makes progress.
    EXPECT_EQ(clock.AdvanceByHalfPeriod(), 1u);
  }
  ClockGenerator clock;
  clock.Init(1000.0, 1000000);
  // Here the clock is valid and the factor is not: zero, negative and NaN factors advance by
  // nothing. NaN needs attention because it makes every ordered comparison false, so a plain test
  // for "less than or equal to zero" lets it through.
  EXPECT_EQ(clock.AdvanceByHalfPeriod(0.0), 0u);
  EXPECT_EQ(clock.AdvanceByHalfPeriod(-3.0), 0u);
  EXPECT_EQ(clock.AdvanceByHalfPeriod(std::nan("")), 0u);
  // The result type has 32 bits, so a larger advance is limited to its maximum. The excess must be
  // discarded rather than carried, as the next call shows.
  EXPECT_EQ(clock.AdvanceByHalfPeriod(1e30), U32_MAX);
  EXPECT_EQ(clock.AdvanceByHalfPeriod(), 500u) << "a clamped call leaves no debt behind";
}

// The level of a simulated line at `sample`, replayed from its initial level and transitions
// as a host writing a waveform would.
BitState LevelAt(const SimulationChannelDescriptor& line, U64 sample) {
  BitState level = line.GetInitialBitState();
  for (U64 transition : line.GetTransitions()) {
    // A transition at the sample itself already counts. The early exit relies on ascending order:
    // with transitions at 0, 10 and 16 on a line that starts high, sample 10 has passed two and
    // reads high again.
    if (transition > sample) break;
    level = Invert(level);
  }
  return level;
}

TEST(SimulationDescriptorTest, TransitionsReplayToTheLevels) {
  SimulationChannelDescriptorGroup group;
  Channel channel(1, 3);
  SimulationChannelDescriptor* line = group.Add(channel, 50000000, BIT_HIGH);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetChannel(), channel);
  EXPECT_EQ(line->GetSampleRate(), 50000000u);
  EXPECT_EQ(line->GetInitialBitState(), BIT_HIGH);
  EXPECT_EQ(line->GetCurrentSampleNumber(), 0u);

  // A script of steps; after each one the level replayed from the transitions must agree
  // with the level the line reports.
  std::vector<std::pair<U64, BitState>> observed;
  // Only the position and the reported level are recorded here. The comparison waits until the
  // script is finished, so it also shows that later steps leave earlier levels intact.
  auto observe = [&] {
    observed.emplace_back(line->GetCurrentSampleNumber(), line->GetCurrentBitState());
  };
  line->Transition();  // at sample 0
  observe();
  line->Advance(10);
  line->TransitionIfNeeded(BIT_HIGH);
  observe();
  line->TransitionIfNeeded(BIT_HIGH);  // already high: nothing
  line->Advance(5);
  line->Transition();
  line->Transition();  // a pulse of no width cancels out
  observe();
  line->Advance(1);
  line->Transition();
  line->Transition();
  line->Transition();  // three at one sample leave one
  observe();
  // Advancing by zero keeps the line at sample 16, and it is already low after the three
  // transitions, so this step must not add a fourth.
  line->Advance(0);
  line->TransitionIfNeeded(BIT_LOW);
  observe();

  // The line starts high, goes low at 0, high at 10 and low at 16. Sample 15 is missing because
  // its two transitions cancel, and 16 appears once although three were made there. A waveform
  // writer thus never meets two transitions at one sample.
  const std::vector<U64> expected_transitions = {0, 10, 16};
  EXPECT_EQ(line->GetTransitions(), expected_transitions);
  for (const auto& [sample, level] : observed) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(LevelAt(*line, sample), level);
  }
  EXPECT_EQ(line->GetCurrentBitState(), BIT_LOW);
  EXPECT_EQ(line->GetCurrentSampleNumber(), 16u);
}

TEST(SimulationDescriptorTest, GroupKeepsItsLinesInPlace) {
  SimulationChannelDescriptorGroup group;
  EXPECT_EQ(group.GetCount(), 0u);
  std::vector<Channel> channels;
  // One channel more than the group can hold, for the refused addition below. The vector is
  // complete before the first Add, so the channels passed by reference are not moved by its
  // growth.
  for (U32 index = 0; index < SimulationChannelDescriptorGroup::MAX_LINES + 1; ++index) {
    channels.emplace_back(9, index);
  }
  std::vector<SimulationChannelDescriptor*> added;
  for (U32 index = 0; index < SimulationChannelDescriptorGroup::MAX_LINES; ++index) {
    added.push_back(group.Add(channels[index], 1000, index % 2 == 0 ? BIT_LOW : BIT_HIGH));
    ASSERT_NE(added.back(), nullptr);
  }
  // A full group answers with null and keeps its count, so callers have to check the pointer
  // before using it.
  EXPECT_EQ(group.Add(channels.back(), 1000, BIT_LOW), nullptr) << "beyond MAX_LINES";
  EXPECT_EQ(group.GetCount(), SimulationChannelDescriptorGroup::MAX_LINES);

  // Only the first line changes level before all lines advance together. Its transition must stay
  // at sample 0, and AdvanceAll must move the position without adding transitions.
  added.front()->Transition();
  group.AdvanceAll(25);
  SimulationChannelDescriptor* array = group.GetArray();
  for (U32 index = 0; index < group.GetCount(); ++index) {
    SCOPED_TRACE(index);
    // The pointers from Add must equal the addresses in the array, so the lines lie side by side
    // and never move while the group grows. Analyzer code keeps these pointers, and a reallocation
    // would leave them dangling.
    EXPECT_EQ(&array[index], added[index]) << "pointers handed out stay valid";
    EXPECT_EQ(array[index].GetChannel(), Channel(9, index));
    EXPECT_EQ(array[index].GetCurrentSampleNumber(), 25u);
  }
  EXPECT_EQ(array[0].GetTransitions(), std::vector<U64>{0});
  EXPECT_EQ(array[1].GetInitialBitState(), BIT_HIGH);
}

}  // namespace
