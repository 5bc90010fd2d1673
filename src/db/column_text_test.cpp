/*
 * Checks both routes to time text, the text row and the binary struct, in a fixed zone with
 * daylight saving, so that the expected offsets do not depend on the machine's own setting.
 */
#include "db/column_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace db {
namespace {

// Switches the process to New York time for each test and puts the earlier TZ back afterwards.
class ColumnTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", ":/usr/share/zoneinfo/America/New_York", 1);
    // Makes the C library reread TZ; setenv alone need not change conversions already set up.
    tzset();
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }
  std::string saved_;
};

TEST_F(ColumnTextTest, TextRowTimesInLocalZone) {
  struct Case {
    const char* text;
    std::optional<std::string> shown;
  } cases[] = {
      {"2024-07-01", "2024-07-01T00:00:00-04:00"},
      {"2024-01-15 09:30:00", "2024-01-15T09:30:00-05:00"},
      {"2024-07-01 18:05:09.500000", "2024-07-01T18:05:09.5-04:00"},
      {"2024-07-01 18:05:09.000001", "2024-07-01T18:05:09.000001-04:00"},
      {"2024-07-01 18:05:09.120", "2024-07-01T18:05:09.12-04:00"},
      {"2024-07-01 18:05:09.000000", "2024-07-01T18:05:09-04:00"},
      {"0000-00-00 00:00:00", "0001-01-01T00:00:00Z"},
      {"2024-07-01T18:05:09", std::nullopt},
      {"2024-7-01", std::nullopt},
      {"2024-07-01 18:05", std::nullopt},
      {"2024-07-01 18:05:09.", std::nullopt},
      {"2024-07-01 18:05:09.1234567", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  // The input is streamed because all cases share this line and a failure would not otherwise name
  // its row.
  for (const Case& c : cases) EXPECT_EQ(timeTextFromRow(c.text), c.shown) << c.text;
}

TEST_F(ColumnTextTest, BinaryRowTimes) {
  MYSQL_TIME t{};
  t.year = 2024;
  t.month = 11;
  t.day = 3;
  t.hour = 1;
  t.minute = 59;
  t.second = 59;
  // Clocks go back at 02:00 on this date, so 01:59:59 happens twice; -04:00 is the first,
  // daylight-time pass.
  EXPECT_EQ(timeText(t), "2024-11-03T01:59:59-04:00");
  t.hour = 12;
  t.second_part = 250000;
  // By noon standard time applies, hence -05:00, and 250000 microseconds shorten to .25.
  EXPECT_EQ(timeText(t), "2024-11-03T12:59:59.25-05:00");
  EXPECT_TRUE(isTimeColumn(MYSQL_TYPE_TIMESTAMP));
  EXPECT_TRUE(isTimeColumn(MYSQL_TYPE_DATE));
  EXPECT_FALSE(isTimeColumn(MYSQL_TYPE_TIME));
  EXPECT_FALSE(isTimeColumn(MYSQL_TYPE_VAR_STRING));
}

}  // namespace
}  // namespace db
