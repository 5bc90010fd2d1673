/*
 * Checks the duration text against a table of nanosecond counts, then checks appending to existing
 * text. The table covers both sides of the unit changes, dropped zeros, negative values and the
 * ends of the 64-bit range.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

TEST(DurationText, Table) {
  using std::chrono::nanoseconds;
  constexpr int64_t kSec = 1000000000;
  // Neighbours such as 999 and 1000, or 999999999 and one second, show that a value just below a
  // limit is not rounded up into the next unit.
  const struct {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {1100, "1.1µs"},
      {123456, "123.456µs"},
      {1000000, "1ms"},
      {1200000, "1.2ms"},
      {2000001, "2.000001ms"},
      {999999999, "999.999999ms"},
      {kSec, "1s"},
      {1500000000, "1.5s"},
      {59 * kSec + 900012345, "59.900012345s"},
      {60 * kSec, "1m0s"},
      {61 * kSec + 400000000, "1m1.4s"},
      {123 * kSec + 700000000, "2m3.7s"},
      {3600 * kSec + 5 * kSec, "1h0m5s"},
      {8 * 60 * kSec + 1, "8m0.000000001s"},
      {-1, "-1ns"},
      {-1100, "-1.1µs"},
      {-61 * kSec, "-1m1s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(nanoseconds(c.ns)), c.want) << c.ns;
  }
  // The table only starts from empty strings, so this shows that the prefix is kept.
  std::string out = "latency=";
  appendDuration(out, nanoseconds(1500));
  EXPECT_EQ(out, "latency=1.5µs");
}

}  // namespace
}  // namespace base
