/*
 * Turns MySQL date and time values into text. The binary struct and the text row are both reduced
 * to the same seven numbers and meet in formatTime, which answers the zero date itself and leaves
 * the rest to base::rfc3339Local. The text parser checks shape, not calendar ranges, so a month of
 * 13 gets through to that call.
 */
#include "db/column_text.h"

#include "base/local_time.h"

namespace db {

bool isTimeColumn(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return true;
    default:
      return false;
  }
}

namespace {

std::string formatTime(int year, int month, int day, int hour, int minute, int second,
                       long micros) {
  // The all-zero date has no place on the calendar.
  if (year == 0 && month == 0 && day == 0) return "0001-01-01T00:00:00Z";
  return base::rfc3339Local(year, month, day, hour, minute, second, micros * 1000);
}

// Reads exactly n decimal digits starting at pos. On false, out may hold a partial value, so
// callers must not use it.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string timeText(const MYSQL_TIME& t) {
  return formatTime(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                    static_cast<int>(t.hour), static_cast<int>(t.minute),
                    static_cast<int>(t.second), static_cast<long>(t.second_part));
}

std::optional<std::string> timeTextFromRow(std::string_view s) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The length test precedes the indexing of s[4] and s[7]; a failed check short-circuits the
  // rest.
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  long micros = 0;
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != ' ' || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
      return std::nullopt;
    }
    if (s.size() > 19) {
      if (s[19] != '.' || s.size() == 20 || s.size() > 26) return std::nullopt;
      int d;
      // Runs six rounds whatever the length, filling missing digits with zeros to reach
      // microseconds: ".5" gives 500000 and ".120" gives 120000.
      for (size_t i = 20; i < 26; ++i) {
        if (i < s.size()) {
          if (!digits(s, i, 1, d)) return std::nullopt;
        } else {
          d = 0;
        }
        micros = micros * 10 + d;
      }
    }
  }
  return formatTime(year, month, day, hour, minute, second, micros);
}

}  // namespace db
