/*
 * Checks the HCL reader on its own first, then as part of loading settings. Tables of named cases
 * feed file text to parseHcl, and the outcome is compared as the one-line text dumpNode makes of
 * the tree or as the exact error message. The last two tests pass a file name and content to
 * shared helpers, and so cover what becomes of HCL's typed values and list-shaped blocks when
 * settings are filled from them.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

// The dump writes a number with its type, so a case pins both: 0x1F gives "31 int" (1*16 + 15),
// 017 gives "15 int" (1*8 + 7), and 1e3 stays a float64 though it is whole. A dotted key remains
// one flat key here and is not nested. In the <<- heredoc the four blanks shared by the lines go,
// so y keeps two.
TEST(HclReader, Trees) {
  const ReaderCase cases[] = {
      {"dotted top-level keys", "server.addr = \":8080\"\ndb.host = \"h\"\ndb.port = 3306\n",
       R"({server.addr: ":8080", db.host: "h", db.port: 3306 int})"},
      {"value types",
       "i = -42\nh = 0x1F\no = 017\nf = 2.5\ne = 1e3\nb = true\nc = false\n"
       "l = [1, \"a\", [],]\n\"quoted key\" = \"v\"",
       R"({i: -42 int, h: 31 int, o: 15 int, f: 2.5 float64, e: 1000 float64, b: true, )"
       R"(c: false, l: [1 int, "a", []], quoted key: "v"})"},
      {"string escapes and interpolation kept",
       R"(s = "a\tb\n\"q\" \\ \u00e9 \U0001F600 ${var.x["k"]}")",
       "{s: \"a\\tb\\n\\\"q\\\" \\\\ \u00e9 \U0001f600 ${var.x[\\\"k\\\"]}\"}"},
      {"comments and commas", "# c\n// c\n/* c\nc */ a = 1, b = 2 # c\n", "{a: 1 int, b: 2 int}"},
      {"heredocs", "a = <<EOT\nline 1\n  line 2\nEOT\nb = <<-EOT\n    x\n      y\n    EOT\n",
       R"({a: "line 1\n  line 2\n", b: "x\n  y\n"})"},
      // Objects and blocks are lists of maps: a section written so is not a map.
      {"object and block", "db = { host = \"h\" }\nserver { addr = \":1\" }\n",
       R"({db: [{host: "h"}], server: [{addr: ":1"}]})"},
      {"labelled blocks nest", "svc \"web\" \"a\" { port = 1 }\n",
       R"({svc: [{web: [{a: [{port: 1 int}]}]}]})"},
      {"repeated blocks add up, other keys take the last value",
       "s { a = 1 }\ns { a = 2 }\nx = 1\nx = 2\n", "{s: [{a: 1 int}, {a: 2 int}], x: 2 int}"},
      {"objects inside a list are maps", "l = [{a = 1}]\n", "{l: [{a: 1 int}]}"},
      {"largest integers", "a = 9223372036854775807\nb = -9223372036854775808\n",
       "{a: 9223372036854775807 int, b: -9223372036854775808 int}"},
      {"empty file", "", "{}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseHcl(c.content);
    // A failed parse has no tree worth comparing, so this ends the whole test; a wrong tree below
    // only marks its own case.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

// Columns count from 1. An unclosed string, comment or heredoc is reported where it opens, but an
// unclosed object or list where the input ends: "l = [1, 2" has 9 characters, hence column 10.
// Comparing the full message also proves that text from the file, such as s3cret, does not leak
// into it.
TEST(HclReader, Errors) {
  const ReaderCase cases[] = {
      {"missing value", "a = 1\nb =\n", "line 3, column 1: expected a value"},
      {"bare word value", "a = s3cret\n", "line 1, column 5: expected a value"},
      {"key without = or {", "a 1\n", "line 1, column 3: expected \"=\" or \"{\" after a key"},
      {"label then =", "a \"b\" = 1\n", "line 1, column 7: expected \"{\" after block labels"},
      {"unterminated string", "a = \"s3cret", "line 1, column 5: unterminated string"},
      {"newline in string", "a = \"x\ny\"", "line 1, column 5: newline in string"},
      {"unknown escape", "a = \"s3\\qret\"", "line 1, column 8: unknown escape sequence"},
      {"surrogate escape", "a = \"\\ud800\"", "line 1, column 6: invalid unicode escape"},
      {"unterminated comment", "a = 1 /* x", "line 1, column 7: unterminated comment"},
      {"unterminated object", "s {\n a = 1\n", "line 3, column 1: unterminated object"},
      {"unterminated list", "l = [1, 2", "line 1, column 10: unterminated list"},
      {"list without comma", "l = [1 2]", "line 1, column 8: expected \",\" or \"]\" in a list"},
      {"integer too large", "a = 9223372036854775808", "line 1, column 5: number out of range"},
      {"float too large", "a = 1e999", "line 1, column 5: number out of range"},
      {"bad octal", "a = 08", "line 1, column 5: malformed number"},
      {"bad float", "a = 1.2.3", "line 1, column 5: malformed number"},
      {"unterminated heredoc", "a = <<EOT\nx\n", "line 1, column 5: unterminated heredoc"},
      {"heredoc without anchor", "a = <<\nx\n", "line 1, column 5: malformed heredoc anchor"},
      {"stray character", "a = 1\n@", "line 2, column 1: unexpected character"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseHcl(c.content);
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

TEST(HclReader, NestingIsBounded) {
  // The brackets balance, so depth is the sole reason for this input to fail.
  std::string deep = "a = " + std::string(5000, '[') + std::string(5000, ']');
  base::Result<Node> got = parseHcl(deep);
  ASSERT_FALSE(got.ok());
  // "a = " fills columns 1 to 4, so column 105 holds the 101st bracket: 100 levels pass and the
  // next is refused. Changing the reader's limit moves this column.
  EXPECT_EQ(got.error.text(), "line 1, column 105: nesting too deep");
}

TEST(HclReader, LoadsLikeItsYamlTwin) {
  // Dotted keys are used because a db block would become a list and fail to load. The password
  // needs its quotes, since a bare # starts a comment in HCL.
  expectSameAsYamlTwin("c.hcl",
                       "server.addr = \":8081\"\ndb.host = \"127.0.0.1\"\ndb.port = 3307\n"
                       "db.user = \"app\"\ndb.pass = \"p@ss:w#rd\"\ndb.name = \"endpoints\"\n");
}

// Settings the file leaves out show their defaults, such as addr ":9090". Scalars turn into text,
// with true becoming "1". Decoding errors are gathered rather than stopping at the first, and are
// listed by key: 'db' comes before 'server' although the file has them the other way round.
TEST(HclReader, LoadConfigCases) {
  const LoadCase cases[] = {
      {"tfvars", "a.tfvars", "db.port = 3306\ndb.pass = true\ndb.user = 1.5\n",
       R"(addr=":9090" host="" port="3306" user="1.5" pass="1" name="")"},
      {"a block is not a map", "b.hcl", "db {\n  host = \"h\"\n}\n",
       "1 error(s) decoding:\n\n* 'db' expected a map, got 'slice'"},
      {"an object is not a map", "c.hcl", "server = { addr = \":1\" }\ndb = 5\n",
       "2 error(s) decoding:\n\n* 'db' expected a map, got 'int'\n"
       "* 'server' expected a map, got 'slice'"},
      {"a list does not convert", "d.hcl", "db.host = [\"a\", \"b\"]\n",
       "1 error(s) decoding:\n\n"
       "* 'db.host' expected type 'string', got unconvertible type 'slice', value: '[a b]'"},
      {"syntax error", "e.hcl", "db.host = \n",
       "While parsing config: line 2, column 1: expected a value"},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
