/*
 * Writes JSON straight into the caller's string while tracking whether the calls come in a valid
 * order. Values and opening brackets pass through beforeValue, which places commas in arrays and
 * demands a key in objects; key places the commas between members. Misuse does not stop the caller
 * but sets broken_, so complete() has to be asked at the end. Nesting is one bit per level in
 * stack_, 1 for an object and 0 for an array.
 */
#include "api/json.h"

#include <charconv>

#include "base/utf8.h"

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0, run = 0;  // run: start of bytes copied as they are
  auto flush = [&](size_t upto) { out.append(s.data() + run, upto - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      DecodedRune r = decodeRune(s, i);
      // Valid characters stay in the run; an invalid sequence becomes the replacement character.
      // U+2028 and U+2029 are escaped because older JavaScript takes them for line ends inside a
      // string.
      if (!r.valid || r.rune == 0x2028 || r.rune == 0x2029) {
        flush(i);
        out += !r.valid ? "\\ufffd" : (r.rune == 0x2028 ? "\\u2028" : "\\u2029");
        i += r.length;
        run = i;
      } else {
        i += r.length;
      }
      continue;
    }
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '<': esc = "\\u003c"; break;
      case '>': esc = "\\u003e"; break;
      case '&': esc = "\\u0026"; break;
      default: break;
    }
    if (esc == nullptr && c >= 0x20) {
      ++i;
      continue;
    }
    flush(i);
    if (esc != nullptr) {
      out += esc;
    } else {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
    run = ++i;
  }
  flush(i);
  out += '"';
}

// Keeps a reference, so the string must outlive the writer, and its earlier content is lost.
JsonWriter::JsonWriter(std::string& out) : out_(out) { out_.clear(); }

void JsonWriter::beforeValue() {
  if (done_) {
    broken_ = true;
    return;
  }
  if (depth_ == 0) return;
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
  // All 64 bits are in use, and a shift by 64 would be undefined.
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
  // Cleared explicitly, since an object closed earlier at this depth leaves its bit set.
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
  // One flag serves all levels: the parent now holds at least this object, so its next element
  // needs a comma.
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
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, r.ptr);
  if (depth_ == 0) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  if (depth_ == 0) done_ = true;
  return *this;
}

bool JsonWriter::complete() const { return done_ && !broken_ && depth_ == 0; }
