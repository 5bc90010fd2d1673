/*
 * Fixes the process's time zone once and turns instants into log stamps and RFC 3339 texts in that
 * zone. settleLocalZone rewrites TZ into a form glibc reads in one way only, then loads it. All
 * the texts go through localTime and putDateTime; the log stamps add a cache for each thread and
 * style, while the RFC 3339 functions append a fraction and an offset.
 */
#include "base/local_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace base {

void settleLocalZone() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr) {
    std::string name = tz;
    // Dropping the colon also lets this function read back its own result,
    // ":/usr/share/zoneinfo/...", and settle on the same zone again.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    bool loaded = false;
    std::string path;
    if (!name.empty()) {
      path = name[0] == '/' ? name : "/usr/share/zoneinfo/" + name;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char magic[4];
        // Opening is not enough, as any readable file would pass; compiled zone files start with
        // these four bytes. Anything else ends as "UTC0", a rule that needs no file.
        loaded = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "TZif", 4) == 0;
        ::close(fd);
      }
    }
    ::setenv("TZ", loaded ? (":" + path).c_str() : "UTC0", 1);
  }
  ::tzset();
}

LocalTime localTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // struct tm counts years from 1900 and months from 0, so July 2024 comes as 124 and 6.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
}

namespace {

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}
void put4(char* p, int v) {
  put2(p, v / 100);
  put2(p + 2, v % 100);
}

void appendOffset(std::string& out, long offset) {
  if (offset == 0) {
    out += 'Z';
    return;
  }
  char buf[6];
  buf[0] = offset < 0 ? '-' : '+';
  // The sign is taken off before dividing, so that -9000 gives 2 hours and 30 minutes, shown as
  // -02:30.
  long a = offset < 0 ? -offset : offset;
  put2(buf + 1, static_cast<int>(a / 3600));
  buf[3] = ':';
  put2(buf + 4, static_cast<int>(a / 60 % 60));
  out.append(buf, 6);
}

// Expects nanos below one billion. The nine digits are filled from the right with leading zeros,
// then trailing zeros are cut: 250000000 gives ".25" and 1000 gives ".000001".
void appendFraction(std::string& out, long nanos) {
  if (nanos <= 0) return;
  char digits[10];
  digits[0] = '.';
  long v = nanos;
  for (int i = 9; i >= 1; --i) {
    digits[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int end = 10;
  while (end > 1 && digits[end - 1] == '0') --end;
  out.append(digits, static_cast<size_t>(end));
}

// "YYYY<d>MM<d>DD<between>HH:MM:SS" at p; returns the end.
char* putDateTime(char* p, const LocalTime& lt, char dateSeparator, std::string_view between) {
  put4(p, lt.year);
  p[4] = dateSeparator;
  put2(p + 5, lt.month);
  p[7] = dateSeparator;
  put2(p + 8, lt.day);
  p += 10;
  for (char c : between) *p++ = c;
  put2(p, lt.hour);
  p[2] = ':';
  put2(p + 3, lt.minute);
  p[5] = ':';
  put2(p + 6, lt.second);
  return p + 8;
}

void appendDateTime(std::string& out, const LocalTime& lt) {
  // Exactly 10 bytes of date, the T and 8 bytes of time; no terminating NUL is written.
  char buf[19];
  out.append(buf, putDateTime(buf, lt, '-', "T"));
}

// A template, so that each style has its own cached second and text; with one shared cache the
// styles would overwrite each other.
template <StampStyle style>
const char* cachedStamp(std::chrono::system_clock::time_point t) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[logStampSize(style)];
  std::time_t sec = std::chrono::system_clock::to_time_t(t);
  // Only the second is compared, not the zone, so the zone must be settled before the first stamp.
  if (sec != cachedSecond) {
    putDateTime(cached, localTime(sec), '/', style == StampStyle::Plain ? " " : " - ");
    cachedSecond = sec;
  }
  return cached;
}

const char* stampText(std::chrono::system_clock::time_point t, StampStyle style) {
  return style == StampStyle::Plain ? cachedStamp<StampStyle::Plain>(t)
                                    : cachedStamp<StampStyle::Dashed>(t);
}

}  // namespace

char* putLogStamp(char* out, std::chrono::system_clock::time_point t, StampStyle style) {
  size_t size = logStampSize(style);
  std::memcpy(out, stampText(t, style), size);
  return out + size;
}

void appendLogStamp(std::string& out, std::chrono::system_clock::time_point t, StampStyle style) {
  out.append(stampText(t, style), logStampSize(style));
}

std::string logStamp(std::chrono::system_clock::time_point t) {
  std::string out;
  appendLogStamp(out, t);
  return out;
}

std::string rfc3339(std::time_t t, long nanos) {
  LocalTime lt = localTime(t);
  std::string out;
  appendDateTime(out, lt);
  appendFraction(out, nanos);
  appendOffset(out, lt.offsetSeconds);
  return out;
}

std::string rfc3339Local(int year, int month, int day, int hour, int minute, int second,
                         long nanos) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Negative lets mktime work out from the zone whether daylight saving time applies.
  tm.tm_isdst = -1;
  std::time_t t = ::mktime(&tm);
  LocalTime lt{year, month, day, hour, minute, second, 0};
  // Going back through localTime yields the offset in force at that instant, along with fields
  // that mktime has brought into range.
  if (t != static_cast<std::time_t>(-1)) lt = localTime(t);
  std::string out;
  appendDateTime(out, lt);
  appendFraction(out, nanos);
  appendOffset(out, lt.offsetSeconds);
  return out;
}

}  // namespace base
