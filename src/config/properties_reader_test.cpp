/*
 * Checks parseProperties directly, then through loadConfig, against tables of content and expected
 * text. Successful parses are compared in dumpNode's form and failures by their exact message. The
 * reference cases also set process environment variables, because a name that is not a key of the
 * file is looked up there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

TEST(PropertiesReader, Trees) {
  // In the continued lines, "two" ends in one backslash and so joins the empty line after it,
  // while x ends in two, an even number, which closes the line and decodes to a single backslash.
  // In the escapes, the pair D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
  // the lone DC00 becomes U+FFFD.
  const ReaderCase cases[] = {
      {"dotted keys nest", "server.addr = :8080\ndb.host=h\ndb.port: 3307\n",
       R"({server: {addr: ":8080"}, db: {host: "h", port: "3307"}})"},
      {"separators and comments", "# c\n! c\n  a b\nc=\nd\ne  =  x y  \n",
       R"({a: "b", c: "", d: "", e: "x y  "})"},
      {"continued lines", "a = one \\\n    two\\\n\nb = x\\\\\nc = y\n",
       R"({a: "one two", b: "x\\", c: "y"})"},
      {"escapes", "k\\ e\\=y = \\t\\u00e9\\uD83D\\uDE00\\q\nn = \\uDC00\n",
       "{k e=y: \"\\t\u00e9\U0001f600q\", n: \"\ufffd\"}"},
      {"repeated key: the last wins", "a = 1\nb = 2\na = 3\n", R"({a: "3", b: "2"})"},
      {"a map wins over a value of its name", "db = x\ndb.port = 1\n", R"({db: {port: "1"}})"},
      {"CRLF lines", "db.host = h\r\n", R"({db: {host: "h"}})"},
      {"empty file", "", "{}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseProperties(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

TEST(PropertiesReader, References) {
  ::setenv("PROPS_TEST_VAR", "from-env", 1);
  ::setenv("db.host", "env-loses", 1);
  ::unsetenv("PROPS_TEST_UNSET");
  // In the cycle, expanding a enters b, whose ${a} points back at a key in progress and so becomes
  // empty, given no such environment variable: a is "<>". Starting from b gives the same text.
  // PROPS_TEST_VAR names itself, which is also a cycle, but the environment has a value for it. A
  // "$" without a brace, or a "${" without its "}", stays as plain text.
  const ReaderCase cases[] = {
      // A key of the file comes before the environment, wherever it is.
      {"file key, earlier or later", "db.url = ${db.host}:${db.port}\ndb.host = h\ndb.port = 1\n",
       R"({db: {url: "h:1", host: "h", port: "1"}})"},
      {"environment, then nothing", "a = [${PROPS_TEST_VAR}][${PROPS_TEST_UNSET}]\n",
       R"({a: "[from-env][]"})"},
      {"not a reference", "a = $PROPS_TEST_VAR ${PROPS_TEST_VAR\n",
       R"({a: "$PROPS_TEST_VAR ${PROPS_TEST_VAR"})"},
      // A cycle is unresolved: the environment, else nothing.
      {"cycle", "a = <${b}>\nb = ${a}\nPROPS_TEST_VAR = ${PROPS_TEST_VAR}\n",
       R"({a: "<>", b: "<>", PROPS_TEST_VAR: "from-env"})"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseProperties(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
  ::unsetenv("PROPS_TEST_VAR");
  ::unsetenv("db.host");
}

TEST(PropertiesReader, Errors) {
  // Nesting is bounded: every later step walks the tree recursively.
  const std::string deep = std::string(100, '.') + " = x\n";
  // 99 dots make 100 empty parts, exactly kMaxNameParts, and are accepted; the 100 dots of deep
  // make 101 and are refused.
  const std::string limit = std::string(99, '.') + " = x\n";
  ASSERT_TRUE(parseProperties(limit).ok());
  const ReaderCase cases[] = {
      {"too many parts", deep.c_str(), "line 1: too many parts in a dotted key"},
      {"short \\u escape", "a = 1\nb = \\u12\n", "line 2: malformed \\uXXXX escape"},
      {"non-hex \\u escape", "a = \\\n  \\uzzzz\n", "line 1: malformed \\uXXXX escape"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseProperties(c.content);
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

TEST(PropertiesReader, LoadsLikeItsYamlTwin) {
  // db.name refers to a key set on the line after it. In the password, ":" and "#" are ordinary
  // characters: the separator has already been found, and "#" opens a comment only at the start of
  // a line.
  expectSameAsYamlTwin("c.properties",
                       "# settings\nserver.addr = :8081\ndb.host = 127.0.0.1\ndb.port = 3307\n"
                       "db.user = app\ndb.pass = p@ss:w#rd\ndb.name = ${db.schema}\n"
                       "db.schema = endpoints\n");
}

TEST(PropertiesReader, LoadConfigCases) {
  // "server.addr =" sets an empty text that replaces the default ":9090", whereas the absent
  // db.port keeps "3306".
  const LoadCase cases[] = {
      {"db.port", "a.properties", "db.port = 3307\n",
       R"(addr=":9090" host="" port="3307" user="" pass="" name="")"},
      {"other extensions", "b.props", "DB.HOST=h\n",
       R"(addr=":9090" host="h" port="3306" user="" pass="" name="")"},
      {"empty value is present", "c.prop", "server.addr =\n",
       R"(addr="" host="" port="3306" user="" pass="" name="")"},
      {"syntax error", "d.properties", "db.pass = \\u12\n",
       "While parsing config: line 1: malformed \\uXXXX escape"},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
