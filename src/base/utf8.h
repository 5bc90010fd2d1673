// Strict UTF-8 decoding, one invalid byte at a time: an overlong form, a
// surrogate, a value above U+10FFFF or a truncated sequence decodes as
// U+FFFD with length 1, so every invalid byte is reported on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct DecodedRune {
  char32_t rune;
  size_t length;  // 1 for an invalid byte
  bool valid;
};

DecodedRune decodeRune(std::string_view s, size_t pos);
void appendUtf8(std::string& out, char32_t rune);

}  // namespace base
