/*
 * Checks parseJson directly, then through loadConfig. Tables pair content with expected text:
 * trees are compared in dumpNode's compact form, failures by their exact message. The later tests
 * write the content to a temporary file, whose extension picks the parser, and compare the
 * resulting settings as one line of text.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

// dumpNode prints a number's type after it, so 3306 held as an integer would fail even though its
// value is equal. The largest number, 18446744073709551615, has no exact double and comes out
// rounded, as 1.8446744073709552e+19.
TEST(JsonReader, Trees) {
  const ReaderCase cases[] = {
      {"sections", R"({"server": {"addr": ":8080"}, "db": {"host": "h", "port": 3306}})",
       R"({server: {addr: ":8080"}, db: {host: "h", port: 3306 float64}})"},
      // Every number is floating point, however it is written.
      {"numbers", R"({"a": 1, "b": -2, "c": 1.5, "d": 1e3, "e": 18446744073709551615})",
       "{a: 1 float64, b: -2 float64, c: 1.5 float64, d: 1000 float64, e: 1.8446744073709552e+19 "
       "float64}"},
      {"scalars", R"({"t": true, "f": false, "n": null, "s": "x\u00e9\n"})",
       R"({t: true, f: false, n: null, s: "xé\n"})"},
      {"lists and nesting", R"({"l": [1, "a", [], {}], "m": {"k": {"j": "v"}}})",
       R"({l: [1 float64, "a", [], {}], m: {k: {j: "v"}}})"},
      {"dotted top-level key kept whole", R"({"server.addr": ":1", "DB": {"Host": "x"}})",
       R"({server.addr: ":1", DB: {Host: "x"}})"},
      {"empty object", " {} \n", "{}"},
      {"duplicate key: the last wins", R"({"a": 1, "a": 2})", "{a: 2 float64}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseJson(c.content);
    // ASSERT leaves the test at the first case that does not parse, so the value below is read
    // only from a successful result; a mere difference in the tree lets the remaining cases run.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

// A position is where parsing stopped. For incomplete input that is one past the last byte: the
// second line of the unclosed object has 6 bytes, hence column 7. For a wrong top-level value it
// is the value's first byte, after leading blanks and newlines.
TEST(JsonReader, Errors) {
  const ReaderCase cases[] = {
      {"empty file", "", "line 1, column 1: incomplete JSON"},
      {"only blanks", "  \n ", "line 2, column 2: incomplete JSON"},
      {"unclosed object", "{\n\"a\": 1", "line 2, column 7: incomplete JSON"},
      {"trailing comma", "{\"a\": 1,\n}", "line 2, column 1: syntax error"},
      {"text after the object", "{} x", "line 1, column 4: extra data"},
      {"array at the top", "\n  [1]", "line 2, column 3: the top-level value is not an object"},
      {"string at the top", "\"s\"", "line 1, column 1: the top-level value is not an object"},
      {"null at the top", "null", "line 1, column 1: the top-level value is not an object"},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", "line 1, column 8: syntax error"},
      {"comments are not JSON", "{} // c", "line 1, column 4: extra data"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseJson(c.content);
    // Text that parses by mistake is dumped as a tree, which shows what the parser made of it.
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

// A fault inside the password's value must not bring the value to the console.
TEST(JsonReader, ErrorsShowNoContent) {
  // The raw literal passes the backslash and q through unchanged. JSON has no such escape, so the
  // fault comes after s3cret has already been read.
  base::Result<Node> got = parseJson(R"({"db": {"pass": "s3cret\q"}})");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error.text().find("s3cret"), std::string::npos) << got.error.text();
}

TEST(JsonReader, LoadsLikeItsYamlTwin) {
  // The port is a JSON number here, yet it must end as the text "3307", like the twin's.
  expectSameAsYamlTwin("c.json", R"({"server": {"addr": ":8081"},
    "db": {"host": "127.0.0.1", "port": 3307, "user": "app", "pass": "p@ss:w#rd",
           "name": "endpoints"}})");
}

TEST(JsonReader, LoadConfigCases) {
  // Scalars become text on loading: 3306 gives "3306", 1.5 gives "1.5" and true gives "1". A null
  // leaves the default standing, and DB.HOST reaches host because loadConfig lower-cases keys. Two
  // bad sections are reported together in one error.
  const LoadCase cases[] = {
      {"empty JSON fails", "a.json", "", "While parsing config: line 1, column 1: incomplete JSON"},
      {"empty YAML succeeds", "a.yaml", "", kDefaultConfig},
      {"numeric port", "b.json", R"({"db": {"port": 3306, "pass": 1.5, "user": true}})",
       R"(addr=":9090" host="" port="3306" user="1" pass="1.5" name="")"},
      {"null is absent", "c.json", R"({"server": {"addr": null}, "db": null})", kDefaultConfig},
      {"top-level dotted key wins", "d.json",
       R"({"server.addr": ":1", "server": {"addr": ":2"}, "DB": {"HOST": "h"}})",
       R"(addr=":1" host="h" port="3306" user="" pass="" name="")"},
      {"section of the wrong type", "e.json", R"({"db": 5, "server": []})",
       "2 error(s) decoding:\n\n* 'db' expected a map, got 'float64'\n"
       "* 'server' expected a map, got 'slice'"},
      {"top-level array", "f.json", "[]",
       "While parsing config: line 1, column 1: the top-level value is not an object"},
  };
  // The rows share one temporary directory for the length of this call, and a row that fails does
  // not stop the later ones.
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
