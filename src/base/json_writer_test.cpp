/*
 * Compares the writer's output byte for byte, first for single strings and then for one nested
 * document, and checks that misuse shows in complete(). The misuse cases look only at complete(),
 * as the text left behind by a misplaced call is of no use.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonString, Escapes) {
  struct Case {
    // std::string rather than a C string, so the case that starts with a NUL byte keeps all four
    // of its bytes.
    std::string in, want;
  };
  const Case cases[] = {
      {"plain / ' \x7f", "\"plain / ' \x7f\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},
      {"\xe2\x80", "\"\\ufffd\\ufffd\""},             // truncated sequence: one per byte
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, Documents) {
  std::string buf;
  JsonWriter w(buf);
  w.beginObject().key("code").value(-12).key("data").beginArray();
  w.beginObject().key("id").value("1").endObject();
  w.textObject("id", "<2>").textObject("\n", "").textObject("id", "3");
  w.textObject("id", std::string_view());  // a view with no pointer at all
  w.endArray().key("empty").beginArray().endArray().key("n").null().endObject();
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(
      w.text(),
      R"({"code":-12,"data":[{"id":"1"},{"id":"\u003c2\u003e"},{"\n":""},{"id":"3"},{"id":""}],"empty":[],"n":null})");
}

TEST(JsonWriter, IncompleteOrMisplaced) {
  // Shared by all the cases: each new writer clears it, so nothing carries over.
  std::string buf;
  {
    JsonWriter w(buf);
    w.beginObject().key("a");
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    // The object still closes and the value counts as finished; only the broken mark makes this
    // incomplete.
    w.beginObject().value("no key").endObject();
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    w.beginArray().key("k").endArray();
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    // The wrong closer is refused, so the object also stays open.
    w.beginObject().endArray();
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    w.value(1).value(2);
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    w.beginObject().textObject("a", "b").endObject();  // a member without a name
    EXPECT_FALSE(w.complete());
  }
  {
    JsonWriter w(buf);
    // No misuse here, but no value either, and an empty text is not a JSON document.
    EXPECT_FALSE(w.complete());
  }
}

}  // namespace
}  // namespace base
