/*
 * Pins down the decoder at the edges of each sequence length, at an offset and at a view's end,
 * then checks that the encoder and the decoder agree.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The valid multi-byte rows are the first and last code point of each length: 0x80 and 0x7ff,
// 0x800 and 0xffff, 0x10000 and 0x10ffff. Several rejected rows lie one step outside: F0 8F BF BF
// would be 0xffff in four bytes. The NUL row gives its length, since a plain literal would make an
// empty string and decodeRune needs a byte to read.
TEST(DecodeRune, Table) {
  const struct {
    std::string in;
    char32_t rune;
    size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {std::string(1, '\0'), 0, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7ff, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xef\xbf\xbf", 0xffff, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
      {"\x80", 0xfffd, 1, false},              // a lone continuation byte
      {"\xc0\x80", 0xfffd, 1, false},          // overlong
      {"\xc1\xbf", 0xfffd, 1, false},          // overlong
      {"\xe0\x9f\xbf", 0xfffd, 1, false},      // overlong
      {"\xf0\x8f\xbf\xbf", 0xfffd, 1, false},  // overlong
      {"\xed\xa0\x80", 0xfffd, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xfffd, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xfffd, 1, false},
      {"\xff", 0xfffd, 1, false},
      {"\xe2\x82", 0xfffd, 1, false},      // truncated at the end
      {"\xe2\x28\xa1", 0xfffd, 1, false},  // bad second byte
      {"\xe2\x82\x28", 0xfffd, 1, false},  // bad third byte
  };
  for (const auto& c : cases) {
    DecodedRune d = decodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.in);
  }
}

// The view of four bytes leaves two of the sequence's three, but the third still lies behind it in
// s. A decoder that ignored the view's size would find it and answer valid.
TEST(DecodeRune, ReadsAtAnOffsetWithoutLookingPastTheEnd) {
  std::string s = "ab\xe2\x82\xac";
  DecodedRune d = decodeRune(s, 2);
  EXPECT_EQ(d.rune, U'€');
  EXPECT_EQ(d.length, 3u);
  // the same sequence cut short by the view's end
  EXPECT_FALSE(decodeRune(std::string_view(s).substr(0, 4), 2).valid);
}

// The values sit on both sides of the points where the encoding grows by a byte, such as 0x7ff and
// 0x800. Comparing the length with s.size() shows that the encoder wrote one sequence and nothing
// more.
TEST(AppendUtf8, RoundTripsThroughDecode) {
  for (char32_t r : {char32_t{0}, U'A', char32_t{0x7ff}, char32_t{0x800}, U'€', char32_t{0xffff},
                     char32_t{0x10000}, char32_t{0x10ffff}}) {
    std::string s;
    appendUtf8(s, r);
    DecodedRune d = decodeRune(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.length, s.size());
  }
}

}  // namespace
}  // namespace base
