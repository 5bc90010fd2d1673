/*
 * Builds JSON straight into the caller's string, placing commas, colons and escapes as the calls
 * come. Each value passes through beforeValue, which checks that one may stand here and adds an
 * array's comma; in an object, key writes the comma and the colon. A misplaced call sets broken_,
 * which is never reset, and later calls may still append bytes, so the text counts only when
 * complete() is true.
 */
#include "base/json_writer.h"

#include <array>
#include <cstring>

#include "base/decimal.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace base {

namespace {

// True for an ASCII byte that goes out as it is; everything else (controls, the
// escaped characters, every byte of a multi-byte sequence) takes the slow path.
constexpr auto kPlainTable = [] {
  std::array<bool, 256> plain{};
  // DEL, 0x7f, stays plain: JSON requires escapes only for controls below 0x20, the quote and the
  // backslash.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  // JSON allows < > & as they are; escaped, they cannot form a tag or an entity where the text is
  // placed inside HTML.
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

bool isPlain(char c) {
  return kPlainTable[static_cast<unsigned char>(c)];
}

// The escape of an ASCII byte that is not plain.
void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '<':
      out += "\\u003c";
      return;
    case '>':
      out += "\\u003e";
      return;
    case '&':
      out += "\\u0026";
      return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.append(u, 6);
    }
  }
}

size_t plainPrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isPlain(s[i])) ++i;
  return i;
}

// Makes room for n more bytes at the end of out and returns where they go.
char* grow(std::string& out, size_t n) {
  // The pointer returned holds only until out next changes its size.
  size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

char* copyOut(char* p, std::string_view s) {
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  // Runs of plain bytes, nearly always the whole text, are copied at once.
  size_t i = plainPrefix(s);
  if (i == s.size()) {
    char* p = grow(out, s.size() + 2);
    *p++ = '"';
    p = copyOut(p, s);
    *p = '"';
    return;
  }
  // Room for the text and its quotes; escapes are longer than what they replace and may still make
  // out grow.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  out.append(s.data(), i);
  // At the top of each round s[i] is not plain, since plainPrefix stopped there. For a<b, the a is
  // copied before the loop, < is escaped, and b follows as the next run.
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      DecodedRune r = decodeRune(s, i);
      if (!r.valid) {
        out += "\\ufffd";
      } else if (r.rune == 0x2028 || r.rune == 0x2029) {
        // Both are valid inside JSON strings, but they ended a line in JavaScript string literals
        // before ES2019.
        out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, r.length);
      }
      i += r.length;
    } else {
      appendAsciiEscape(out, c);
      ++i;
    }
    size_t run = i;
    i += plainPrefix(s.substr(i));
    out.append(s.data() + run, i - run);
  }
  out += '"';
}

JsonWriter::JsonWriter(std::string& out) : out_(out) {
  out_.clear();
}

void JsonWriter::beforeValue() {
  if (done_) {
    broken_ = true;
    return;
  }
  if (depth_ == 0) return;
  // Bit depth_ - 1 is the innermost container: for an array inside an object depth_ is 2 and bit 1
  // is 0.
  bool inObject = (stack_ >> (depth_ - 1)) & 1;
  if (inObject) {
    if (!keyPending_) broken_ = true;
    keyPending_ = false;
  } else {
    if (!first_) out_ += ',';
  }
  first_ = false;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  // stack_ has 64 bits, so a 65th level would have no bit of its own, and a shift by 64 is
  // undefined.
  if (depth_ == 64) {
    broken_ = true;
    return *this;
  }
  stack_ |= uint64_t{1} << depth_;
  ++depth_;
  first_ = true;
  out_ += '{';
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  if (depth_ == 64) {
    broken_ = true;
    return *this;
  }
  // Cleared explicitly, because an object closed earlier at this depth leaves its 1 behind.
  stack_ &= ~(uint64_t{1} << depth_);
  ++depth_;
  first_ = true;
  out_ += '[';
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  if (depth_ == 0 || !((stack_ >> (depth_ - 1)) & 1) || keyPending_) {
    broken_ = true;
    return *this;
  }
  --depth_;
  out_ += '}';
  // The closed container is itself a member of the outer one, so the next member there needs a
  // comma even if this one was empty.
  first_ = false;
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  if (depth_ == 0 || ((stack_ >> (depth_ - 1)) & 1)) {
    broken_ = true;
    return *this;
  }
  --depth_;
  out_ += ']';
  first_ = false;
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (depth_ == 0 || !((stack_ >> (depth_ - 1)) & 1) || keyPending_) {
    broken_ = true;
    return *this;
  }
  // first_ turns false only when the value arrives in beforeValue; until then keyPending_ refuses
  // a second key.
  if (!first_) out_ += ',';
  appendJsonString(out_, name);
  out_ += ':';
  keyPending_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  beforeValue();
  appendDecimal(out_, number);
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::textObject(std::string_view name, std::string_view text) {
  // The object opens and closes within this call, so it needs no bit in stack_ and depth_ does not
  // move.
  beforeValue();
  // With nothing to escape the size is known beforehand: seven bytes of punctuation plus both
  // texts, so {"id":"3"} takes 2 + 1 + 7 = 10.
  if (plainPrefix(name) == name.size() && plainPrefix(text) == text.size()) {
    // {"name":"text"}, written in one piece
    char* p = grow(out_, name.size() + text.size() + 7);
    *p++ = '{';
    *p++ = '"';
    p = copyOut(p, name);
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    p = copyOut(p, text);
    *p++ = '"';
    *p = '}';
    if (depth_ == 0) done_ = true;
    return *this;
  }
  out_ += '{';
  appendJsonString(out_, name);
  out_ += ':';
  appendJsonString(out_, text);
  out_ += '}';
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  if (depth_ == 0) done_ = true;
  return *this;
}

bool JsonWriter::complete() const {
  // done_ is not enough: a second top-level value leaves it set and shows only in broken_.
  return done_ && !broken_ && depth_ == 0;
}

}  // namespace base
