// An integer appended to a string in decimal: its digits, after a '-' when
// negative. Inline and through a stack buffer, since the status line,
// Content-Length and the access-log line each write one per request.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <string>

namespace base {

template <std::integral T>
requires(!std::same_as<T, bool>) inline void appendDecimal(std::string& out, T v) {
  char buf[std::numeric_limits<T>::digits10 + 2];  // digits10 + 1 digits and a sign
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace base
