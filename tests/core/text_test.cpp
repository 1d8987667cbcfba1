/*
 * Exercises the conversions between UTF-8, UTF-16 and UTF-32 and the small helpers that cut and
 * trim text. The converters do not fail on bad input: they put U+FFFD in its place, so round trips
 * are exact only for valid text. Two strict checks stand beside them, one describing the first
 * UTF-8 error and one accepting or refusing UTF-16.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace ondra::core {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// A sequence cut short gives one replacement for the bytes that began it well, so E2 82 yields
// one. After ED the byte A0 is not allowed, so the encoded surrogate fails byte by byte and yields
// three.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o"},  // "ação" stays
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"\xC3", kReplacement},                                        // truncated sequence
      {"\xE2\x82", kReplacement},                                    // truncated three-byte sequence
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // encoded surrogate
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
}

TEST(Utf32, CountsScalarsAndRoundTrips) {
  const std::string text = "ação 😀";
  // Four letters, a space and the emoji make six scalars, though the text takes eleven bytes.
  EXPECT_EQ(utf8_to_utf32(text).size(), 6u);
  EXPECT_EQ(utf32_to_utf8(utf8_to_utf32(text)), text);
  EXPECT_EQ(utf8_to_utf32("a\xFF"), U"a\uFFFD");
  EXPECT_EQ(utf32_to_utf8(std::u32string(1, char32_t{0xD800})), kReplacement);
}

TEST(Utf16, RoundTripsAndReplacesLoneSurrogates) {
  const std::string text = "Ondra — ação 😀";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  // U+1F600 lies above U+FFFF and needs a surrogate pair.
  EXPECT_EQ(utf8_to_utf16("😀").size(), 2u);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xD800})), kReplacement);
  EXPECT_EQ(utf8_to_utf16("a\xFF"), std::u16string(u"a\uFFFD"));
}

// Indexes and lengths count bytes. In "a\xE2\x82x" two bytes start a valid sequence before "x"
// breaks it, whereas input that simply ends too early is reported as incomplete, without a length.
TEST(Utf8, DescribesTheFirstInvalidSequenceAsTheStrictDecoderDoes) {
  struct Case {
    const char* bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"ação 😀", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // encoded surrogate
      {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

TEST(Utf16, AcceptsOnlyPairedSurrogates) {
  EXPECT_TRUE(is_valid_utf16(u"ação \U0001F600"));
  EXPECT_FALSE(is_valid_utf16(std::u16string(1, char16_t{0xD800})));
  EXPECT_FALSE(is_valid_utf16(std::u16string{char16_t{0xDC00}, u'a'}));
  EXPECT_FALSE(is_valid_utf16(std::u16string{char16_t{0xD800}, u'a'}));
}

TEST(Text, TrimsFirstLineAndCountsCharacters) {
  // The no-break space is two bytes in UTF-8, so trimming has to look beyond ASCII blanks.
  EXPECT_EQ(trim(" \t\u00A0 1 \r\n"), "1");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(first_line("one\r\ntwo"), "one");
  EXPECT_EQ(first_line("\nsecond"), "");
  // A carriage return is dropped only as part of a line end; with no line feed after it, it stays.
  EXPECT_EQ(first_line("no end\r"), "no end\r");
  EXPECT_EQ(first_chars("ããã", 2), "ãã");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace ondra::core
