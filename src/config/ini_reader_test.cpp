/*
 * Checks the INI reader from plain trees through %(name)s references to loaded settings. Most
 * tests give parseIni a short file and compare the dumped tree or the exact error text; two build
 * long chains of references in a loop to reach the limits on depth and on expanded size. The
 * closing tests go through the shared loading helpers, where section and key names have to meet
 * the real settings.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/reader_test_support.h"
#include "config/readers.h"

namespace config {
namespace {

// DEFAULT shows up only when a key landed in it, which is why an empty file gives {}, while a
// named section without keys still appears as an empty map. A section opened twice keeps its first
// place, so db stays ahead of server. A line splits at its first = or :, leaving later ones in the
// value.
TEST(IniReader, Trees) {
  const ReaderCase cases[] = {
      {"sections", "[server]\naddr = :8080\n\n[db]\nhost=h\nport: 3306\n",
       R"({server: {addr: ":8080"}, db: {host: "h", port: "3306"}})"},
      // Keys before the first header belong to DEFAULT and so never to a setting.
      {"keys before the first header", "addr = :1\n; comment\n# comment\n[server]\nport = 2\n",
       R"({DEFAULT: {addr: ":1"}, server: {port: "2"}})"},
      {"dotted section names nest", "[db.replica]\nhost = r\n[db]\nhost = p\n",
       R"({db: {replica: {host: "r"}, host: "p"}})"},
      {"values are text, taken whole", "[db]\npass =  a;b # c = d  \nempty =\nq = \"quoted\"\n",
       R"({db: {pass: "a;b # c = d", empty: "", q: "quoted"}})"},
      {"repeated section and key", "[db]\nhost = a\n[server]\n[db]\nhost = b\nuser = u\n",
       R"({db: {host: "b", user: "u"}, server: {}})"},
      {"a section wins over a key of its name", "[db]\nreplica = x\n[db.replica]\nhost = r\n",
       R"({db: {replica: {host: "r"}}})"},
      {"CRLF lines, blank header padding, comment after a header",
       "[ db ] ; primary\r\nhost = h\r\n", R"({db: {host: "h"}})"},
      {"empty file", "", "{}"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseIni(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

// In the first case db has its own host, which hides the one in DEFAULT, but no port, so the value
// becomes "h:1". "%(b) " is no reference because no s follows the bracket. In the cycle, a expands
// to the text of b, whose reference back to a is left as written; b ends the same way with its own
// name.
TEST(IniReader, References) {
  const ReaderCase cases[] = {
      {"same section first, then DEFAULT",
       "host = d\nport = 1\n[db]\nhost = h\naddr = %(host)s:%(port)s\n",
       R"({DEFAULT: {host: "d", port: "1"}, db: {host: "h", addr: "h:1"}})"},
      {"later key and nested reference", "[db]\na = <%(b)s>\nb = %(c)s%(c)s\nc = x\n",
       R"({db: {a: "<xx>", b: "xx", c: "x"}})"},
      {"unresolved stays as written", "[db]\na = %(nope)s %(b) %(\n",
       R"({db: {a: "%(nope)s %(b) %("}})"},
      {"another section's key is not seen", "[server]\nx = 1\n[db]\na = %(x)s\n",
       R"({server: {x: "1"}, db: {a: "%(x)s"}})"},
      // The reference that closes a cycle is unresolved.
      {"cycle", "[db]\na = %(b)s\nb = %(a)s\nself = -%(self)s-\n",
       R"({db: {a: "%(a)s", b: "%(b)s", self: "-%(self)s-"}})"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseIni(c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    EXPECT_EQ(dumpNode(got.value), c.want) << c.name;
  }
}

TEST(IniReader, ReferenceDepthIsCapped) {
  // k0 -> k1 -> ... -> k70: the chain is cut after 64 steps.
  std::string file = "[s]\n";
  for (int i = 0; i < 70; ++i)
    file += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
  file += "k70 = end\n";
  base::Result<Node> got = parseIni(file);
  ASSERT_TRUE(got.ok()) << got.error.text();
  // No key precedes [s], so DEFAULT is left out and s is the first member. Its keys keep file
  // order, which makes index i the key ki.
  const Node& s = got.value.members.at(0).second;
  // From k0, 64 steps reach k64, whose own text is left unexpanded.
  EXPECT_EQ(s.members.at(0).second.text, "%(k65)s");
  // k6 is exactly 64 steps from k70 (6 + 64), the longest chain that still resolves in full.
  EXPECT_EQ(s.members.at(6).second.text, "end");
}

// The chain is only 40 steps long, so the depth cap of 64 does not stop it; the limit on expanded
// size has to. Unlike a chain that is too deep, this fails the whole file.
TEST(IniReader, DoublingReferencesFailInsteadOfHanging) {
  // Each key doubles the next: 2^40 copies if expanded.
  std::string file = "[s]\n";
  for (int i = 0; i < 40; ++i) {
    file += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s%(k" +
            std::to_string(i + 1) + ")s\n";
  }
  file += "k40 = x\n";
  base::Result<Node> got = parseIni(file);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error.text(), "line 2: value references expand beyond the limit");
}

TEST(IniReader, Errors) {
  // One part here and 100 from the loop make 101, more than a name may have. The text must be
  // complete before the table takes its c_str(), as a later append could move the buffer.
  std::string deep = "[a";
  for (int i = 0; i < 100; ++i) deep += ".a";
  deep += "]\n";
  const ReaderCase cases[] = {
      {"too many parts", deep.c_str(), "line 1: too many parts in a dotted section name"},
      {"unclosed header", "[db]\nhost = h\n[server\n", "line 3: unclosed section header"},
      {"empty header", "\n[ ]\n", "line 2: empty section name"},
      {"text after a header", "[db] x\n", "line 1: unexpected text after a section header"},
      {"empty part of a dotted name", "[db..x]\n", "line 1: empty part in a dotted section name"},
      {"line without separator", "[db]\ns3cret\n",
       "line 2: expected key = value or a section header"},
      {"empty key", "[db]\n= v\n", "line 2: empty key"},
  };
  for (const ReaderCase& c : cases) {
    base::Result<Node> got = parseIni(c.content);
    ASSERT_FALSE(got.ok()) << c.name << " parsed as " << dumpNode(got.value);
    EXPECT_EQ(got.error.text(), c.want) << c.name;
  }
}

TEST(IniReader, LoadsLikeItsYamlTwin) {
  // The password needs no quotes here, because a : or # after the separator belongs to the value.
  expectSameAsYamlTwin("c.ini",
                       "; settings\n[server]\naddr = :8081\n\n[db]\nhost = 127.0.0.1\nport = 3307\n"
                       "user = app\npass = p@ss:w#rd\nname = endpoints\n");
}

// Keys in DEFAULT set nothing themselves, so addr and port keep their defaults, yet db can still
// refer to them: host becomes ":1". Names match settings whatever their case. Loading puts "While
// parsing config: " before the reader's own message.
TEST(IniReader, LoadConfigCases) {
  const LoadCase cases[] = {
      {"keys before the first section are no setting", "a.ini",
       "addr = :1\nport = 1\n[db]\nhost = %(addr)s\n",
       R"(addr=":9090" host=":1" port="3306" user="" pass="" name="")"},
      {"section names in capitals", "b.ini", "[DB]\nHOST = h\n",
       R"(addr=":9090" host="h" port="3306" user="" pass="" name="")"},
      {"syntax error", "c.ini", "[db\n", "While parsing config: line 1: unclosed section header"},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
