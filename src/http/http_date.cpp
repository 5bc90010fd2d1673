#include "http/http_date.h"

#include <chrono>

namespace http {

namespace {
constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

void appendHttpDate(std::string& out, std::time_t now) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[29];
  if (now != cachedSecond) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char* p = cached;
    for (int i = 0; i < 3; ++i) *p++ = kDays[tm.tm_wday][i];
    *p++ = ',';
    *p++ = ' ';
    put2(p, tm.tm_mday);
    p += 2;
    *p++ = ' ';
    for (int i = 0; i < 3; ++i) *p++ = kMonths[tm.tm_mon][i];
    *p++ = ' ';
    int year = tm.tm_year + 1900;
    put2(p, year / 100);
    put2(p + 2, year % 100);
    p += 4;
    *p++ = ' ';
    put2(p, tm.tm_hour);
    p[2] = ':';
    put2(p + 3, tm.tm_min);
    p[5] = ':';
    put2(p + 6, tm.tm_sec);
    p += 8;
    *p++ = ' ';
    *p++ = 'G';
    *p++ = 'M';
    *p++ = 'T';
    cachedSecond = now;
  }
  out.append(cached, 29);
}

void appendHttpDateNow(std::string& out) {
  appendHttpDate(out, std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

}  // namespace http
