/*
 * Checks appendDecimal on a string that already holds "n=", so each case shows both the digits and
 * that the earlier text survives. The values are zero, small numbers and the extremes of several
 * integer widths.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace base {
namespace {

template <typename T>
std::string appended(T v) {
  std::string out = "n=";
  appendDecimal(out, v);
  return out;
}

// Each type's extremes fill its buffer: a digit or a sign too few would cut
// or overrun them.
TEST(Decimal, AppendsAfterWhatIsThere) {
  struct Case {
    std::string got, want;
  };
  // The casts choose T: a plain 255 would be an int with an 11-byte buffer, while unsigned char
  // has 4 bytes (digits10 is 2, plus 2).
  const Case cases[] = {
      {appended(0), "n=0"},
      {appended(-1), "n=-1"},
      {appended(200), "n=200"},
      {appended(std::numeric_limits<int>::min()), "n=-2147483648"},
      {appended(std::numeric_limits<int>::max()), "n=2147483647"},
      {appended(std::numeric_limits<int64_t>::min()), "n=-9223372036854775808"},
      {appended(std::numeric_limits<int64_t>::max()), "n=9223372036854775807"},
      {appended(std::numeric_limits<uint64_t>::max()), "n=18446744073709551615"},
      {appended(std::numeric_limits<uint32_t>::max()), "n=4294967295"},
      {appended(static_cast<unsigned char>(255)), "n=255"},
      {appended(static_cast<signed char>(-128)), "n=-128"},
      {appended(static_cast<int16_t>(-32768)), "n=-32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace base
