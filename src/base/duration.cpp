/*
 * Formats a duration from right to left in a stack buffer: the unit first, then the fraction, then
 * the whole part, with w at the first character used. Below a second, one unit is chosen by size;
 * from a second on, seconds, minutes and hours are split off in turn.
 */
#include "base/duration.h"

#include <cstdint>

namespace base {

namespace {

// Writes the low prec decimal digits of v backwards before w, dropping
// trailing zeros (and the point when nothing is left); returns v / 10^prec.
uint64_t putFraction(char* buf, int& w, uint64_t v, int prec) {
  // With v = 1500 and prec = 3 the two zeros are skipped, 5 and the point are written, and 1 is
  // returned.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void putInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[40];
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating the minimum itself would overflow, so n + 1 is negated and the 1 added back unsigned,
  // giving 2^63.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  constexpr uint64_t kMicro = 1000, kMilli = 1000000, kSecond = 1000000000;
  if (u < kSecond) {
    int prec;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      out.append(buf + w, sizeof buf - w);
      return;
    } else if (u < kMicro) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign, UTF-8 C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = putFraction(buf, w, u, prec);
    putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = putFraction(buf, w, u, 9);
    putInt(buf, w, u % 60);
    u /= 60;
    // Minutes are written even when zero if hours follow: 3605 seconds gives "1h0m5s".
    if (u > 0) {
      buf[--w] = 'm';
      putInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.append(buf + w, sizeof buf - w);
}

std::string durationText(std::chrono::nanoseconds d) {
  std::string out;
  appendDuration(out, d);
  return out;
}

}  // namespace base
