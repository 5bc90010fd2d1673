/*
 * Rewrites text so that control bytes, broken UTF-8 and unprintable characters show up as visible
 * escapes. Both public appenders share one left-to-right scan that adds to the caller's string;
 * they differ in the surrounding quotes and in whether '"' and '\' get a backslash. ASCII is
 * settled byte by byte, while anything from 0x80 up goes through decodeRune, whose length moves
 * the scan on, and isPrintableRune then picks between copying and escaping.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include "base/hex.h"
#include "base/utf8.h"

namespace base {

// Decides by Unicode general category. The ASCII space is answered first because its category, a
// separator, falls to the default with the other spaces, as do format characters, surrogates,
// private-use and unassigned code points.
bool isPrintableRune(char32_t r) {
  if (r == U' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

void appendEscaped(std::string& out, std::string_view text, bool escapeQuotes) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c == '"' || c == '\\') {
        if (escapeQuotes) out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7F) {
        // A run of plain ASCII goes out in one append (paths are mostly that).
        size_t start = i - 1;
        // Bytes from 0x80 up end the run whether char is signed (they are negative) or unsigned
        // (they exceed 0x7F), so a multi-byte character is left to decodeRune.
        while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F && text[i] != '"' &&
               text[i] != '\\') {
          ++i;
        }
        out.append(text.data() + start, i - start);
      } else {
        out += '\\';
        switch (c) {
          case '\a':
            out += 'a';
            break;
          case '\b':
            out += 'b';
            break;
          case '\f':
            out += 'f';
            break;
          case '\n':
            out += 'n';
            break;
          case '\r':
            out += 'r';
            break;
          case '\t':
            out += 't';
            break;
          case '\v':
            out += 'v';
            break;
          default:
            out += 'x';
            // The high four bits come first: 0x1B gives "\x1b".
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
      }
      continue;
    }
    DecodedRune d = decodeRune(text, i);
    // An invalid byte has length 1, so only it is escaped and decoding resumes at the next one: C0
    // 80 becomes "\xc0\x80".
    if (!d.valid) {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    } else if (isPrintableRune(d.rune)) {
      out.append(text.substr(i, d.length));
    } else if (d.rune < 0x10000) {
      out += "\\u";
      for (int s = 12; s >= 0; s -= 4) out += kHexDigits[(d.rune >> s) & 15];
    } else {
      out += "\\U";
      for (int s = 28; s >= 0; s -= 4) out += kHexDigits[(d.rune >> s) & 15];
    }
    i += d.length;
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text, true);
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

void appendConsoleSafe(std::string& out, std::string_view text) {
  appendEscaped(out, text, false);
}

}  // namespace base
