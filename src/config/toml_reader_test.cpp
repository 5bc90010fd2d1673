/*
 * Checks TOML input at two levels. The first two tests call parseToml directly and compare a
 * printed tree or an error text; the last two go through shared load helpers, where the expected
 * results also reflect defaults and decoding. Comparison in the direct tests is by exact string,
 * so a change in toml++'s message wording shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

TEST(TomlReader, Trees) {
  // The time 07:08:09.5 has 500000000 nanoseconds, printed as nine digits and then stripped of
  // trailing zeros. The offset -05:30 is -330 minutes, split after the sign into 330 / 60 = 5 and
  // 330 % 60 = 30. A datetime without an offset gets no suffix, unlike a zero offset, which prints
  // Z.
  const ReaderCase cases[] = {
      {"tables", "[server]\naddr = \":8080\"\n[db]\nhost = \"h\"\nport = 3306\n",
       R"({server: {addr: ":8080"}, db: {host: "h", port: 3306 int64}})"},
      {"members keep file order", "z = 1\na = 2\nm = 3\n", "{z: 1 int64, a: 2 int64, m: 3 int64}"},
      {"value types",
       "i = 0x10\nf = 2.5\ne = 1e3\nb = true\ns = 'lit\\n'\nl = [1, \"a\"]\n"
       "inf = inf\nnan = -nan\n",
       R"({i: 16 int64, f: 2.5 float64, e: 1000 float64, b: true, s: "lit\\n", )"
       R"(l: [1 int64, "a"], inf: inf float64, nan: nan float64})"},
      // Dates and times reach the decode step as values it cannot convert.
      {"dates and times",
       "a = 2024-01-02\nb = 07:08:09.5\nc = 2024-01-02T03:04:05Z\nd = 2024-01-02T03:04:05-05:30\n"
       "e = 2024-01-02T03:04:05\n",
       "{a: date(2024-01-02), b: time(07:08:09.5), c: datetime(2024-01-02T03:04:05Z), "
       "d: datetime(2024-01-02T03:04:05-05:30), e: datetime(2024-01-02T03:04:05)}"},
      // A quoted dotted key is one top-level key; a bare one nests.
      {"dotted keys", "\"server.addr\" = \":1\"\ndb.port = 7\n",
       R"({server.addr: ":1", db: {port: 7 int64}})"},
      {"inline table and array of tables", "db = {host = \"x\"}\n[[l]]\nk = 1\n[[l]]\nk = 2\n",
       R"({db: {host: "x"}, l: [{k: 1 int64}, {k: 2 int64}]})"},
      {"empty file", "", "{}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseToml(c.content);
    // ASSERT leaves the test at the first failed parse, before the value is read; a mere mismatch
    // below lets later cases run.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

TEST(TomlReader, ErrorsGivePositionAndKindOnly) {
  // Quoted file text must not survive into the message, but a lone punctuation mark does, hence
  // '=' in the last case. In the escape case the opening quote is at column 8 and the backslash at
  // 15, so column 16 is the q.
  const ReaderCase cases[] = {
      {"missing value", "[db]\nhost =\n",
       "line 2, column 7: Error while parsing key-value pair: expected value"},
      {"bad escape in a string", "[db]\npass = \"s3cret\\q\"\n",
       "line 2, column 16: Error while parsing string: unknown escape sequence"},
      {"integer too large", "port = 99999999999999999999\n",
       "line 1, column 28: Error while parsing decimal integer: is not representable in 64 "
       "bits"},
      {"table defined twice", "[db]\n[db]\n",
       "line 2, column 1: Error while parsing table header: cannot redefine existing table"},
      {"stray character", "[db]\n$ = 1\n",
       "line 2, column 1: Error while parsing root table: expected keys, tables, whitespace or "
       "comments"},
      {"bad character in a key", "[db]\npa$s = 1\n",
       "line 2, column 3: Error while parsing key-value pair: expected '='"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseToml(c.content);
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

TEST(TomlReader, LoadsLikeItsYamlTwin) {
  // The password holds ':' and '#' inside quotes and is followed by a real comment, so only the
  // second '#' may start one.
  expectSameAsYamlTwin("c.toml",
                       "[server]\naddr = \":8081\"\n\n[db]\nhost = \"127.0.0.1\"\nport = 3307\n"
                       "user = 'app'\npass = \"p@ss:w#rd\" # comment\nname = \"endpoints\"\n");
}

TEST(TomlReader, LoadConfigCases) {
  // Keys left out of the file show their defaults, such as port 3306. Decode errors are gathered
  // into one message ordered by key, so db.name precedes db.pass although the file has them the
  // other way round, and the password's value is hidden.
  const LoadCase cases[] = {
      {"types", "a.toml", "[db]\nport = 3306\npass = false\nuser = 2.0\n",
       R"(addr=":9090" host="" port="3306" user="2" pass="0" name="")"},
      {"top-level dotted key wins", "b.toml", "\"server.addr\" = \":1\"\n[server]\naddr = \":2\"\n",
       R"(addr=":1" host="" port="3306" user="" pass="" name="")"},
      {"dates and times do not convert", "c.toml",
       "[db]\nhost = 1979-05-27T07:32:00Z\npass = 2024-01-02\nname = 07:08:09\n",
       "3 error(s) decoding:\n\n"
       "* 'db.host' expected type 'string', got unconvertible type 'datetime', value: "
       "'1979-05-27T07:32:00Z'\n"
       "* 'db.name' expected type 'string', got unconvertible type 'time', value: '07:08:09'\n"
       "* 'db.pass' expected type 'string', got unconvertible type 'date', value: '<hidden>'"},
      {"integer section", "d.toml", "db = 5\n",
       "1 error(s) decoding:\n\n* 'db' expected a map, got 'int64'"},
      {"syntax error", "e.toml", "[db\n",
       "While parsing config: line 1, column 4: Error while parsing table header: expected ']'"},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
