/*
 * Runs loadConfig on small files written to a scratch directory and compares either the decoded
 * fields or the whole error text. Most tests loop over a table of rows, with SCOPED_TRACE naming
 * the row that failed. Error texts are compared in full, so a change of wording, order or position
 * in a message shows up here. The rules of single keys are checked in YAML, while two tests repeat
 * the same expectations across the other syntaxes.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace config {
namespace {

// GoogleTest builds a new fixture for each test, so tests do not see each other's files. Within
// one test the rows reuse names such as c.yaml, and each write replaces the content of the row
// before; a row must therefore be loaded before the next one is written.
class LoadConfig : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    return scratch_.write(name, content);
  }

  ScratchDir scratch_{"config_test"};
  // Refers to the path held by scratch_, so it has to stay declared after it: members are
  // initialised in declaration order.
  const std::string& dir_ = scratch_.path();
};

// The text fields of a Config in the order the rows list them. They are filled by position and are
// all strings, so two swapped values still compile; note that user and pass come before name.
// admin is last and has a default, which lets most rows leave it out.
struct Expected {
  std::string addr, host, port, user, pass, name;
  std::string admin = "";
};

// Compares the seven text settings; sizes, times and TLS are left to the tests that set them. The
// ASSERT leaves this helper alone, not the test that called it, so a caller that goes on to read
// r.value has to check r.ok() itself.
void expectConfig(const base::Result<Config>& r, const Expected& e) {
  ASSERT_TRUE(r.ok()) << r.error.text();
  EXPECT_EQ(r.value.Server.Addr, e.addr);
  EXPECT_EQ(r.value.DB.Host, e.host);
  EXPECT_EQ(r.value.DB.Port, e.port);
  EXPECT_EQ(r.value.DB.User, e.user);
  EXPECT_EQ(r.value.DB.Pass, e.pass);
  EXPECT_EQ(r.value.DB.Name, e.name);
  EXPECT_EQ(r.value.Admin.Addr, e.admin);
}

// A plain scalar is first typed by the YAML rules and then turned into text, so the string fields
// hold the normalised value, not what was typed. 0123 is octal and gives 1*64 + 2*8 + 3 = "83",
// 1e3 gives "1000", true gives "1", and -0o17 gives "-15". Quoted text is kept as it stands, as in
// "0123", and yes and off are ordinary words here.
TEST_F(LoadConfig, YamlFilesDecode) {
  // What a file that sets nothing gives: just the listen address and the database port are filled.
  const Expected defaults{":9090", "", "3306", "", "", ""};
  // Some rows are easy to misread. A null falls back to the default or the nested form, while
  // empty text counts as a value and replaces the default. With db written as the scalar x,
  // db.host still applies but the port comes out empty, not "3306". The merge key << is not
  // expanded, so its host is ignored. 18446744073709551615 fits 64 bits and keeps its digits;
  // 99999999999999999999 does not and is rounded to 100000000000000000000.
  const struct {
    std::string yaml;
    Expected want;
  } cases[] = {
      {"", defaults},
      {"# only a comment\n\n", defaults},
      {"~\n", defaults},
      {"server:\n  addr: \":8080\"\ndb:\n  host: 127.0.0.1\n  port: \"3307\"\n  user: u\n"
       "  pass: p\n  name: n\n",
       {":8080", "127.0.0.1", "3307", "u", "p", "n"}},
      // keys in any case name the same setting
      {"DB:\n  HOST: h\n  Port: 1\nSERVER:\n  ADDR: a\n", {"a", "h", "1", "", "", ""}},
      // numbers, booleans and quoted text
      {"db:\n  port: 3306\n", defaults},
      {"db:\n  port: 3306.0\n", defaults},
      {"db:\n  port: 1e3\n  pass: 1.5\n", {":9090", "", "1000", "", "1.5", ""}},
      {"db:\n  pass: true\n  user: False\n", {":9090", "", "3306", "0", "1", ""}},
      {"db:\n  pass: yes\n  user: off\n", {":9090", "", "3306", "off", "yes", ""}},
      {"db:\n  pass: 0123\n  name: \"0123\"\n  user: '0x1F'\n  host: 0x1F\n",
       {":9090", "31", "3306", "0x1F", "83", "0123"}},
      {"db:\n  pass: 1_000\n  user: 0b101\n  name: -0o17\n  host: +12\n",
       {":9090", "12", "3306", "5", "1000", "-15"}},
      {"db:\n  pass: 18446744073709551615\n  user: 99999999999999999999\n",
       {":9090", "", "3306", "100000000000000000000", "18446744073709551615", ""}},
      {"db:\n  pass: 2024-07-01\n  user: .inf\n  name: -.Inf\n  host: .nan\n",
       {":9090", "NaN", "3306", "+Inf", "2024-07-01", "-Inf"}},
      {"db:\n  pass: !!str 12\n  user: !!int \"12\"\n  name: !!float 3\n",
       {":9090", "", "3306", "12", "12", "3"}},
      {"db:\n  pass: |\n    two\n    lines\n", {":9090", "", "3306", "", "two\nlines\n", ""}},
      {"db:\n  pass: \"x\\ \n    y\"\n  user: >\n    a\n\n     b\n",
       {":9090", "", "3306", "a\n\n b\n", "x  y", ""}},
      {"db:\n  pass: |- # a | b\n    p\n  \"x | y\": |-\n    n\n  user: |-\n    u\n",
       {":9090", "", "3306", "u", "p", ""}},
      {"db:\n  pass: 'a''''b'\n  'user': 'x\n    y'\n", {":9090", "", "3306", "x y", "a''b", ""}},
      // empty text is present, null is absent
      {"server:\n  addr: \"\"\ndb:\n  port: ''\n", {"", "", "", "", "", ""}},
      {"server:\n  addr: null\ndb:\n  port: ~\n", defaults},
      {"server:\n  addr:\ndb:\n  port: NULL\n", defaults},
      {"server:\ndb:\n", defaults},
      {"db: null\nserver: {}\n", defaults},
      // a top-level dotted key wins over the nested form
      {"server.addr: dotted\nserver:\n  addr: nested\n", {"dotted", "", "3306", "", "", ""}},
      {"server:\n  addr: nested\nserver.addr: dotted\n", {"dotted", "", "3306", "", "", ""}},
      {"db.port: 1\n", {":9090", "", "1", "", "", ""}},
      {"server.addr: null\nserver:\n  addr: nested\n", {"nested", "", "3306", "", "", ""}},
      // a dotted key still applies when its section is written as a scalar
      {"db: x\ndb.host: h\n", {":9090", "h", "", "", "", ""}},
      // unknown keys and sections are ignored
      {"log:\n  level: 3\ndb:\n  charset: utf8\n  host: h\n", {":9090", "h", "3306", "", "", ""}},
      {"db:\n  extra: [1, 2]\n  nested: {a: {b: c}}\n", defaults},
      // anchors and aliases
      {"base: &b {host: h, port: 7}\ndb: *b\n", {":9090", "h", "7", "", "", ""}},
      {"p: &p secret\ndb:\n  pass: *p\n", {":9090", "", "3306", "", "secret", ""}},
      {"db:\n  <<: {host: h}\n", defaults},
      // the admin address: no default, empty text stays empty
      {"admin:\n  addr: 127.0.0.1:9091\n", {":9090", "", "3306", "", "", "", "127.0.0.1:9091"}},
      {"admin.addr: \"[::1]:9091\"\nadmin:\n  addr: nested\n",
       {":9090", "", "3306", "", "", "", "[::1]:9091"}},
      {"ADMIN:\n  Addr: :9091\n", {":9090", "", "3306", "", "", "", ":9091"}},
      {"admin:\n  addr: \"\"\n", defaults},
      {"admin:\n  addr: ~\n", defaults},
      {"admin:\n", defaults},
      {"admin:\n  port: 9091\n", defaults},
      // only the first document counts
      {"db:\n  host: first\n---\ndb:\n  host: second\n", {":9090", "first", "3306", "", "", ""}},
      {"db:\n  host: first\n---\n[unclosed\n", {":9090", "first", "3306", "", "", ""}},
  };
  // A row that fails inside expectConfig does not end the loop, so the rows after it are still
  // checked. The last row also shows that text after the second --- is not parsed: its unclosed
  // bracket raises no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    expectConfig(loadConfig(write("c.yaml", c.yaml)), c.want);
  }
}

// Decoding does not stop at the first bad value: the problems are gathered into one message that
// starts with their count. They are listed by key, not in file order, so a file with user before
// host still reports db.host first.
TEST_F(LoadConfig, DecodeErrors) {
  // The long name prints as a bracket, 100 x's and a bracket, 102 bytes in all; the cut at 64
  // leaves the opening bracket and 63 x's, with no closing bracket. A bad db.pass keeps its type
  // in the message but not its value.
  const struct {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"db: localhost\n", "1 error(s) decoding:\n\n* 'db' expected a map, got 'string'"},
      {"db: [a]\nserver: 1\n",
       "2 error(s) decoding:\n\n* 'db' expected a map, got 'slice'\n"
       "* 'server' expected a map, got 'int'"},
      {"server: true\ndb: 1.5\n",
       "2 error(s) decoding:\n\n* 'db' expected a map, got 'float64'\n"
       "* 'server' expected a map, got 'bool'"},
      {"db:\n  host: [a, b]\n",
       "1 error(s) decoding:\n\n* 'db.host' expected type 'string', got unconvertible type "
       "'slice', value: '[a b]'"},
      {"db:\n  user: {k: v}\n  host: [a, 1]\n",
       "2 error(s) decoding:\n\n"
       "* 'db.host' expected type 'string', got unconvertible type 'slice', value: '[a 1]'\n"
       "* 'db.user' expected type 'string', got unconvertible type 'map', value: 'map[k:v]'"},
      {"server:\n  addr: {}\n",
       "1 error(s) decoding:\n\n* 'server.addr' expected type 'string', got unconvertible type "
       "'map', value: 'map[]'"},
      {"admin: 127.0.0.1:9091\n", "1 error(s) decoding:\n\n* 'admin' expected a map, got 'string'"},
      {"admin:\n  addr: [127.0.0.1, 9091]\n",
       "1 error(s) decoding:\n\n* 'admin.addr' expected type 'string', got unconvertible type "
       "'slice', value: '[127.0.0.1 9091]'"},
      // the password never shows; other values are cut to 64 bytes
      {"db:\n  pass: [hunter2]\n",
       "1 error(s) decoding:\n\n* 'db.pass' expected type 'string', got unconvertible type "
       "'slice', value: '<hidden>'"},
      {"db:\n  name: [" + std::string(100, 'x') + "]\n",
       "1 error(s) decoding:\n\n* 'db.name' expected type 'string', got unconvertible type "
       "'slice', value: '[" +
           std::string(63, 'x') + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Written as .yml, so these rows also cover the second YAML extension.
    base::Result<Config> r = loadConfig(write("c.yml", c.yaml));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), c.error);
  }
}

// The settings of our own beyond the required ones, each read in every
// syntax the way the required ones are (types as each syntax writes them);
// left out, each keeps its default and the rest is as it was. Each key's
// rules are checked in YAML below.
TEST_F(LoadConfig, OwnSettingsInEverySyntax) {
  // Here plain holds just the two addresses, and own has to repeat them, because the same required
  // values are expected from both texts.
  const struct {
    std::string file, plain, own;  // own: plain with every setting of our own
  } cases[] = {
      {"c.yaml", "server:\n  addr: 127.0.0.1:9090\ndb:\n  host: 127.0.0.1\n",
       "admin:\n  addr: \"127.0.0.1:9091\"\nserver:\n  addr: 127.0.0.1:9090\n"
       "  drain_seconds: 30\ndb:\n  host: 127.0.0.1\n  max_idle: 8\n  max_open: \"16\"\n"
       "  connect_timeout: 0.5\n  tls: verify-ca\n  tls_ca: /ca.pem\n"
       "  prepared_statements: cached\n"},
      {"c.toml", "[server]\naddr = \"127.0.0.1:9090\"\n[db]\nhost = \"127.0.0.1\"\n",
       "[server]\naddr = \"127.0.0.1:9090\"\ndrain_seconds = 30\n[db]\nhost = \"127.0.0.1\"\n"
       "max_idle = 8\nmax_open = \"16\"\nconnect_timeout = 0.5\ntls = \"verify-ca\"\n"
       "tls_ca = \"/ca.pem\"\nprepared_statements = \"cached\"\n[admin]\n"
       "addr = \"127.0.0.1:9091\"\n"},
      {"c.ini", "[server]\naddr = 127.0.0.1:9090\n[db]\nhost = 127.0.0.1\n",
       "[server]\naddr = 127.0.0.1:9090\ndrain_seconds = 30\n[db]\nhost = 127.0.0.1\n"
       "max_idle = 8\nmax_open = 16\nconnect_timeout = 0.5\ntls = verify-ca\ntls_ca = /ca.pem\n"
       "prepared_statements = cached\n[admin]\naddr = 127.0.0.1:9091\n"},
      {"c.properties", "server.addr = 127.0.0.1:9090\ndb.host = 127.0.0.1\n",
       "server.addr = 127.0.0.1:9090\ndb.host = 127.0.0.1\nadmin.addr = 127.0.0.1:9091\n"
       "server.drain_seconds = 30\ndb.max_idle = 8\ndb.max_open = 16\n"
       "db.connect_timeout = 0.5\ndb.tls = verify-ca\ndb.tls_ca = /ca.pem\n"
       "db.prepared_statements = cached\n"},
      {"c.hcl", "server.addr = \"127.0.0.1:9090\"\ndb.host = \"127.0.0.1\"\n",
       "server.addr = \"127.0.0.1:9090\"\ndb.host = \"127.0.0.1\"\n"
       "admin.addr = \"127.0.0.1:9091\"\nserver.drain_seconds = 30\ndb.max_idle = 8\n"
       "db.max_open = \"16\"\ndb.connect_timeout = 0.5\ndb.tls = \"verify-ca\"\n"
       "db.tls_ca = \"/ca.pem\"\ndb.prepared_statements = \"cached\"\n"},
      {"c.env", "SERVER.ADDR=127.0.0.1:9090\nDB.HOST=127.0.0.1\n",
       "SERVER.ADDR=127.0.0.1:9090\nDB.HOST=127.0.0.1\nADMIN.ADDR=127.0.0.1:9091\n"
       "SERVER.DRAIN_SECONDS=30\nDB.MAX_IDLE=8\nDB.MAX_OPEN=16\nDB.CONNECT_TIMEOUT=0.5\n"
       "DB.TLS=verify-ca\nDB.TLS_CA=/ca.pem\nDB.PREPARED_STATEMENTS=cached\n"},
      {"c.json", R"({"server": {"addr": "127.0.0.1:9090"}, "db": {"host": "127.0.0.1"}})",
       R"({"server": {"addr": "127.0.0.1:9090", "drain_seconds": 30}, "db": {"host":)"
       R"( "127.0.0.1", "max_idle": 8, "max_open": 16, "connect_timeout": 0.5, "tls":)"
       R"( "verify-ca", "tls_ca": "/ca.pem", "prepared_statements": "cached"}, "admin":)"
       R"( {"addr": "127.0.0.1:9091"}})"},
  };
  // The port is in none of the files, so "3306" shows that the default is applied whichever reader
  // was used.
  const Expected required{"127.0.0.1:9090", "127.0.0.1", "3306", "", "", ""};
  Expected withAdmin = required;
  withAdmin.admin = "127.0.0.1:9091";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    base::Result<Config> r = loadConfig(write(c.file, c.own));
    expectConfig(r, withAdmin);
    // expectConfig has already recorded the failure; this skips reading a value that is not there
    // and moves on to the next syntax.
    if (!r.ok()) continue;
    EXPECT_EQ(r.value.Server.DrainSeconds, 30u);
    EXPECT_EQ(r.value.DB.MaxIdle, 8u);
    // The YAML, TOML and HCL rows write this number in quotes and the JSON row does not; both
    // forms must decode to 16.
    EXPECT_EQ(r.value.DB.MaxOpen, 16u);
    // 0.5 seconds must come out as exactly 500 milliseconds, with no rounding error from a binary
    // fraction.
    EXPECT_EQ(r.value.DB.ConnectTimeout, std::chrono::milliseconds(500));
    EXPECT_EQ(r.value.DB.Tls, base::TlsMode::VerifyCa);
    EXPECT_EQ(r.value.DB.TlsCa, "/ca.pem");
    EXPECT_TRUE(r.value.DB.KeepStatements);

    // Replaces the file just loaded, under the same name, so the defaults below also show that
    // nothing is carried over from the previous load.
    base::Result<Config> plain = loadConfig(write(c.file, c.plain));
    expectConfig(plain, required);
    if (!plain.ok()) continue;
    EXPECT_EQ(plain.value.Server.DrainSeconds, 0u);
    // The pool defaults as numbers: 2 idle connections, and 0 for no bound on the open ones.
    EXPECT_EQ(plain.value.DB.MaxIdle, 2u);
    EXPECT_EQ(plain.value.DB.MaxOpen, 0u);
    EXPECT_EQ(plain.value.DB.ConnectTimeout, std::chrono::nanoseconds(0));
    EXPECT_EQ(plain.value.DB.Tls, base::TlsMode::Off);
    EXPECT_FALSE(plain.value.DB.KeepStatements);
  }
}

// The pool settings are whole numbers; absent or empty keeps the defaults,
// and a bad value or a bound below the idle count names its key.
TEST_F(LoadConfig, PoolSettings) {
  // Numbers are judged by value, not spelling: 16.0 gives 16 and 1e2 gives 100. An open limit of 0
  // means no bound, so it does not clash with a larger idle count, as the row with 100000 idle
  // shows. 100000 is also the highest value accepted.
  const struct {
    std::string file, content;
    size_t maxIdle, maxOpen;
  } good[] = {
      {"c.yaml", "db:\n  host: h\n", 2, 0},
      {"c.yaml", "db:\n  max_idle: 32\n  max_open: 64\n", 32, 64},
      {"c.yaml", "db:\n  max_idle: \"\"\n  max_open: ~\n", 2, 0},
      {"c.yaml", "db:\n  MAX_IDLE: \"0\"\n  max_open: 0\n", 0, 0},
      {"c.yaml", "db:\n  max_idle: 16.0\n  max_open: 1e2\n", 16, 100},
      {"c.yaml", "db:\n  max_idle: 100000\n", 100000, 0},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file + ": " + c.content);
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value.DB.MaxIdle, c.maxIdle);
    EXPECT_EQ(r.value.DB.MaxOpen, c.maxOpen);
  }
  // The middle of the message, from the quote that closes the key to the one that opens the
  // refused value. Each row adds the key before it and the value after it.
  const std::string number = "' expected a whole number from 0 to 100000, got '";
  // The two limits are compared after the defaults are in: max_open 1 on its own is refused
  // because max_idle is still 2. Text is not trimmed, so " 8" with its leading space fails. A list
  // is refused for its type, before its value is looked at as a number.
  const struct {
    std::string yaml, error;
  } bad[] = {
      {"db:\n  max_idle: -1\n", "1 error(s) decoding:\n\n* 'db.max_idle" + number + "-1'"},
      {"db:\n  max_open: 2.5\n", "1 error(s) decoding:\n\n* 'db.max_open" + number + "2.5'"},
      {"db:\n  max_open: 100001\n", "1 error(s) decoding:\n\n* 'db.max_open" + number + "100001'"},
      {"db:\n  max_idle: \" 8\"\n  max_open: ten\n",
       "2 error(s) decoding:\n\n* 'db.max_idle" + number + " 8'\n* 'db.max_open" + number + "ten'"},
      {"db:\n  max_idle: [8]\n",
       "1 error(s) decoding:\n\n* 'db.max_idle' expected type 'string', got unconvertible type "
       "'slice', value: '[8]'"},
      {"db:\n  max_open: 1\n",
       "1 error(s) decoding:\n\n* 'db.max_open' (1) must not be below 'db.max_idle' (2)"},
      {"db:\n  max_idle: 40\n  max_open: 32\n",
       "1 error(s) decoding:\n\n* 'db.max_open' (32) must not be below 'db.max_idle' (40)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.yaml);
    base::Result<Config> r = loadConfig(write("c.yaml", c.yaml));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), c.error);
  }
}

// The database's time settings: seconds with decimals; absent, empty or
// zero, none.
TEST_F(LoadConfig, DatabaseTimeSettings) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // An empty {} is a duration of zero, meaning no bound. The third row holds both ends of the
  // range: 0.000000001 is one nanosecond, the smallest step, and 604800 seconds is seven days, the
  // largest time accepted. 1e-3 is normalised before decoding and gives one millisecond.
  const struct {
    std::string file, content;
    nanoseconds connect, statement, poolWait, lifetime;
  } good[] = {
      {"c.yaml", "db:\n  host: h\n", {}, {}, {}, {}},
      {"c.yaml",
       "db:\n  connect_timeout: \"\"\n  statement_timeout: ~\n  max_lifetime: 0\n"
       "  pool_wait_timeout: 0.0\n",
       {},
       {},
       {},
       {}},
      {"c.yaml",
       "db:\n  connect_timeout: 0.5\n  statement_timeout: 2\n  pool_wait_timeout: 0.000000001\n"
       "  max_lifetime: 604800\n",
       milliseconds(500), seconds(2), nanoseconds(1), seconds(604800)},
      {"c.yaml", "db:\n  CONNECT_TIMEOUT: 1e-3\n", milliseconds(1), {}, {}, {}},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file + ": " + c.content);
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value.DB.ConnectTimeout, c.connect);
    EXPECT_EQ(r.value.DB.StatementTimeout, c.statement);
    EXPECT_EQ(r.value.DB.PoolWaitTimeout, c.poolWait);
    EXPECT_EQ(r.value.DB.MaxLifetime, c.lifetime);
  }
  // Shared by the four time keys, which have the same range and the same precision.
  const std::string expected =
      "' expected a number of seconds from 0 to 604800 with at most 9 decimals, got '";
  // "1." and ".5" are quoted so that YAML leaves them as text; they show that digits are needed on
  // both sides of the point. 0.0000000001 has ten decimals, one too many, and is refused, not
  // rounded to zero. 604800.5 is half a second over the limit. Infinity is reported in its
  // normalised form, +Inf.
  const struct {
    std::string yaml, error;
  } bad[] = {
      {"db:\n  connect_timeout: -1\n", "* 'db.connect_timeout" + expected + "-1'"},
      {"db:\n  statement_timeout: 5s\n", "* 'db.statement_timeout" + expected + "5s'"},
      {"db:\n  pool_wait_timeout: \"1.\"\n", "* 'db.pool_wait_timeout" + expected + "1.'"},
      {"db:\n  pool_wait_timeout: \".5\"\n", "* 'db.pool_wait_timeout" + expected + ".5'"},
      {"db:\n  max_lifetime: 604800.5\n", "* 'db.max_lifetime" + expected + "604800.5'"},
      {"db:\n  max_lifetime: 0.0000000001\n", "* 'db.max_lifetime" + expected + "0.0000000001'"},
      {"db:\n  max_lifetime: .inf\n", "* 'db.max_lifetime" + expected + "+Inf'"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.yaml);
    base::Result<Config> r = loadConfig(write("c.yaml", c.yaml));
    ASSERT_FALSE(r.ok());
    // Each row has a single mistake, so the heading with its count is added here and the rows hold
    // just the line about the key.
    EXPECT_EQ(r.error.text(), "1 error(s) decoding:\n\n" + c.error);
  }
}

// TLS to the database: the mode by name, and only the files the mode uses.
TEST_F(LoadConfig, DatabaseTlsSettings) {
  // The last row shows that required takes a client certificate and key without a CA file. Its
  // keys are in mixed case, which is allowed for keys but not for the mode names.
  const struct {
    std::string file, content;
    base::TlsMode tls;
    std::string ca, cert, key;
  } good[] = {
      {"c.yaml", "db:\n  host: h\n", base::TlsMode::Off, "", "", ""},
      {"c.yaml", "db:\n  tls: \"\"\n", base::TlsMode::Off, "", "", ""},
      {"c.yaml",
       "db:\n  tls: verify-identity\n  tls_ca: /ca.pem\n  tls_cert: /c.pem\n  tls_key: /k.pem\n",
       base::TlsMode::VerifyIdentity, "/ca.pem", "/c.pem", "/k.pem"},
      {"c.yaml", "db:\n  TLS: required\n  TLS_CERT: /c.pem\n  tls_key: /k.pem\n",
       base::TlsMode::Required, "", "/c.pem", "/k.pem"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file + ": " + c.content);
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value.DB.Tls, c.tls);
    EXPECT_EQ(r.value.DB.TlsCa, c.ca);
    EXPECT_EQ(r.value.DB.TlsCert, c.cert);
    EXPECT_EQ(r.value.DB.TlsKey, c.key);
  }
  // Ends inside the open quote, so a row completes it with the value as the decoder saw it.
  const std::string modes = "' expected off, required, verify-ca or verify-identity, got '";
  // A YAML true reaches the decoder as "1", so that is what the message shows, while on stays a
  // word. The later rows have a valid mode but files that do not suit it: a CA file needs a mode
  // that checks the certificate, and a key needs its certificate.
  const struct {
    std::string yaml, error;
  } bad[] = {
      {"db:\n  tls: on\n", "* 'db.tls" + modes + "on'"},
      {"db:\n  tls: REQUIRED\n", "* 'db.tls" + modes + "REQUIRED'"},
      {"db:\n  tls: true\n", "* 'db.tls" + modes + "1'"},
      {"db:\n  tls_ca: /ca.pem\n",
       "* 'db.tls_ca' is set but 'db.tls' is off: set it to required, verify-ca or "
       "verify-identity"},
      {"db:\n  tls: required\n  tls_ca: /ca.pem\n",
       "* 'db.tls_ca' is set but 'db.tls' is required, which checks no certificate: set it to "
       "verify-ca or verify-identity"},
      {"db:\n  tls: verify-ca\n  tls_key: /k.pem\n",
       "* 'db.tls_cert' and 'db.tls_key' go together: set both or neither"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.yaml);
    base::Result<Config> r = loadConfig(write("c.yaml", c.yaml));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), "1 error(s) decoding:\n\n" + c.error);
  }
}

// db.prepared_statements: "cached" keeps the lookup's statement per
// connection; absent or empty, it is prepared and closed per lookup.
TEST_F(LoadConfig, PreparedStatementsSetting) {
  // Leaving the key out and giving it empty text mean the same: the statement is not kept.
  const struct {
    std::string file, content;
    bool keep;
  } good[] = {
      {"c.yaml", "db:\n  host: h\n", false},
      {"c.yaml", "db:\n  prepared_statements: \"\"\n", false},
      {"c.yaml", "db:\n  PREPARED_STATEMENTS: cached\n", true},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file + ": " + c.content);
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value.DB.KeepStatements, c.keep);
  }
  // The value is matched exactly, capitals included, and it is not a switch: 1 does not turn it
  // on.
  for (const char* bad : {"Cached", "per-lookup", "1"}) {
    base::Result<Config> r =
        loadConfig(write("c.yaml", std::string("db:\n  prepared_statements: ") + bad + "\n"));
    // This loop has no SCOPED_TRACE, so the value is put into the failure message to tell which
    // one was accepted.
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error.text(), std::string("1 error(s) decoding:\n\n* 'db.prepared_statements' "
                                          "expected cached (or nothing), got '") +
                                  bad + "'");
  }
}

// The drain time is whole seconds, up to an hour; absent or empty, a stop
// does not drain.
TEST_F(LoadConfig, DrainSeconds) {
  // 3600 is the highest value accepted; the bad values further down start at 3601, just past it.
  const struct {
    std::string file, content;
    size_t seconds;
  } good[] = {
      {"c.yaml", "server:\n  addr: \":1\"\n", 0},
      {"c.yaml", "server:\n  drain_seconds: 30\n", 30},
      {"c.yaml", "server:\n  drain_seconds: \"\"\n", 0},
      {"c.yaml", "server:\n  DRAIN_SECONDS: 3600\n", 3600},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file + ": " + c.content);
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value.Server.DrainSeconds, c.seconds);
    // None of these rows sets the wait, so it must stay 0 even when a drain time is given: neither
    // setting implies the other.
    EXPECT_EQ(r.value.Server.DrainWaitSeconds, 0u);
  }
  // The two times are set to different values, 30 and 5, so a mix-up between the fields would
  // show.
  base::Result<Config> both =
      loadConfig(write("c.yaml", "server:\n  drain_seconds: 30\n  drain_wait_seconds: 5\n"));
  ASSERT_TRUE(both.ok()) << both.error.text();
  EXPECT_EQ(both.value.Server.DrainSeconds, 30u);
  EXPECT_EQ(both.value.Server.DrainWaitSeconds, 5u);
  // A fraction is refused, not rounded, and so is a number with a unit. The content ends without a
  // newline, which the YAML reader must accept.
  for (const char* bad : {"3601", "-1", "10s", "1.5"}) {
    base::Result<Config> r =
        loadConfig(write("c.yaml", std::string("server:\n  drain_seconds: ") + bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error.text(),
              std::string("1 error(s) decoding:\n\n* 'server.drain_seconds' expected a whole "
                          "number from 0 to 3600, got '") +
                  bad + "'");
  }
}

// The extension is settled before the file is touched, then opening and reading can each fail with
// a message of their own.
TEST_F(LoadConfig, ExtensionAndFileErrors) {
  // This file exists and holds valid YAML, so its row can fail for one reason alone: extensions,
  // unlike keys, are matched with their case.
  write("config.YAML", "db: {}\n");
  write("noext", "db: {}\n");
  ::mkdir((dir_ + "/dir.yaml").c_str(), 0755);
  // The extension comes from the last part of the path, so the dots in a.yaml.d do not count and
  // config has none. A name that ends in a dot has an empty one. missing.txt and missing.yaml are
  // both absent, but just the second gets as far as being opened. A directory can be opened, so
  // its failure is reported as "read", not "open".
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir_ + "/config.YAML", "Unsupported Config Type \"YAML\""},
      {dir_ + "/noext", "Unsupported Config Type \"\""},
      {dir_ + "/missing.txt", "Unsupported Config Type \"txt\""},
      {dir_ + "/trailing.", "Unsupported Config Type \"\""},
      {dir_ + "/a.yaml.d/config", "Unsupported Config Type \"\""},
      {dir_ + "/missing.yaml", "open " + dir_ + "/missing.yaml: no such file or directory"},
      {dir_ + "/dir.yaml", "read " + dir_ + "/dir.yaml: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    base::Result<Config> r = loadConfig(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), c.error);
  }
}

// A name that starts with its one dot is not treated as having no extension: ".yaml" is read as
// YAML, with nothing before the dot.
TEST_F(LoadConfig, HiddenFileNameIsAllExtension) {
  expectConfig(loadConfig(write(".yaml", "db:\n  host: h\n")), {":9090", "h", "3306", "", "", ""});
  expectConfig(loadConfig(write("c.yml", "db:\n  host: h\n")), {":9090", "h", "3306", "", "", ""});
}

TEST_F(LoadConfig, UnreadableFileGivesTheSystemReason) {
  // Permission bits do not stop root from reading, so the load would succeed and the assertion
  // below would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // Written first and closed to reading afterwards, so the file exists and the open itself is what
  // fails.
  std::string path = write("secret.yaml", "db: {}\n");
  ::chmod(path.c_str(), 0);
  base::Result<Config> r = loadConfig(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.text(), "open " + path + ": permission denied");
}

// A message gives the place and the kind of mistake, not the text found there, because that text
// may be a password, as in the second row.
TEST_F(LoadConfig, ParseErrorsArePrefixedAndShowNoFileContent) {
  const struct {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"db: [unclosed\n",
       "While parsing config: line 2, column 1: "
       "flow sequence without a closing bracket"},
      {"db:\n  pass: \"sec\\qret\"\n",
       "While parsing config: line 2, column 13: invalid escape in double-quoted string"},
      {"a: 1\na: 2\n", "While parsing config: line 2, column 1: duplicate key"},
      {"- a\n- b\n", "While parsing config: line 1, column 3: the top level is not a mapping"},
      {"just text\n", "While parsing config: line 1, column 1: the top level is not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    base::Result<Config> r = loadConfig(write("c.yaml", c.yaml));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), c.error);
  }
}

// A key path of more than 100 dotted parts is refused the same way in every
// syntax, however it is built: one long key, a table header, block labels,
// or a section and the keys inside it. Such files used to crash start-up.
TEST_F(LoadConfig, DeepDottedKeysAreRefusedInEverySyntax) {
  // Builds a key of the given number of parts: dotted(3) is "a.a.a". The loop starts at 1 because
  // the first part is already there.
  auto dotted = [](size_t parts) {
    std::string key = "a";
    for (size_t i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  // 199999 bytes long and far past the limit, so the count has to be made without going one call
  // deeper for each part.
  const std::string huge = dotted(100000);
  // The same depth written as HCL block labels: a name followed by 99999 quoted labels, with no
  // dots at all.
  const std::string labels = [] {
    std::string s = "a";
    for (int i = 1; i < 100000; ++i) s += " \"a\"";
    return s;
  }();
  const std::string error = "While parsing config: ";
  const std::string kind = "too many parts in a dotted key";
  // The rows that are not huge reach 101 parts, one too many, by adding up levels: db and x with
  // 99 more in YAML, a 60-part section with a 41-part key in INI. List items add no part, so db
  // with 100 inside an item is also 101. For the HCL labels, the 100th label is part 101 and
  // starts at column 3 + 99*4 = 399. The env, properties and INI messages give a line without a
  // column.
  const struct {
    std::string file, content, want;
  } cases[] = {
      {"c.yaml", huge + ": 1\n", error + "line 1, column 1: " + kind},
      {"c.yaml", "db:\n  x:\n    " + dotted(99) + ": 1\n", error + "line 3, column 5: " + kind},
      {"c.json", "{\"" + huge + "\": 1}", error + "line 1, column 2: " + kind},
      {"c.json", "{\"db\": [\n  {\"x.y\": 1},\n  {\"" + dotted(100) + "\": 2}]}",
       error + "line 3, column 4: " + kind},
      {"c.json", "{\"db\": {\"a\\\"\": 1, \"\\\"" + dotted(100) + "\": 2}}",
       error + "line 1, column 19: " + kind},
      {"c.toml", huge + " = 1\n", error + "line 1, column 1: " + kind},
      {"c.toml", "[" + huge + "]\n", error + "line 1, column 1: " + kind},
      {"c.toml", "[[x]]\n[" + dotted(50) + "]\n'q.q' = 1\n" + dotted(51) + " = 1\n",
       error + "line 4, column 1: " + kind},
      {"c.toml", "x = [{b = 1}, {" + dotted(100) + " = 2}]\n",
       error + "line 1, column 16: " + kind},
      {"c.hcl", huge + " = 1\n", error + "line 1, column 1: " + kind},
      {"c.hcl", labels + " {}\n", error + "line 1, column 399: " + kind},
      {"c.hcl", "x { y = { " + dotted(99) + " = 1 } }\n", error + "line 1, column 11: " + kind},
      {"c.env", huge + "=1\n", error + "line 1: " + kind},
      {"c.properties", huge + "=1\n", error + "line 1: " + kind},
      {"c.ini", "[db]\n" + huge + "=1\n", error + "line 2: " + kind},
      {"c.ini", "[" + dotted(60) + "]\n" + dotted(41) + "=1\n", error + "line 2: " + kind},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, as some of these contents run to hundreds of thousands.
    SCOPED_TRACE(c.file + ": " + c.content.substr(0, 60));
    base::Result<Config> r = loadConfig(write(c.file, c.content));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.text(), c.want);
  }

  // A path of exactly 100 parts is still read, and so is its setting.
  const std::string at = dotted(98);
  // Each file sets db.host beside the deep key, so a match shows that the settings were read and
  // the deep key was not merely tolerated.
  const Expected host{":9090", "h", "3306", "", "", ""};
  // The 98 parts of at and the two after it make 100, also when one is an HCL label or at is an
  // INI section. In the TOML row the quoted 'x.y' counts as one part: 50 + 1 + 49 = 100.
  const struct {
    std::string file, content;
  } fits[] = {
      {"f.yaml", at + ".b.c: 1\ndb:\n  host: h\n"},
      {"f.json", "{\"" + at + ".b.c\": 1, \"db\": {\"host\": \"h\"}}"},
      {"f.toml", "[db]\nhost = 'h'\n[" + dotted(50) + "]\n'x.y' = {" + dotted(49) + " = 1}\n"},
      {"f.hcl", "db.host = \"h\"\n" + at + " \"b\" { c = 1 }\n"},
      {"f.env", "DB.HOST=h\n" + at + ".b.c=1\n"},
      {"f.properties", "db.host=h\n" + at + ".b.c=1\n"},
      {"f.ini", "[db]\nhost=h\n[" + at + "]\nb.c=1\n"},
  };
  for (const auto& f : fits) {
    SCOPED_TRACE(f.file);
    expectConfig(loadConfig(write(f.file, f.content)), host);
  }
}

}  // namespace
}  // namespace config
