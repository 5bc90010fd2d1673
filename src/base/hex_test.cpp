/*
 * Checks hexValue on digits and on the characters just outside their ranges, such as '/' and ':'
 * around 0-9, then checks both digit tables.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Hex, DigitsAndValues) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1}, {'G', -1},
      {'/', -1}, {':', -1}, {'`', -1}, {'@', -1}, {' ', -1}, {'\0', -1}, {'x', -1}, {'\xC3', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hexValue(c.c), c.value) << c.c;

  // Every digit of both tables reads back as its position.
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hexValue(kHexDigits[v]), v);
    EXPECT_EQ(hexValue(kUpperHexDigits[v]), v);
  }
  EXPECT_EQ(kHexDigits[16], '\0');
  // hexValue accepts either case, so the loop alone would not notice swapped tables.
  EXPECT_EQ(kHexDigits[10], 'a');
  EXPECT_EQ(kUpperHexDigits[10], 'A');
}

}  // namespace
}  // namespace base
