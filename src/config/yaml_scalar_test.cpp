/*
 * Checks the scalar functions one by one with tables of source text and expected value. Plain and
 * tagged scalars yield a Node, which describe turns into a string of kind and text, so one
 * comparison covers both the chosen type and the value. The quoted and block functions yield
 * strings, and their tables use nullopt for input that must be refused. Each test walks its table
 * with EXPECT, so one wrong row does not hide the others, and prints the input because the rows
 * share one source line.
 */
#include "config/yaml_scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/decode.h"

namespace config {
namespace {

// What a plain scalar becomes, shown as its kind and the text a field takes.
std::string describe(const Node& n) {
  std::string text;
  const char* kind = "";
  switch (n.kind) {
    case Node::Kind::Null:
      // Returns without a colon, so null cannot be confused with the string "null", which shows as
      // "str:null".
      return "null";
    case Node::Kind::String:
      kind = "str:";
      break;
    case Node::Kind::Bool:
      kind = "bool:";
      break;
    case Node::Kind::Int:
      // Marks where the signed range ends: 9223372036854775807 is "int:", one more is "uint:".
      kind = n.isUnsigned ? "uint:" : "int:";
      break;
    case Node::Kind::Float:
      kind = "float:";
      break;
    default:
      return "other";
  }
  // scalarText writes into text, which is then joined to the kind. Kinds without scalar text have
  // already returned.
  scalarText(n, text);
  return kind + text;
}

TEST(ResolvePlainScalar, Table) {
  // The long octal rows sit on the 64-bit edge: a 1 and 21 sevens after the leading zero are 64
  // one bits, the largest uint64, while a 2 and 21 zeros are 2^64 and stay text. The row
  // "+9223372036854775808" is the double 2^63, whose expected text is rounded to fewer digits.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "null"},
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"nULL", "str:nULL"},
      {"true", "bool:1"},
      {"True", "bool:1"},
      {"TRUE", "bool:1"},
      {"false", "bool:0"},
      {"False", "bool:0"},
      {"FALSE", "bool:0"},
      {"yes", "str:yes"},
      {"on", "str:on"},
      {"tRUE", "str:tRUE"},
      {"0", "int:0"},
      {"-0", "int:0"},
      {"42", "int:42"},
      {"+42", "int:42"},
      {"-42", "int:-42"},
      {"0123", "int:83"},
      {"-0123", "int:-83"},
      {"0o17", "int:15"},
      {"0O17", "int:15"},
      {"0x1F", "int:31"},
      {"-0x1f", "int:-31"},
      {"0b101", "int:5"},
      {"1_000", "int:1000"},
      {"0x_1_F", "int:31"},
      {"_1", "str:_1"},
      {"0x", "str:0x"},
      {"0b2", "str:0b2"},
      {"9223372036854775807", "int:9223372036854775807"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"9223372036854775808", "uint:9223372036854775808"},
      {"18446744073709551615", "uint:18446744073709551615"},
      {"+9223372036854775808", "float:9223372036854776000"},
      {"-9223372036854775809", "float:-9223372036854776000"},
      // a leading zero means octal: other digits, or too many, are text
      {"08", "str:08"},
      {"0128", "str:0128"},
      {"0987", "str:0987"},
      {"-0987", "str:-0987"},
      {"+09", "str:+09"},
      {"0_987", "str:0_987"},
      {"00", "int:0"},
      {"-0_17", "int:-15"},
      {"+0o17", "int:15"},
      {"0o8", "str:0o8"},
      {"01777777777777777777777", "uint:18446744073709551615"},
      {"02000000000000000000000", "str:02000000000000000000000"},
      {"0x1_0000_0000_0000_0000", "str:0x1_0000_0000_0000_0000"},
      // a fraction or an exponent makes a float, leading zero or not
      {"0987.5", "float:987.5"},
      {"09e2", "float:900"},
      {"3306.0", "float:3306"},
      {"1e3", "float:1000"},
      {"1.5E-1", "float:0.15"},
      {"1.", "float:1"},
      {".5", "float:0.5"},
      {"-.5", "float:-0.5"},
      {"1_0.5", "float:10.5"},
      {"1e-400", "float:0"},
      {"1e400", "str:1e400"},
      {".", "str:."},
      {".5_0", "str:.5_0"},
      {"1.2.3", "str:1.2.3"},
      {".inf", "float:+Inf"},
      {"+.INF", "float:+Inf"},
      {"-.Inf", "float:-Inf"},
      {".NaN", "float:NaN"},
      {".nAn", "str:.nAn"},
      {"2024-07-01", "str:2024-07-01"},
      {"12:30", "str:12:30"},
      {"1 2", "str:1 2"},
      {"+", "str:+"},
      {"-", "str:-"},
      {"0xG", "str:0xG"},
      {"<<", "str:<<"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(resolvePlainScalar(c.in)), c.want) << "input: " << c.in;
  }
}

