// The process's local time zone and the time texts built on it.
//
// settleLocalZone() runs first in main, before any thread starts; afterwards
// the zone never changes and every function here is safe from any thread.
// The formatting helpers cache their text per thread for the current second.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>

namespace base {

// Fixes the zone from TZ: unset keeps the system zone; empty means UTC; a name
// (one leading ':' dropped) is a zone file, absolute or under
// /usr/share/zoneinfo; a zone that cannot be loaded means UTC. glibc would
// otherwise read names such as "JST-9" as POSIX rules.
void settleLocalZone();

struct LocalTime {
  int year, month, day, hour, minute, second;
  long offsetSeconds;  // east of UTC is positive
};
LocalTime localTime(std::time_t t);

// The console's date-time stamps, each cached per thread for the current
// second. putLogStamp is the form for hand-built lines: it writes
// logStampSize(style) bytes at out and returns the end.
enum class StampStyle {
  Plain,   // "2024/07/01 18:05:09": log, fatal and query-log lines
  Dashed,  // "2024/07/01 - 18:05:09": the access log and recovery reports
};
constexpr size_t logStampSize(StampStyle style) {
  return style == StampStyle::Plain ? 19 : 21;
}
char* putLogStamp(char* out, std::chrono::system_clock::time_point t,
                  StampStyle style = StampStyle::Plain);
void appendLogStamp(std::string& out, std::chrono::system_clock::time_point t,
                    StampStyle style = StampStyle::Plain);
std::string logStamp(std::chrono::system_clock::time_point t);

// "2024-07-01T18:05:09+05:30", or "...Z" when the offset is zero. With
// nanos, the fraction follows the seconds with trailing zeros dropped
// (none at all when zero).
std::string rfc3339(std::time_t t, long nanos = 0);
// The same for a wall-clock time given as local calendar fields (a DATETIME
// read from the database in the local zone).
std::string rfc3339Local(int year, int month, int day, int hour, int minute, int second,
                         long nanos);

}  // namespace base
