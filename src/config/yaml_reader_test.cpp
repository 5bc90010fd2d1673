/*
 * Runs parseYaml on small and generated documents and checks either the Node tree it returns or
 * its exact error text, position included. Tests of good input look into the tree, using ASSERT
 * where a later index depends on the check. Tests of bad input go through errorOf, so accepted and
 * refused documents can share one table. Larger inputs are built in loops to reach the limits on
 * nesting and alias growth.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/readers.h"

namespace config {
namespace {

// Gives "ok" for success, so a table row can expect either outcome as plain text.
std::string errorOf(const std::string& yaml) {
  base::Result<Node> r = parseYaml(yaml);
  return r.ok() ? "ok" : r.error.text();
}

TEST(ParseYaml, KeepsKeysAsWrittenAndFileOrder) {
  // B stands before a and keeps its capital, so lower-casing or a case-blind sort of the keys
  // would show here.
  base::Result<Node> r = parseYaml("B: 1\na: [x, {K: v}]\n");
  ASSERT_TRUE(r.ok()) << r.error.text();
  ASSERT_EQ(r.value.kind, Node::Kind::Map);
  ASSERT_EQ(r.value.members.size(), 2u);
  EXPECT_EQ(r.value.members[0].first, "B");
  EXPECT_EQ(r.value.members[0].second.typeName, "int");
  const Node& list = r.value.members[1].second;
  ASSERT_EQ(list.kind, Node::Kind::List);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].members.at(0).first, "K");
}

TEST(ParseYaml, EmptyDocumentsAreNull) {
  for (std::string yaml : {"", "\n\n", "# comment\n", "---\n", "--- ~\n"}) {
    base::Result<Node> r = parseYaml(yaml);
    ASSERT_TRUE(r.ok()) << yaml << ": " << r.error.text();
    EXPECT_EQ(r.value.kind, Node::Kind::Null) << yaml;
  }
}

TEST(ParseYaml, HostileInputEndsInAnErrorNotACrash) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + char(c - 1);
    laughs += "]\n";
  }
  std::string deep(100, '[');
  // The brackets start at column 4, so the expected column 66 is the 63rd of them.
  deep = "a: " + deep + std::string(100, ']') + "\n";
  // stays under libfyaml's own depth limit, then grows through aliases
  std::string chain = "a0: &a0 " + std::string(30, '[') + "x" + std::string(30, ']') + "\n";
  for (int i = 1; i < 20; ++i) {
    std::string prev = "a" + std::to_string(i - 1), cur = "a" + std::to_string(i);
    chain +=
        cur + ": &" + cur + " " + std::string(30, '[') + "*" + prev + std::string(30, ']') + "\n";
  }

  const struct {
    std::string yaml, error;
  } cases[] = {
      {laughs, "line 4, column 37: aliases expand to more than 10000 nodes"},
      {"a: &a [*a]\n", "line 1, column 9: nesting too deep"},
      {deep, "line 1, column 66: Max depth exceeded"},
      {chain, "line 9, column 40: nesting too deep"},
      {"a: *nowhere\n", "line 1, column 5: unknown or recursive alias"},
      {"&k a: 1\n*k : 2\n", "line 2, column 2: duplicate key"},
      {"[a]: 1\n", "line 1, column 2: a mapping key must be a scalar"},
      {"a: !!int x\n", "line 1, column 10: the scalar does not match its tag"},
      {"a: !!map x\n", "line 1, column 10: a scalar cannot take a collection tag"},
      {"a: !!str [x]\n", "line 1, column 11: a sequence cannot take this tag"},
      {"a: !!seq {k: v}\n", "line 1, column 11: a mapping cannot take this tag"},
      // invalid UTF-8 never reaches libfyaml, which can hang on it
      {"a: \"\xff\xfe\"\n", "line 1, column 5: invalid UTF-8"},
      {"%YA\xcdL 1.2\n", "line 1, column 4: invalid UTF-8"},
      {"\xcd: b\n", "line 1, column 1: invalid UTF-8"},
      {"a: é\nb: c # \xed\xa0\x80\n", "line 2, column 8: invalid UTF-8"},
      // an unknown directive is only a warning
      {"%FOO bar\n---\na: 1\n", "ok"},
      // characters YAML does not allow; libfyaml crashes on some of them
      {std::string("? d:\t\0", 6), "line 1, column 6: a character YAML does not allow"},
      {std::string("a: \0b\n", 6), "line 1, column 4: a character YAML does not allow"},
      {"a: b\x1b[31m\n", "line 1, column 5: a character YAML does not allow"},
      {"a: \u0080\n", "line 1, column 4: a character YAML does not allow"},
      {"\ufeffa: \u00e9\t\u0085\U0001F600\r\n", "ok"},
      {"a: !<tag:x> 'b\n", "line 1, column 14: single-quoted scalar without closing quote"},
      {"%TAG !e! tag:e,2000:\n---\na: !f!x b\n", "line 3, column 4: undefined tag prefix"},
  };
  for (const auto& c : cases) {
    // The input is cut because the generated documents would flood a failure message.
    EXPECT_EQ(errorOf(c.yaml), c.error) << c.yaml.substr(0, 200);
  }
}

// Duplicates are found in one pass over each mapping, at any depth and in
// any spelling, even as the last of 200,000 keys.
TEST(ParseYaml, DuplicateKeysInLargeMappings) {
  constexpr int kKeys = 200000;
  std::string many;
  for (int i = 0; i < kKeys; ++i) many += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";

  base::Result<Node> r = parseYaml(many);
  ASSERT_TRUE(r.ok()) << r.error.text();
  ASSERT_EQ(r.value.members.size(), size_t{kKeys});
  for (int i = 0; i < kKeys; ++i) {
    // ASSERT stops at the first wrong key instead of reporting up to 200,000 of them.
    ASSERT_EQ(r.value.members[i].first, "k" + std::to_string(i));
    ASSERT_EQ(r.value.members[i].second.integer, i);
  }

  // Keys are compared by value, so a and 'a' collide, and the position is that of the second key's
  // text, after its opening quote.
  const struct {
    std::string yaml, error;
  } cases[] = {
      {many + "k0: again\n", "line 200001, column 1: duplicate key"},
      {"x:\n  a: 1\n  b: 2\n  a: 3\n", "line 4, column 3: duplicate key"},
      {"{a: 1, b: 2, a: 3}\n", "line 1, column 14: duplicate key"},
      {"a: 1\n'a': 2\n", "line 2, column 2: duplicate key"},
      {"- {a: 1, a: 2}\n", "line 1, column 10: duplicate key"},
      {"a: 1\nA: 2\n", "ok"},  // one setting after lower-casing, but not a duplicate here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.yaml), c.error) << c.yaml.substr(0, 100);
  }
}

TEST(ParseYaml, HugeScalarIsKept) {
  std::string big(4 << 20, 'x');
  base::Result<Node> r = parseYaml("a: " + big + "\n");
  ASSERT_TRUE(r.ok()) << r.error.text();
  // Only the size is compared, so a failure does not print 4 MiB of text.
  EXPECT_EQ(r.value.members.at(0).second.text.size(), big.size());
}

}  // namespace
}  // namespace config