TEST(SingleQuotedValue, QuotesAndFolding) {
  // Ten quotes are five pairs and give five quotes. A backslash means nothing in this style, so
  // the row with \n keeps both characters. In the last row the pairs stand on both sides of a
  // break, which must fold without disturbing them.
  const struct {
    std::string inner, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"it''s", "it's"},
      {"ab''''cd", "ab''cd"},
      {"''''''''''", "'''''"},
      {" spaced ", " spaced "},
      {"a\\n\"#", "a\\n\"#"},
      {"one\ntwo", "one two"},
      {"one  \n   two", "one two"},
      {"one\n\ntwo", "one\ntwo"},
      {"one\n  \n\t\n  two", "one\n\ntwo"},
      {"one\r\ntwo\rthree", "one two three"},
      {" a\n", " a "},
      {"a\n  ", "a "},
      {"x''\n''y", "x' 'y"},
  };
  for (const auto& c : cases) {
    // PrintToString shows breaks and tabs as escapes, so rows that differ only in white space can
    // be told apart.
    EXPECT_EQ(singleQuotedValue(c.inner), c.want) << testing::PrintToString(c.inner);
  }
}

TEST(DoubleQuotedValue, EscapesAndFolding) {
  // Raw literals hand the backslashes to the function unchanged; rows with real breaks use
  // ordinary literals instead. The expected string of simple escapes gives its length, 12, because
  // it contains a NUL that would otherwise end it early.
  const struct {
    std::string inner;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"plain 'text'", "plain 'text'"},
      {R"(\"\\\/\t\n\r\0\a\b\v\f\e)", std::string("\"\\/\t\n\r\0\a\b\v\f\x1b", 12)},
      {R"(\x41\u00e9\U0001F600)", "Aé😀"},
      {R"(\N\_\L\P)", "\u0085\u00a0\u2028\u2029"},
      {"a\\ \nb", "a  b"},
      {"a\\t  \n  b", "a\t b"},
      {"a  \n\n  b", "a\nb"},
      {"a\\\n   b", "ab"},
      {"a \\\n \n  b", "a \nb"},
      {"\\ \\ x", "  x"},
      {"a\r\nb", "a b"},
      {R"(\q)", std::nullopt},
      {R"(\x4)", std::nullopt},
      {R"(\ud800)", std::nullopt},
      {"\\", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares optionals, so a refused input matches only nullopt, not an empty string.
    EXPECT_EQ(doubleQuotedValue(c.inner), c.want) << testing::PrintToString(c.inner);
  }
}

TEST(BlockScalarValue, LiteralFoldedAndChomping) {
  // The body includes its indentation and breaks. In the folded row with "more", the breaks around
  // the deeper line are kept, while "a" and "b" in the row before it join with a space. The rows
  // ending in two spaces without a break show that such a rest adds no line, even under keep. The
  // last two rows are refused: an explicit indentation indicator, and a leading line of spaces
  // deeper than the first content.
  const struct {
    std::string header, body;
    std::optional<std::string> want;
  } cases[] = {
      {"|", "  a\n  b\n", "a\nb\n"},
      {"|-", "  a\n  b\n\n", "a\nb"},
      {"|+", "  a\n\n\n", "a\n\n\n"},
      {"|", "\n  a\n   b\n\n", "\na\n b\n"},
      {">", "  a\n  b\n\n  c\n", "a b\nc\n"},
      {">", "  a\n\n   more\n\n  b\n", "a\n\n more\n\nb\n"},
      {">-", "  a\n   x\n  b\n", "a\n x\nb"},
      {"> # comment", "  a\n  b\n", "a b\n"},
      {"|", "  a\n  ", "a\n"},
      {"|+", "  a\n\n  ", "a\n\n"},
      {"|", "  tail without break", "tail without break\n"},
      {"|", "\n\n", ""},
      {"|+", "\n\n", "\n\n"},
      {"|2", "   a\n", std::nullopt},
      {"|", "    \n  a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockScalarValue(c.header, c.body), c.want)
        << c.header << " " << testing::PrintToString(c.body);
  }
}

TEST(ResolveTaggedScalar, TagDecidesOrRejects) {
  // The tags are written in full, as coreTag expects them, and not in the short !! form.
  const struct {
    std::string tag, in, want;  // want "reject" when the text does not fit
  } cases[] = {
      {"tag:yaml.org,2002:str", "12", "str:12"},
      {"tag:yaml.org,2002:str", "", "str:"},
      {"!", "true", "str:true"},
      {"tag:yaml.org,2002:int", "0x10", "int:16"},
      {"tag:yaml.org,2002:int", "1.5", "reject"},
      {"tag:yaml.org,2002:float", "3", "float:3"},
      {"tag:yaml.org,2002:float", "abc", "reject"},
      {"tag:yaml.org,2002:bool", "True", "bool:1"},
      {"tag:yaml.org,2002:bool", "yes", "reject"},
      {"tag:yaml.org,2002:null", "~", "null"},
      {"tag:yaml.org,2002:null", "x", "reject"},
      {"tag:yaml.org,2002:map", "x", "reject"},
  };
  for (const auto& c : cases) {
    std::optional<Node> n = resolveTaggedScalar(coreTag(c.tag), c.in);
    // "reject" cannot clash with a real string value, which describe would start with "str:".
    EXPECT_EQ(n ? describe(*n) : "reject", c.want) << c.tag << " " << c.in;
  }
  // Checked on coreTag alone, because resolveTaggedScalar gives text for None just as it does for
  // Str.
  EXPECT_EQ(coreTag("!local"), CoreTag::None);
  EXPECT_EQ(coreTag("tag:yaml.org,2002:binary"), CoreTag::None);
}

}  // namespace
}  // namespace config
