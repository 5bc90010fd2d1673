/*
 * Checks the exact bytes of the log entries, colour codes included, by calling the text builders
 * directly. Nothing is written to standard output, and durations are passed in as literals, so the
 * results do not depend on timing. The first test covers how arguments are put into a statement,
 * the others the layout of the entries and the choice between them.
 */
#include "db/query_log.h"

#include <gtest/gtest.h>

#include <chrono>

namespace db {

using namespace std::chrono_literals;

namespace {

TEST(SqlAsShownTest, QuotesEachArgumentAndEscapesWhatTheConsoleMustNotSee) {
  const std::string sql = "SELECT * FROM t WHERE id = ? LIMIT 1";
  struct Case {
    std::string id, shown;
  } cases[] = {
      {"42", "SELECT * FROM t WHERE id = '42' LIMIT 1"},
      {"", "SELECT * FROM t WHERE id = '' LIMIT 1"},
      {"it's", "SELECT * FROM t WHERE id = 'it\\'s' LIMIT 1"},
      {"''", "SELECT * FROM t WHERE id = '\\'\\'' LIMIT 1"},
      // backslashes and double quotes stay as they are
      {"a\\b\"c", "SELECT * FROM t WHERE id = 'a\\b\"c' LIMIT 1"},
      // a "?" inside the argument is data, not another placeholder
      {"?", "SELECT * FROM t WHERE id = '?' LIMIT 1"},
      // control bytes, DEL and invalid UTF-8 never reach the console raw
      {"\x1b[31m\r\n\x7f", "SELECT * FROM t WHERE id = '\\x1b[31m\\r\\n\\x7f' LIMIT 1"},
      {"\xff\xfe", "SELECT * FROM t WHERE id = '\\xff\\xfe' LIMIT 1"},
      {"caf\xc3\xa9", "SELECT * FROM t WHERE id = 'caf\xc3\xa9' LIMIT 1"},
  };
  // The raw id is streamed so that a failure names the case in the table.
  for (const Case& c : cases) EXPECT_EQ(sqlAsShown(sql, {c.id}), c.shown) << c.id;
  EXPECT_EQ(sqlAsShown("SELECT * FROM t", {}), "SELECT * FROM t");
  // Arguments are used up from left to right, one for each "?".
  EXPECT_EQ(sqlAsShown("a = ? AND b = ?", {"x", "y"}), "a = 'x' AND b = 'y'");
}

TEST(QueryLogTest, StatementEntries) {
  // An Error made with a text counts as failed; a default-constructed one, as used below, stands
  // for success.
  const base::Error failed =
      base::Error::make("Error 1146 (42S02): Table 't.ps_endpoints' doesn't exist");
  // 1234567 ns is 1.234567 ms, rounded to 1.235. That is far below the threshold, so the failure
  // alone brings the entry about.
  EXPECT_EQ(statementText("/src/h.cpp:12", 1234567ns, 0, failed, "SELECT 1"),
            "\x1b[31;1m/src/h.cpp:12 \x1b[35;1mError 1146 (42S02): Table 't.ps_endpoints' "
            "doesn't exist\n\x1b[0m\x1b[33m[1.235ms] \x1b[34;1m[rows:0]\x1b[0m SELECT 1");
  // an error that is also slow writes the error entry only
  EXPECT_EQ(statementText("f:1", 900ms, 3, failed, "S").substr(0, 11), "\x1b[31;1mf:1 ");
  // The 42 us show up as the three decimals of 250.042.
  EXPECT_EQ(statementText("/src/h.cpp:9", 250ms + 42us, 1, base::Error(), "SELECT 2"),
            "\x1b[32m/src/h.cpp:9 \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[250.042ms] "
            "\x1b[33m[rows:1]\x1b[35m SELECT 2\x1b[0m");
  // slow means strictly longer than 200 ms
  EXPECT_EQ(statementText("f:1", 200ms, 1, base::Error(), "S"), "");
  EXPECT_NE(statementText("f:1", 200ms + 1ns, 1, base::Error(), "S"), "");
  // A large row count does not make a statement slow; only its duration does.
  EXPECT_EQ(statementText("f:1", 5ms, 10000, base::Error(), "S"), "");
}

TEST(QueryLogTest, OpenFailureEntry) {
  EXPECT_EQ(
      openFailureText("/src/db/database.cpp:77", base::Error::make("dial tcp 127.0.0.1:1: "
                                                                   "connect: connection refused")),
      "\x1b[35m/src/db/database.cpp:77\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize "
      "database, got error dial tcp 127.0.0.1:1: connect: connection refused");
}

}  // namespace

}  // namespace db
