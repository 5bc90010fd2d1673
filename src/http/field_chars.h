// The bytes a header field may hold. The request head and a chunked body's
// trailer lines judge their fields with these same predicates, so a line is
// refused alike wherever it stands.
#pragma once

#include <string_view>

namespace http {

// A byte of a token (a method or a field name).
inline bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A byte a field value may hold: anything but a control byte other than HTAB.
inline bool isFieldValueChar(unsigned char c) {
  return !isControl(c) || c == '\t';
}

}  // namespace http
