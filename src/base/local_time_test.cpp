/*
 * Runs the time functions under a series of zones and compares their texts with fixed instants.
 * Each test starts with useZone, which sets TZ and settles it as main would at startup. The cases
 * cover offsets of both signs, daylight saving time, names that must fall back to UTC, fractions,
 * and the stamp cache across styles and seconds.
 */
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

// The zone is process-wide: each case sets TZ and settles it, and the
// fixture puts the test's own TZ back afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    // Needed after TZ is put back, since the C library keeps the last zone it loaded until tzset
    // runs again.
    settleLocalZone();
  }
  static void useZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    settleLocalZone();
  }

  // Optional because an unset TZ and an empty one differ: unset keeps the system zone, empty means
  // UTC.
  std::optional<std::string> saved_;
};

constexpr std::time_t kJuly = 1719837309;     // 2024-07-01 12:35:09 UTC
constexpr std::time_t kJanuary = 1705322109;  // 2024-01-15 12:35:09 UTC
// 2024-11-03 05:59:59 UTC, the last second before New York's fall-back
constexpr std::time_t kNovember = 1730613599;

// The two November cases are one second apart, yet New York's clock goes from 01:59:59 back to
// 01:00:00; only the offset, -04:00 and then -05:00, tells them apart. Kolkata and St. John's
// check offsets with a half hour, east and west.
TEST_F(LocalZone, Rfc3339InSeveralZones) {
  const struct {
    const char* tz;
    std::time_t t;
    const char* want;
  } cases[] = {
      {"UTC", kJuly, "2024-07-01T12:35:09Z"},
      {"", kJuly, "2024-07-01T12:35:09Z"},
      {"Etc/GMT", kJuly, "2024-07-01T12:35:09Z"},
      {"Europe/London", 1705311000, "2024-01-15T09:30:00Z"},  // zero offset, not named UTC
      {"Asia/Kolkata", kJuly, "2024-07-01T18:05:09+05:30"},
      {":Asia/Kolkata", kJuly, "2024-07-01T18:05:09+05:30"},
      {"/usr/share/zoneinfo/Asia/Kolkata", kJuly, "2024-07-01T18:05:09+05:30"},
      {"America/New_York", kJuly, "2024-07-01T08:35:09-04:00"},
      {"America/New_York", kJanuary, "2024-01-15T07:35:09-05:00"},
      {"America/New_York", kNovember, "2024-11-03T01:59:59-04:00"},
      {"America/New_York", kNovember + 1, "2024-11-03T01:00:00-05:00"},
      {"America/St_Johns", kJuly, "2024-07-01T10:05:09-02:30"},
      {"Asia/Tokyo", kJanuary, "2024-01-15T21:35:09+09:00"},
      // POSIX rules and names that are not zone files fall back to UTC
      {"JST-9", kJuly, "2024-07-01T12:35:09Z"},
      {"UTC+5", kJuly, "2024-07-01T12:35:09Z"},
      {"Nowhere/Zone", kJuly, "2024-07-01T12:35:09Z"},
      {"/etc/hostname", kJuly, "2024-07-01T12:35:09Z"},
      {"../../../../etc/passwd", kJuly, "2024-07-01T12:35:09Z"},
  };
  for (const auto& c : cases) {
    useZone(c.tz);
    EXPECT_EQ(rfc3339(c.t), c.want) << "TZ=" << c.tz;
  }
}

TEST_F(LocalZone, FractionKeepsOnlySignificantDigits) {
  useZone("UTC");
  EXPECT_EQ(rfc3339(kJuly, 0), "2024-07-01T12:35:09Z");
  EXPECT_EQ(rfc3339(kJuly, 500000000), "2024-07-01T12:35:09.5Z");
  EXPECT_EQ(rfc3339(kJuly, 123456789), "2024-07-01T12:35:09.123456789Z");
  // 1000 nanoseconds are one microsecond: the leading zeros must stay and only the last three go.
  EXPECT_EQ(rfc3339(kJuly, 1000), "2024-07-01T12:35:09.000001Z");
}

TEST_F(LocalZone, LogStampAndLocalWallClock) {
  useZone("Asia/Kolkata");
  auto t = std::chrono::system_clock::from_time_t(kJuly);
  EXPECT_EQ(logStamp(t), "2024/07/01 18:05:09");
  // The milliseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(logStamp(t + std::chrono::milliseconds(999)), "2024/07/01 18:05:09");
  EXPECT_EQ(logStamp(t + std::chrono::seconds(1)), "2024/07/01 18:05:10");
  EXPECT_EQ(rfc3339Local(2024, 7, 1, 18, 5, 9, 250000000), "2024-07-01T18:05:09.25+05:30");

  // A change of zone in mid-test does no harm here, because rfc3339Local keeps no cached text.
  useZone("America/New_York");
  // The same zone gives -05:00 in January and -04:00 in July, though the caller passes no daylight
  // saving flag.
  EXPECT_EQ(rfc3339Local(2024, 1, 15, 7, 35, 9, 0), "2024-01-15T07:35:09-05:00");
  EXPECT_EQ(rfc3339Local(2024, 7, 1, 8, 35, 9, 0), "2024-07-01T08:35:09-04:00");
}

TEST_F(LocalZone, LogStampStyles) {
  // Both stamp tests use this zone. The cache is keyed by the second alone, so a stamp of the same
  // second under another zone could come back with this zone's text.
  useZone("Asia/Kolkata");
  auto t = std::chrono::system_clock::from_time_t(kJuly);
  // Alternating styles and seconds: each style's per-second cache serves
  // only its own text.
  const struct {
    StampStyle style;
    std::chrono::system_clock::time_point t;
    const char* want;
  } cases[] = {
      {StampStyle::Plain, t, "2024/07/01 18:05:09"},
      {StampStyle::Dashed, t, "2024/07/01 - 18:05:09"},
      {StampStyle::Dashed, t + std::chrono::milliseconds(999), "2024/07/01 - 18:05:09"},
      {StampStyle::Plain, t + std::chrono::seconds(1), "2024/07/01 18:05:10"},
      {StampStyle::Dashed, t + std::chrono::seconds(1), "2024/07/01 - 18:05:10"},
      {StampStyle::Plain, t, "2024/07/01 18:05:09"},
      {StampStyle::Dashed, t + std::chrono::hours(6), "2024/07/02 - 00:05:09"},
  };
  // The order of the table matters, as the caches live on between rounds. One case goes back to an
  // earlier second, which must be formatted anew, and the last is six hours on, where 18:05:09
  // passes midnight into July 2.
  for (const auto& c : cases) {
    // The text already there must survive, as the stamp is appended.
    std::string appended = "x";
    appendLogStamp(appended, c.t, c.style);
    EXPECT_EQ(appended, std::string("x") + c.want);

    // Larger than the longest stamp, 21 bytes. putLogStamp writes no NUL, so the string below is
    // built from the two pointers.
    char buf[32];
    char* end = putLogStamp(buf, c.t, c.style);
    ASSERT_EQ(static_cast<size_t>(end - buf), logStampSize(c.style));
    EXPECT_EQ(std::string(buf, end), c.want);
  }
}

}  // namespace
}  // namespace base
