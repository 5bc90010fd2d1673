/*
 * Checks the dotenv parser at two levels: the tree or error text that parseDotenv gives for a
 * string, and the outcome of loading it as a named config file. Most cases sit in tables of name,
 * input and expected text, and trees are compared through their dumpNode form. The fixture sets a
 * few variables around each test, because references read the process environment before the file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

// The two unset variables matter as much as the two set ones: a value inherited from the caller's
// shell would beat the file's own DOTENV_TEST_KEY and change the results.
class DotenvReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DOTENV_TEST_HOME", "/home/u", 1);
    ::setenv("DOTENV_TEST_EMPTY", "", 1);
    ::unsetenv("DOTENV_TEST_UNSET");
    ::unsetenv("DOTENV_TEST_KEY");
  }
  void TearDown() override {
    ::unsetenv("DOTENV_TEST_HOME");
    ::unsetenv("DOTENV_TEST_EMPTY");
  }
};

// Among the traps: "x#y" keeps its # because no blank stands before it, and a repeated key keeps
// its first place in the tree while taking the last value.
TEST_F(DotenvReader, Trees) {
  const ReaderCase cases[] = {
      // Dotted names stay one top-level key each.
      {"dotted names", "SERVER.ADDR=:8080\ndb.host = h\nexport DB.PORT=3306\n",
       R"({SERVER.ADDR: ":8080", db.host: "h", DB.PORT: "3306"})"},
      {"comments and blanks", "# c\n\n  A=1 # c\nB=x#y\nC= #c\nD=\n",
       R"({A: "1", B: "x#y", C: "", D: ""})"},
      {"single quotes are literal", "A='x\\n$DOTENV_TEST_HOME # y'\nB='two\nlines'  # c\n",
       R"({A: "x\\n$DOTENV_TEST_HOME # y", B: "two\nlines"})"},
      {"double quotes", "A=\"a\\tb\\n\\\"q\\\" \\\\ \\$X \\w # not a comment\"\nB=\"x\ny\"\n",
       R"({A: "a\tb\n\"q\" \\ $X \\w # not a comment", B: "x\ny"})"},
      {"repeated key: the last wins", "A=1\nB=2\nA=3\n", R"({A: "3", B: "2"})"},
      {"export as a name", "export=1\n", R"({export: "1"})"},
      {"CRLF lines", "A=1\r\nB='2'\r\nC='x\r\ny'\r\nD=\"x\r\ny\"\r\n",
       R"({A: "1", B: "2", C: "x\ny", D: "x\ny"})"},
      {"empty file", "", "{}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseDotenv(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

// $5X counts as a reference because digits may start a name, so it vanishes from the result as an
// unset variable, and the blank before it ends the expected text.
TEST_F(DotenvReader, References) {
  const ReaderCase cases[] = {
      {"environment",
       "DB.PASS=$DOTENV_TEST_HOME\nQ='$DOTENV_TEST_HOME'\nD=\"${DOTENV_TEST_HOME}/x\"\n",
       R"({DB.PASS: "/home/u", Q: "$DOTENV_TEST_HOME", D: "/home/u/x"})"},
      // The environment wins over an earlier key, even when set but empty.
      {"environment before earlier keys",
       "DOTENV_TEST_HOME=file\nDOTENV_TEST_EMPTY=file\n"
       "A=$DOTENV_TEST_HOME|$DOTENV_TEST_EMPTY\n",
       R"({DOTENV_TEST_HOME: "file", DOTENV_TEST_EMPTY: "file", A: "/home/u|"})"},
      {"earlier keys only", "A=$DOTENV_TEST_KEY\nDOTENV_TEST_KEY=k\nB=${DOTENV_TEST_KEY}2\n",
       R"({A: "", DOTENV_TEST_KEY: "k", B: "k2"})"},
      {"unset is empty", "A=[$DOTENV_TEST_UNSET]\n", R"({A: "[]"})"},
      // Only capitals, digits and underscores make a name.
      {"not references", "A=$ $lower ${lower} ${DOTENV_TEST_HOME $5X\n",
       R"({A: "$ $lower ${lower} ${DOTENV_TEST_HOME "})"},
      {"name is the longest run of its characters",
       "A=$DOTENV_TEST_HOME_X|$DOTENV_TEST_HOMEx|$DOTENV_TEST_HOME-x\n",
       R"({A: "|/home/ux|/home/u-x"})"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseDotenv(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

// An unterminated value is reported at the line where it opens, though the search for the quote
// runs to the end of the file. The expected texts name the fault and not the value.
TEST_F(DotenvReader, Errors) {
  const ReaderCase cases[] = {
      {"bad character in a name", "A=1\nDB-HOST=x\n",
       "line 2: expected \"=\" after the variable name"},
      {"no name", "A=1\n=x\n", "line 2: expected a variable name"},
      {"no equals sign", "\nA\n", "line 2: expected \"=\" after the variable name"},
      {"unterminated single quote", "A='s3cret\nB=1\n", "line 1: unterminated single-quoted value"},
      {"unterminated double quote", "A=1\nB=\"x\\\"\n", "line 2: unterminated double-quoted value"},
      {"text after the closing quote", "A='a'b\n",
       "line 1: unexpected text after the closing quote"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseDotenv(c.content);
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

// One file mixes a comment, an export and both quote styles, and has to load to the same settings
// as the YAML form.
TEST_F(DotenvReader, LoadsLikeItsYamlTwin) {
  expectSameAsYamlTwin("c.env",
                       "# settings\nSERVER.ADDR=:8081\nexport DB.HOST=127.0.0.1\nDB.PORT=3307\n"
                       "DB.USER=app\nDB.PASS='p@ss:w#rd'\nDB.NAME=\"endpoints\"\n");
}

// The expected lines hold port 3306 and addr :9090 although the inputs set neither, so they cover
// the defaults too.
TEST_F(DotenvReader, LoadConfigCases) {
  const LoadCase cases[] = {
      {"reference", "a.env", "DB.PASS=$DOTENV_TEST_HOME\n",
       R"(addr=":9090" host="" port="3306" user="" pass="/home/u" name="")"},
      {"single quotes keep the text", "b.dotenv", "DB.PASS='$DOTENV_TEST_HOME'\n",
       R"(addr=":9090" host="" port="3306" user="" pass="$DOTENV_TEST_HOME" name="")"},
      {"syntax error", "c.env", "DB.PASS='s3cret\n",
       "While parsing config: line 1: unterminated single-quoted value"},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
