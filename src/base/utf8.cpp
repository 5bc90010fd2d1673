/*
 * Converts between UTF-8 bytes and code points, keeping no state. The decoder reads one character
 * at a given offset and reports how many bytes it took, so a caller walks a text by adding that
 * length.
 */
#include "base/utf8.h"

namespace base {

// pos must be less than s.size(): the first byte is read without a check.
DecodedRune decodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t left = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedRune bad{0xFFFD, 1, false};
  size_t need;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return bad;
  }
  // This must come before p[1] and later bytes are read, or a cut sequence would be read past the
  // view's end.
  if (left < need) return bad;
  if (p[1] < lo || p[1] > hi) return bad;
  // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return bad;
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, need, true};
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace base
