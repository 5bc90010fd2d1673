/*
 * Runs each input through the quoted and the console-safe form side by side, then checks the
 * printable test on its own.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The raw strings hold escapes as literal characters, the input column the real bytes. The row
// that starts with NUL passes its length, 4, because a string built from the pointer alone would
// end at once.
TEST(Quoted, Table) {
  const struct {
    std::string in, quoted, consoleSafe;
  } cases[] = {
      {"", R"("")", ""},
      {"plain text 123", R"("plain text 123")", "plain text 123"},
      {R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"(\a\b\f\n\r\t\v)"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")", R"(\x00\x01\x1b\x7f)"},
      {"é ü 日本 😀", R"("é ü 日本 😀")", "é ü 日本 😀"},
      // C1 controls, non-ASCII spaces, line separators and format characters
      {"\u0085\u00a0\u2028\ufeff", R"("\u0085\u00a0\u2028\ufeff")", R"(\u0085\u00a0\u2028\ufeff)"},
      {"\U000e0001", R"("\U000e0001")", R"(\U000e0001)"},
      // invalid UTF-8, one byte at a time
      {"\xff", R"("\xff")", R"(\xff)"},
      {"a\xc0\x80z", R"("a\xc0\x80z")", R"(a\xc0\x80z)"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"(\xed\xa0\x80)"},
      {"\xe2\x82", R"("\xe2\x82")", R"(\xe2\x82)"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"(\xf4\x90\x80\x80)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::quoted(c.in), c.quoted) << c.in;
    // The leading "<" must survive, which shows that the function appends and does not overwrite.
    std::string safe = "<";
    appendConsoleSafe(safe, c.in);
    EXPECT_EQ(safe, "<" + c.consoleSafe) << c.in;
  }
}

// U+0301 is a combining mark and U'٣' an Arabic digit, so marks and non-ASCII numbers are covered
// too.
TEST(IsPrintableRune, LettersMarksNumbersPunctuationSymbolsAndTheAsciiSpace) {
  for (char32_t r : {U'a', U' ', U'~', U'é', U'\u0301', U'٣', U'€', U'😀'}) {
    EXPECT_TRUE(isPrintableRune(r)) << static_cast<uint32_t>(r);
  }
  // Beside controls, this takes in non-ASCII spaces (U+00A0, U+3000), a format character (U+200B)
  // and a code point that is never assigned (U+10FFFF).
  for (char32_t r : {U'\t', U'\x7f', U'\u0085', U'\u00a0', U'\u200b', U'\u3000', U'\U0010ffff'}) {
    EXPECT_FALSE(isPrintableRune(r)) << static_cast<uint32_t>(r);
  }
}

}  // namespace
}  // namespace base
