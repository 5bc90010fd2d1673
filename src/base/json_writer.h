// A compact JSON writer: the bytes of every JSON body the service sends.
//
// Members come out in the order they are written; callers write map members
// in ascending byte order of their names and record fields in declaration
// order. Texts are escaped by one rule: \" \\ \b \f \n \r \t, \u00XX for
// other control bytes, \u003c \u003e \u0026 for < > &, \u2028 and \u2029, and
// \ufffd for each byte that is not part of valid UTF-8. No whitespace, no
// trailing newline.
//
// The writer appends to a string it does not own (a reused per-connection
// buffer, say); it is a plain value used by one task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace base {

void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  // Clears out and writes into it; out must outlive the writer.
  explicit JsonWriter(std::string& out);

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& null();
  // {"name":"text"} in one call: the same bytes as beginObject, key, value
  // and endObject, for the one object written once per row of a long list.
  JsonWriter& textObject(std::string_view name, std::string_view text);

  // True when exactly one whole value was written and every container is
  // closed, with no misplaced key or value on the way.
  bool complete() const;
  std::string_view text() const { return out_; }
  // Moves the text out of the string written into, for a write that has to
  // wait: that string is left empty, and the writer is not used again.
  std::string takeText() { return std::move(out_); }

 private:
  void beforeValue();

  std::string& out_;
  uint64_t stack_ = 0;  // one bit per open container: 1 object, 0 array
  int depth_ = 0;
  bool first_ = true;        // no member yet in the innermost container
  bool keyPending_ = false;  // a key was written, its value not yet
  bool done_ = false;        // the top-level value is finished
  bool broken_ = false;
};

}  // namespace base
