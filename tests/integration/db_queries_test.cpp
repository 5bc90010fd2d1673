// The database module against a real MariaDB: opening, both queries, the
// record shapes a table can have, the query log, the pool under load.
//
// caching_sha2_password and sha256_password cannot be exercised here:
// MariaDB implements neither, so only mysql_native_password is tested.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "db/database.h"
#include "db/endpoint.h"
#include "metrics/counters.h"
#include "support/database.h"
#include "support/ports.h"
#include "support/recording_relay.h"
#include "support/run_task.h"

namespace asio = boost::asio;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

db::DatabaseSettings settingsFor(const testdb::Schema& s) {
  return db::DatabaseSettings{"127.0.0.1", testdb::port(), s.user(), s.password(), s.name()};
}

struct Listed {
  base::Error error;
  std::vector<std::string> ids;
};

asio::awaitable<Listed> listIds(db::Database& db) {
  Listed out;
  out.error =
      co_await db::listEndpointIds(db, [&out](std::string_view id) { out.ids.emplace_back(id); });
  co_return out;
}

struct Found {
  base::Error error;
  std::string id;
};

asio::awaitable<Found> lookUp(db::Database& db, std::string id) {
  db::Endpoint e;
  Found out;
  out.error = co_await db::findEndpoint(db, e, "id = ?", id);
  out.id = e.ID;
  co_return out;
}

class DbTest : public ::testing::Test {
 protected:
  void open(std::string_view tableSql = testdb::Schema::kDefaultTable, db::PoolLimits limits = {},
            bool keepStatements = false) {
    schema_.emplace(tableSql);
    db::DatabaseSettings settings = settingsFor(*schema_);
    settings.KeepStatements = keepStatements;
    auto opened = db::setupDB(settings, limits);
    ASSERT_TRUE(opened.ok()) << opened.error.text();
    db_ = opened.value;
  }
  void SetUp() override {
    if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  }
  Listed list() { return runTask(io_, listIds(*db_)); }
  // The connections the server holds for the schema's user once they come
  // down to want: the server notices quit commands a moment after they go.
  int settledConnections(int want) {
    int open = 0;
    for (int i = 0; i < 100; ++i) {
      open = schema_->userConnections();
      if (open <= want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return open;
  }
  Found find(std::string id) { return runTask(io_, lookUp(*db_, std::move(id))); }

  asio::io_context io_{1};
  std::optional<testdb::Schema> schema_;
  std::shared_ptr<db::Database> db_;  // destroyed before io_, which its connections use
};

TEST_F(DbTest, OpeningLeavesExactlyOneIdleConnection) {
  open();
  EXPECT_EQ(db_->pool().idleCount(), 1u);
  EXPECT_EQ(schema_->userConnections(), 1);
  // and that connection serves the next statement
  schema_->insertIds({"edge-01"});
  EXPECT_EQ(find("edge-01").id, "edge-01");
  EXPECT_EQ(schema_->userConnections(), 1);
}

TEST(DbOpenTest, FailuresReportTheirCauseAndLogTheErrorEntry) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema schema;
  std::string refused = std::to_string(freePort());  // nothing listens there
  struct Case {
    db::DatabaseSettings settings;
    std::string error;  // exact, or a prefix when prefix is set
    bool prefix = false;
  } cases[] = {
      {{"127.0.0.1", refused, schema.user(), schema.password(), schema.name()},
       "dial tcp 127.0.0.1:" + refused + ": connect: connection refused"},
      {{"", refused, schema.user(), schema.password(), schema.name()},
       "dial tcp 127.0.0.1:" + refused + ": connect: connection refused"},
      {{"127.0.0.1", testdb::port(), schema.user(), "wrong", schema.name()},
       "Error 1045 (28000): Access denied for user '" + schema.user() + "'@",
       true},
      {{"127.0.0.1", testdb::port(), schema.user(), schema.password(), "no_such_schema"},
       "Error 1044 (42000): Access denied for user '" + schema.user() + "'@",
       true},
      {{"127.0.0.1", testdb::port(), "", schema.password(), schema.name()},
       "an empty database user is not supported"},
      {{"127.0.0.1", testdb::port(), schema.user(), std::string("pa\0ss", 5), schema.name()},
       "a NUL byte in db.pass is not supported"},
      {{"::1", testdb::port(), schema.user(), schema.password(), schema.name()},
       "dial tcp: address ::1:" + testdb::port() + ": too many colons in address"},
      {{"127.0.0.1", "0", schema.user(), schema.password(), schema.name()},
       "dial tcp: address 127.0.0.1:0: invalid port"},
      {{"127.0.0.1", "33o6", schema.user(), schema.password(), schema.name()},
       "dial tcp: address 127.0.0.1:33o6: invalid port"},
  };
  const std::regex entry(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[35m/.*/src/db/database\\.cpp:\\d+\n"
      "\x1b\\[0m\x1b\\[31m\\[error\\] \x1b\\[0mfailed to initialize database, got error "
      "([^\n]*)\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ::testing::internal::CaptureStdout();
    auto opened = db::setupDB(c.settings);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(opened.ok());
    if (c.prefix) {
      EXPECT_THAT(opened.error.text(), StartsWith(c.error));
    } else {
      EXPECT_EQ(opened.error.text(), c.error);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, entry)) << out;
    EXPECT_EQ(m[1].str(), opened.error.text());
    EXPECT_EQ(out.find(schema.password()), std::string::npos);
  }
  EXPECT_EQ(schema.userConnections(), 0);
}

TEST_F(DbTest, EmptyPortMeans3306) {
  // Nothing of ours listens on 3306 here: the attempt must go there and fail.
  testdb::Schema schema;
  ::testing::internal::CaptureStdout();
  auto opened = db::setupDB(db::DatabaseSettings{"127.0.0.1", "", "u", "p", ""});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error.text(), StartsWith("dial tcp 127.0.0.1:3306: connect: "));
}

TEST_F(DbTest, WithoutSchemaNameOpeningWorksButQueriesFail) {
  schema_.emplace();
  db::DatabaseSettings s = settingsFor(*schema_);
  s.Name.clear();
  auto opened = db::setupDB(s);
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  db_ = opened.value;
  ::testing::internal::CaptureStdout();
  Listed l = list();
  Found f = find("x");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(l.error.text(), "Error 1046 (3D000): No database selected");
  EXPECT_EQ(f.error.text(), "Error 1046 (3D000): No database selected");
}

TEST_F(DbTest, ListsEveryRowAndAnEmptyTableAsEmpty) {
  open();
  ::testing::internal::CaptureStdout();
  Listed empty = list();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(empty.error.ok());
  EXPECT_TRUE(empty.ids.empty());
  EXPECT_EQ(log, "");  // a quick statement without error leaves no entry

  schema_->insertIds({"edge-01", "edge-02", "b"});
  Listed l = list();
  ASSERT_TRUE(l.error.ok()) << l.error.text();
  EXPECT_EQ(l.ids, (std::vector<std::string>{"b", "edge-01", "edge-02"}));
}

TEST_F(DbTest, LookupComparesHostileIdsAsData) {
  open();
  const std::vector<std::string> stored = {
      "plain",       "it's",     "say \"hi\"", "back\\slash", "a;DROP TABLE ps_endpoints;--",
      "' OR '1'='1", "1 OR 1=1", "%",          "_",           "?"};
  schema_->insertIds(stored);
  for (const std::string& id : stored) {
    Found f = find(id);
    EXPECT_TRUE(f.error.ok()) << id << ": " << f.error.text();
    EXPECT_EQ(f.id, id);
  }
  ::testing::internal::CaptureStdout();
  for (const char* id : {"' OR ''='", "x' OR 'a'='a", "%%", "plain'--"}) {
    Found f = find(id);
    EXPECT_TRUE(f.error.is(db::recordNotFound())) << id << ": " << f.error.text();
    EXPECT_EQ(f.id, "");
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(list().ids.size(), stored.size());
}

TEST_F(DbTest, NotFoundIsTheSharedValueAndLeavesAnErrorEntry) {
  open();
  ::testing::internal::CaptureStdout();
  int line = __LINE__ + 1;
  Found f = find("it's\x1b[2J\n");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.error.is(db::recordNotFound()));
  EXPECT_EQ(f.error.text(), "record not found");
  EXPECT_FALSE(base::Error::make("record not found").is(db::recordNotFound()));
  // The location is this file's call, not the database module's.
  std::string location = std::string(__FILE__) + ":" + std::to_string(line);
  (void)location;
  const std::regex entry(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[31;1m(.*):(\\d+) "
      "\x1b\\[35;1mrecord not found\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] "
      "\x1b\\[34;1m\\[rows:0\\]\x1b\\[0m (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, entry)) << out;
  EXPECT_THAT(m[1].str(), HasSubstr("db_queries_test.cpp"));
  EXPECT_EQ(m[3].str(),
            "SELECT * FROM `ps_endpoints` WHERE id = 'it\\'s\\x1b[2J\\n' ORDER BY "
            "`ps_endpoints`.`id` LIMIT 1");
}

TEST_F(DbTest, ACaseInsensitiveCollationReturnsTheStoredForm) {
  open();
  schema_->insertIds({"abc", "Mixed"});
  EXPECT_EQ(find("ABC").id, "abc");
  EXPECT_EQ(find("mIXED").id, "Mixed");
}

TEST_F(DbTest, LongIdsComeBackWhole) {
  open("(id VARCHAR(2000) NOT NULL, PRIMARY KEY (id(255))) CHARACTER SET utf8mb4");
  std::string id(1500, 'x');
  id += "é-end";
  schema_->insertIds({id});
  EXPECT_EQ(find(id).id, id);
  EXPECT_EQ(list().ids, std::vector<std::string>{id});
}

struct Shape {
  const char* name;
  const char* table;
  const char* rows;  // INSERT ... VALUES text
  std::vector<std::string> listed;
  const char* lookup;  // the id to look up
  std::string found;   // the record's ID, or the error text
  bool fails = false;
  friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }
};

class DbShapeTest : public DbTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(DbShapeTest, FillsRecordsByColumnName) {
  const Shape& s = GetParam();
  open(s.table);
  if (*s.rows) schema_->exec(std::string("INSERT INTO ps_endpoints VALUES ") + s.rows);
  ::testing::internal::CaptureStdout();
  Listed l = list();
  Found f = find(s.lookup);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(l.error.ok()) << l.error.text();
  EXPECT_EQ(l.ids, s.listed);
  if (s.fails) {
    EXPECT_EQ(f.error.text(), s.found);
  } else {
    EXPECT_TRUE(f.error.ok()) << f.error.text();
    EXPECT_EQ(f.id, s.found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DbShapeTest,
    ::testing::Values(
        Shape{
            "NullIds", "(id VARCHAR(20) NULL, n INT)", "(NULL, 1), ('a', 2)", {"", "a"}, "a", "a"},
        Shape{"ExtraColumns",
              "(n INT, id VARCHAR(20) PRIMARY KEY, note TEXT, at DATETIME)",
              "(1, 'x', 'long text', NOW()), (2, 'y', NULL, NULL)",
              {"x", "y"},
              "y",
              "y"},
        Shape{"IdSpelledId", "(Id VARCHAR(20) PRIMARY KEY)", "('a'), ('b')", {"", ""}, "a", ""},
        Shape{"NoIdColumn",
              "(name VARCHAR(20))",
              "('a'), ('b')",
              {"", ""},
              "a",
              "Error 1054 (42S22): Unknown column 'id' in 'WHERE'",
              true},
        Shape{"IntegerIds", "(id BIGINT PRIMARY KEY)", "(42), (-7)", {"-7", "42"}, "42", "42"},
        Shape{"UpperCaseID", "(ID VARCHAR(20) PRIMARY KEY)", "('k')", {"k"}, "k", "k"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lookup's three commands cost one round trip on an open connection: the
// execute goes out behind the prepare, the close behind the last row. A
// failed prepare reports its own error, not the execute's after it, and
// leaves the connection sound. Kept statements cost one after the first.
TEST_F(DbTest, ALookupWaitsForOneAnswerOnAnOpenConnection) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "per lookup");
    testdb::Schema schema;
    schema.insertIds({"a"});
    testsupport::RecordingRelay relay(static_cast<uint16_t>(std::stoi(testdb::port())));
    db::DatabaseSettings settings{"127.0.0.1", std::to_string(relay.port()), schema.user(),
                                  schema.password(), schema.name()};
    settings.KeepStatements = keep;
    auto opened = db::setupDB(settings);
    ASSERT_TRUE(opened.ok()) << opened.error.text();
    std::shared_ptr<db::Database> db = opened.value;
    relay.take();
    auto lookUpTurns = [&](const std::string& id, const std::string& want) {
      Found f = runTask(io_, lookUp(*db, id));
      EXPECT_EQ(f.error.ok() ? f.id : f.error.text(), want) << id;
      return testsupport::serverTurns(relay.take());
    };
    EXPECT_EQ(lookUpTurns("a", "a"), keep ? 2 : 1);
    EXPECT_EQ(lookUpTurns("a", "a"), 1);
    EXPECT_EQ(lookUpTurns("missing", "record not found"), 1);
    if (!keep) {
      schema.exec("RENAME TABLE ps_endpoints TO elsewhere");
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(lookUpTurns("a", "Error 1146 (42S02): Table '" + schema.name() +
                                     ".ps_endpoints' doesn't exist"),
                1);
      ::testing::internal::GetCapturedStdout();
      schema.exec("RENAME TABLE elsewhere TO ps_endpoints");
      EXPECT_EQ(lookUpTurns("a", "a"), 1);
    }
    EXPECT_EQ(db->pool().stats().open, 1u);
    db->pool().unbindIdle();
  }
}

// A new connection's SET NAMES goes out unanswered and its answer comes
// with the first statement's: from the greeting to the lookup's rows the
// client waits for the server three times (greeting, login, the rest).
// Through the library's calls the answer is read first.
TEST_F(DbTest, ANewConnectionsFirstLookupWaitsThreeTimes) {
  testdb::Schema schema;
  schema.insertIds({"a"});
  // The server's answers held a while: what the client sends without
  // waiting is recorded before the answer, however fast the server is.
  testsupport::RecordingRelay relay(static_cast<uint16_t>(std::stoi(testdb::port())),
                                    std::chrono::milliseconds(50));
  auto opened = db::setupDB(db::DatabaseSettings{"127.0.0.1", std::to_string(relay.port()),
                                                 schema.user(), schema.password(), schema.name()});
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  std::shared_ptr<db::Database> db = opened.value;
  for (int round = 0; round < 2; ++round) {
    runTask(io_, db->pool().closeIdle());
    relay.take();
    if (round == 0) {
      Found f = runTask(io_, lookUp(*db, "a"));
      EXPECT_EQ(f.error.ok() ? f.id : f.error.text(), "a");
      std::vector<testsupport::RecordingRelay::Chunk> chunks = relay.take();
      EXPECT_EQ(testsupport::serverTurns(chunks), 3);
      std::string sent;
      for (const auto& c : chunks) sent += c.fromClient ? c.bytes : "";
      EXPECT_THAT(sent, HasSubstr("SET NAMES utf8mb4"));
    } else {
      Listed l = runTask(io_, listIds(*db));
      EXPECT_EQ(l.ids, std::vector<std::string>{"a"});
    }
    std::string charset;
    base::Error error = runTask(io_, db->pool().withConnection([&](db::Connection& c) {
      return c.queryText("SELECT @@character_set_connection", charset);
    }));
    EXPECT_TRUE(error.ok()) << error.text();
    EXPECT_EQ(charset, "utf8mb4");
    EXPECT_EQ(db->pool().stats().open, 1u);
  }
  db->pool().unbindIdle();
}

// Every kind of id column reads the same in one round trip as through the
// client library's own conversion (the kept statement's way). FLOAT and
// DOUBLE, whose text only the library makes, send the lookup its way.
TEST_F(DbTest, IdsOfEveryColumnTypeReadAsTheLibraryReadsThem) {
  struct Kind {
    const char* type;
    const char* stored;  // SQL literal
    std::string id;      // looked up
    std::string text;    // the record's ID; empty: as the library makes it
  };
  const Kind kinds[] = {
      {"INT(6) ZEROFILL", "42", "42", "000042"},
      {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"BIGINT", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"TINYINT", "-128", "-128", "-128"},
      {"SMALLINT UNSIGNED", "65535", "65535", "65535"},
      {"MEDIUMINT", "-8388608", "-8388608", "-8388608"},
      {"INT", "-2147483648", "-2147483648", "-2147483648"},
      {"YEAR", "1999", "1999", "1999"},
      {"DECIMAL(10,3)", "-1.5", "-1.5", "-1.500"},
      {"TIME(2)", "'-1:02:03.4'", "-1:02:03.4", "-01:02:03.40"},
      {"TIME", "'838:59:59'", "838:59:59", "838:59:59"},
      {"DATE", "'2024-07-01'", "2024-07-01", ""},
      {"DATETIME(3)", "'2024-07-01 18:05:09.25'", "2024-07-01 18:05:09.25", ""},
      {"TIMESTAMP", "'2024-07-01 18:05:09'", "2024-07-01 18:05:09", ""},
      {"CHAR(5)", "'ab'", "ab", "ab"},
      {"VARCHAR(20) CHARACTER SET utf8mb4", "'é-1'", "é-1", "é-1"},
      {"VARBINARY(20)", "'z\\0z'", std::string("z\0z", 3), ""},
      {"ENUM('x','y')", "'y'", "y", "y"},
      {"SET('a','b')", "'a,b'", "a,b", "a,b"},
      {"BLOB", "REPEAT('b', 300)", std::string(300, 'b'), std::string(300, 'b')},
      {"FLOAT", "1.5", "1.5", "1.5"},
      {"DOUBLE", "0.1", "0.1", "0.1"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.type);
    testdb::Schema schema(std::string("(id ") + k.type + ", n INT)");
    schema.exec(std::string("INSERT INTO ps_endpoints VALUES (") + k.stored + ", 1)");
    std::string read[2];
    for (bool keep : {false, true}) {
      db::DatabaseSettings settings = settingsFor(schema);
      settings.KeepStatements = keep;
      auto opened = db::setupDB(settings);
      ASSERT_TRUE(opened.ok()) << opened.error.text();
      // Twice: the second lookup of a FLOAT id goes the library's way at once.
      for (int i = 0; i < 2; ++i) {
        Found f = runTask(io_, lookUp(*opened.value, k.id));
        EXPECT_TRUE(f.error.ok()) << f.error.text();
        read[keep] = f.id;
      }
      opened.value->pool().unbindIdle();
    }
    EXPECT_EQ(read[0], read[1]);
    EXPECT_FALSE(read[0].empty());
    if (!k.text.empty()) {
      EXPECT_EQ(read[0], k.text);
    }
  }
}

TEST_F(DbTest, TimeIdsComeBackInRfc3339LocalTime) {
  const char* saved = std::getenv("TZ");
  std::optional<std::string> restore;
  if (saved) restore = saved;
  ::setenv("TZ", ":/usr/share/zoneinfo/Asia/Kolkata", 1);
  ::tzset();
  open("(id DATETIME(6) PRIMARY KEY, d DATE)");
  schema_->exec(
      "INSERT INTO ps_endpoints VALUES ('2024-07-01 18:05:09.5', '2024-07-01'), "
      "('2024-01-15 09:30:00', NULL)");
  Listed l = list();
  EXPECT_EQ(l.ids,
            (std::vector<std::string>{"2024-01-15T09:30:00+05:30", "2024-07-01T18:05:09.5+05:30"}));
  EXPECT_EQ(find("2024-07-01 18:05:09.5").id, "2024-07-01T18:05:09.5+05:30");
  EXPECT_EQ(find("2024-01-15 09:30:00").id, "2024-01-15T09:30:00+05:30");
  if (restore) {
    ::setenv("TZ", restore->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(DbTest, MissingTableIsTheServersError) {
  open("");
  ::testing::internal::CaptureStdout();
  Listed l = list();
  Found f = find("a");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected =
      "Error 1146 (42S02): Table '" + schema_->name() + ".ps_endpoints' doesn't exist";
  EXPECT_EQ(l.error.text(), expected);
  EXPECT_EQ(f.error.text(), expected);
  EXPECT_THAT(out, HasSubstr(expected + "\n\x1b[0m\x1b[33m["));
  EXPECT_THAT(out, HasSubstr("[rows:0]\x1b[0m SELECT * FROM `ps_endpoints`\n"));
  // Failed statements leave the connection usable.
  EXPECT_EQ(db_->pool().idleCount(), 1u);
}

TEST_F(DbTest, AnErrorWhileRowsAreReadIsTheServersInBothQueries) {
  // The server has sent the result's columns when the function fails on
  // a row: the lookup reads the error from its prepared statement's fetch.
  open("");
  schema_->exec(
      "CREATE TABLE source (id VARCHAR(20) PRIMARY KEY); "
      "INSERT INTO source VALUES ('a'), ('bad'); "
      "CREATE FUNCTION checked(x VARCHAR(20)) RETURNS VARCHAR(20) DETERMINISTIC "
      "BEGIN IF x = 'bad' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bad row'; END IF; "
      "RETURN x; END; "
      "CREATE VIEW ps_endpoints AS SELECT checked(id) AS id FROM source");
  ::testing::internal::CaptureStdout();
  Listed l = list();
  Found f = find("z");  // every row is looked at
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string expected = "Error 1644 (45000): bad row";
  EXPECT_EQ(l.error.text(), expected);
  EXPECT_EQ(f.error.text(), expected);
  EXPECT_THAT(out, HasSubstr("\x1b[35;1m" + expected + "\n"));
  // A server's error leaves the connection sound.
  EXPECT_EQ(db_->pool().idleCount(), 1u);
}

TEST_F(DbTest, RowsLargerThanTheLargestPacketSentAreRead) {
  // 4,500,000 bytes: over the 4 MiB the client sends, under the server's
  // own limit for what it sends.
  open("(id MEDIUMTEXT NOT NULL, PRIMARY KEY (id(255)))");
  schema_->exec("INSERT INTO ps_endpoints VALUES (CONCAT('big', REPEAT('x', 4499997))), ('a')");
  const std::string big = "big" + std::string(4499997, 'x');
  // What the client sends stays within 4 MiB: refused before it goes out,
  // and the connection stays sound.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Found tooLong = find(std::string(4 * 1024 * 1024 - 16, 'x'));
  ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tooLong.error.text(), "Got packet bigger than 'max_allowed_packet' bytes");
  EXPECT_EQ(err, "");
  EXPECT_EQ(db_->pool().idleCount(), 1u);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(find(std::string(4 * 1024 * 1024 - 64, 'x')).error.is(db::recordNotFound()));
  ::testing::internal::GetCapturedStdout();

  Listed l = list();
  ASSERT_TRUE(l.error.ok()) << l.error.text();
  ASSERT_EQ(l.ids.size(), 2u);
  EXPECT_EQ(l.ids[1] == big ? l.ids[0] : l.ids[1], "a");
  EXPECT_TRUE(l.ids[0] == big || l.ids[1] == big);
  // A connection whose read buffer the big row grew is closed when handed
  // back, rather than kept idle at that size.
  EXPECT_EQ(db_->pool().idleCount(), 0u);
  db::Endpoint e;
  base::Error error = runTask(io_, db::findEndpoint(*db_, e, "id LIKE ?", "big%"));
  EXPECT_TRUE(error.ok()) << error.text();
  EXPECT_TRUE(e.ID == big) << e.ID.size();
  // The lookup reads its rows into a buffer of its own, gone with it: its
  // connection stays.
  EXPECT_EQ(db_->pool().idleCount(), 1u);
  error = runTask(io_, db::findEndpoint(*db_, e, "id = ?", "a"));
  EXPECT_TRUE(error.ok()) << error.text();
  EXPECT_EQ(db_->pool().idleCount(), 1u);
}

TEST_F(DbTest, AListKilledPartWayCountsTheRowsReadBeforeTheError) {
  // The row with id 15001 sleeps while the first 15,000 are on their way;
  // a second session kills the statement there.
  open("");
  std::thread killer = schema_->killListAtRow15001();
  ::testing::internal::CaptureStdout();
  Listed l = list();
  std::string out = ::testing::internal::GetCapturedStdout();
  killer.join();
  EXPECT_EQ(l.error.text(), "Error 1317 (70100): Query execution was interrupted");
  // Whether the interrupted row still goes out is the server's choice; the
  // ids handed over and the count agree.
  ASSERT_TRUE(l.ids.size() == 15000 || l.ids.size() == 15001) << l.ids.size();
  EXPECT_THAT(out, HasSubstr("\x1b[34;1m[rows:" + std::to_string(l.ids.size()) +
                             "]\x1b[0m SELECT * FROM `ps_endpoints`\n"))
      << out;
}

TEST_F(DbTest, SlowStatementIsLoggedAndStillAnswered) {
  open();
  schema_->insertIds({"slow"});
  testdb::RootSession locker;
  locker.exec("LOCK TABLES `" + schema_->name() + "`.ps_endpoints WRITE");
  std::thread unlock([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    locker.exec("UNLOCK TABLES");
  });
  ::testing::internal::CaptureStdout();
  Found f = find("slow");
  std::string out = ::testing::internal::GetCapturedStdout();
  unlock.join();
  EXPECT_TRUE(f.error.ok()) << f.error.text();
  EXPECT_EQ(f.id, "slow");
  const std::regex entry(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[32m.*db_queries_test\\.cpp:\\d+ "
      "\x1b\\[33mSLOW SQL >= 200ms\n\x1b\\[0m\x1b\\[31;1m\\[(\\d+\\.\\d{3})ms\\] "
      "\x1b\\[33m\\[rows:1\\]\x1b\\[35m SELECT \\* FROM `ps_endpoints` WHERE id = 'slow' "
      "ORDER BY `ps_endpoints`.`id` LIMIT 1\x1b\\[0m\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, entry)) << out;
  EXPECT_GT(std::stod(m[1].str()), 200.0);
}

TEST_F(DbTest, ManyConcurrentLookupsKeepAtMostTwoIdle) {
  open();
  schema_->insertIds({"a", "b", "c"});
  constexpr int kLookups = 200;
  asio::io_context other{1};
  std::atomic<int> ok{0}, failed{0};
  auto spawn = [&](asio::io_context& io, int i) {
    asio::co_spawn(io, lookUp(*db_, std::string(1, static_cast<char>('a' + i % 3))),
                   [&](std::exception_ptr e, Found f) {
                     if (!e && f.error.ok()) {
                       ++ok;
                     } else {
                       ++failed;
                     }
                   });
  };
  for (int i = 0; i < kLookups; ++i) spawn(i % 2 ? io_ : other, i);
  // New connections under load may pass 200 ms: slow entries are expected.
  ::testing::internal::CaptureStdout();
  std::thread t([&] { other.run(); });
  io_.run();
  t.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok.load(), kLookups);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(db_->pool().idleCount(), 2u);
  EXPECT_EQ(settledConnections(2), 2);
  // connections registered with the other context must not outlive it
  db_->pool().unbindIdle();
}

}  // namespace

namespace {

TEST_F(DbTest, AConnectionKilledMidStatementIsNotReused) {
  open();
  schema_->insertIds({"k"});
  testdb::RootSession locker;
  locker.exec("LOCK TABLES `" + schema_->name() + "`.ps_endpoints WRITE");
  std::thread killer([&] {
    EXPECT_TRUE(schema_->killWhen("INFO LIKE 'SELECT%'", "CONNECTION"));
    locker.exec("UNLOCK TABLES");
  });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Found f = find("k");
  killer.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.error.text(), "invalid connection");
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex("^\\[mysql\\] \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\w+\\.cpp:\\d+: .+\n")))
      << err;
  EXPECT_THAT(out, HasSubstr("\x1b[35;1minvalid connection\n"));
  // The broken connection was dropped; the next statement gets a new one.
  EXPECT_EQ(db_->pool().idleCount(), 0u);
  EXPECT_EQ(find("k").id, "k");
}

}  // namespace

namespace {

// Runs lookups of "a" on two threads at once (half on each), the table
// write-locked from another session until the first holdFor has passed, so
// that they pile up; watch() runs on a third thread meanwhile. Returns how
// many succeeded.
class PoolLimitsTest : public DbTest {
 protected:
  int burst(int lookups, std::chrono::milliseconds holdFor, const std::function<void()>& watch) {
    testdb::RootSession locker;
    locker.exec("LOCK TABLES `" + schema_->name() + "`.ps_endpoints WRITE");
    asio::io_context other{1};
    std::atomic<int> ok{0};
    for (int i = 0; i < lookups; ++i) {
      asio::co_spawn(i % 2 ? io_ : other, lookUp(*db_, "a"), [&](std::exception_ptr e, Found f) {
        if (!e && f.error.ok() && f.id == "a") ++ok;
      });
    }
    std::thread watcher([&] {
      watch();
      std::this_thread::sleep_for(holdFor);
      locker.exec("UNLOCK TABLES");
    });
    ::testing::internal::CaptureStdout();  // slow entries
    std::thread t([&] { other.run(); });
    io_.restart();
    io_.run();
    t.join();
    watcher.join();
    ::testing::internal::GetCapturedStdout();
    db_->pool().unbindIdle();
    return ok.load();
  }
};

TEST_F(PoolLimitsTest, MaxIdleKeepsThatManyConnectionsOpen) {
  open(testdb::Schema::kDefaultTable, db::PoolLimits{8, 0});
  schema_->insertIds({"a"});
  EXPECT_EQ(burst(40, std::chrono::milliseconds(200), [] {}), 40);
  EXPECT_EQ(db_->pool().idleCount(), 8u);
  EXPECT_EQ(settledConnections(8), 8);
}

TEST_F(PoolLimitsTest, MaxOpenBoundsTheConnectionsAndTheRestWait) {
  open(testdb::Schema::kDefaultTable, db::PoolLimits{2, 4});
  schema_->insertIds({"a"});
  int most = 0;
  db::Pool::Stats atPeak;
  int served = burst(100, std::chrono::milliseconds(100), [&] {
    // While the table is locked the four connections hold their statements
    // and the other 96 lookups wait in the pool.
    testdb::RootSession watcher;
    for (int i = 0; i < 50; ++i) {
      db::Pool::Stats now = db_->pool().stats();
      auto rows =
          watcher.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" +
                        schema_->user() + "'");
      most = std::max(most, std::stoi(*rows[0][0]));
      if (now.waiting == 96) atPeak = now;
      if (atPeak.waiting == 96 && most == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(served, 100);
  EXPECT_EQ(most, 4);
  EXPECT_EQ(atPeak.waiting, 96u);
  EXPECT_EQ(atPeak.open, 4u);
  db::Pool::Stats after = db_->pool().stats();
  EXPECT_EQ(after.waiting, 0u);
  EXPECT_EQ(after.idle, 2u);
  EXPECT_EQ(after.open, 2u);
  EXPECT_EQ(settledConnections(2), 2);
}

TEST_F(PoolLimitsTest, AStepThatThrowsFreesItsPlace) {
  open(testdb::Schema::kDefaultTable, db::PoolLimits{1, 1});
  schema_->insertIds({"a"});
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(runTask(io_, db_->pool().withConnection(
                                  [](db::Connection&) -> asio::awaitable<base::Error> {
                                    throw std::runtime_error("step failed");
                                    co_return base::Error();
                                  })),
                 std::runtime_error);
  }
  // With the one place still taken, this lookup would wait for ever.
  Found found = runTask(io_, lookUp(*db_, "a"));
  EXPECT_EQ(found.id, "a");
  EXPECT_EQ(db_->pool().stats().open, 1u);
}

TEST_F(PoolLimitsTest, AtTheBoundWaitersAreServedInTurn) {
  open(testdb::Schema::kDefaultTable, db::PoolLimits{1, 1});
  schema_->insertIds({"a", "b", "c"});
  std::vector<std::string> order;
  for (const char* id : {"a", "b", "c"}) {
    asio::co_spawn(io_, lookUp(*db_, id), [&](std::exception_ptr e, Found f) {
      order.push_back(e ? "failed" : !f.error.ok() ? f.error.text() : f.id);
    });
  }
  io_.restart();
  io_.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(schema_->userConnections(), 1);
}

TEST_F(PoolLimitsTest, ABadIdleConnectionFreesItsPlace) {
  open(testdb::Schema::kDefaultTable, db::PoolLimits{1, 1});
  schema_->insertIds({"a"});
  // The server closes the one idle connection; the next lookup finds it
  // bad, closes it and opens another in its place.
  auto ids = schema_->root().query("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" +
                                   schema_->user() + "'");
  ASSERT_EQ(ids.size(), 1u);
  schema_->root().exec("KILL CONNECTION " + *ids[0][0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::testing::internal::CaptureStderr();
  Found f = find("a");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.error.ok()) << f.error.text();
  EXPECT_EQ(f.id, "a");
  EXPECT_THAT(err, HasSubstr("closing bad idle connection: "));
  EXPECT_EQ(db_->pool().stats().open, 1u);
  EXPECT_EQ(settledConnections(1), 1);
}

// With statements kept, one connection prepares the lookup once and
// executes it for every lookup, and never closes it; prepared and closed
// per lookup otherwise. The session's own counters on the server tell.
TEST_F(PoolLimitsTest, KeptStatementsArePreparedOncePerConnection) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "per lookup");
    open(testdb::Schema::kDefaultTable, db::PoolLimits{1, 1}, keep);
    schema_->insertIds({"a", "b"});
    const std::pair<std::string, std::string> lookups[] = {
        {"a", "a"}, {"b", "b"}, {"missing", ""}, {"a", "a"}, {"b", "b"}};
    for (const auto& [id, want] : lookups) {
      Found f = find(id);
      EXPECT_EQ(f.id, want);
      EXPECT_EQ(f.error.ok() ? "" : f.error.text(), want.empty() ? "record not found" : "");
    }
    auto sessionCount = [this](const std::string& name) {
      // Held here: the statement's text must outlive the task that sends it.
      const std::string sql =
          "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '" +
          name + "'";
      std::string n;
      base::Error error = runTask(
          io_, db_->pool().withConnection([&](db::Connection& c) { return c.queryText(sql, n); }));
      EXPECT_TRUE(error.ok()) << error.text();
      return n;
    };
    EXPECT_EQ(sessionCount("COM_STMT_PREPARE"), keep ? "1" : "5");
    EXPECT_EQ(sessionCount("COM_STMT_EXECUTE"), "5");
    EXPECT_EQ(sessionCount("COM_STMT_CLOSE"), keep ? "0" : "5");
    // The table changes under the kept statement: lookups still find rows.
    schema_->exec(
        "DROP TABLE ps_endpoints; CREATE TABLE ps_endpoints (extra INT, id VARCHAR(255) NOT NULL "
        "PRIMARY KEY); INSERT INTO ps_endpoints VALUES (7, 'c')");
    std::string prepared;
    for (int i = 0; i < 2; ++i) {
      Found after = find("c");
      EXPECT_TRUE(after.error.ok()) << after.error.text();
      EXPECT_EQ(after.id, "c");
      // Kept, it was prepared again by the first of these, and serves the
      // second as it is, on the same connection.
      std::string now = sessionCount("COM_STMT_PREPARE");
      if (i == 1) {
        EXPECT_EQ(std::stoi(now) - std::stoi(prepared), keep ? 0 : 1);
      }
      prepared = now;
    }
    db_->pool().unbindIdle();
    db_.reset();
    schema_.reset();
  }
}

// A connection found idle past the lifetime is replaced, and one that
// passes it while in use is closed when handed back: the server sees a new
// connection id.
TEST_F(PoolLimitsTest, ConnectionsOlderThanTheLifetimeAreReplaced) {
  db::PoolLimits limits{1, 1};
  limits.maxLifetime = std::chrono::milliseconds(300);
  open(testdb::Schema::kDefaultTable, limits);
  auto connectionId = [this](const std::string& sql) {
    std::string id;
    base::Error error = runTask(
        io_, db_->pool().withConnection([&](db::Connection& c) { return c.queryText(sql, id); }));
    EXPECT_TRUE(error.ok()) << error.text();
    return id;
  };
  const std::string now = "SELECT CONNECTION_ID()";
  metrics::enable();
  uint64_t expiredBefore = metrics::totals().connectionsClosed(metrics::CloseReason::Expired);
  std::string first = connectionId(now);
  EXPECT_EQ(connectionId(now), first);  // still young: kept and reused
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::string second = connectionId(now);
  EXPECT_NE(second, first);
  EXPECT_EQ(db_->pool().idleCount(), 1u);
  // Young when taken, past the lifetime when handed back.
  EXPECT_EQ(connectionId("SELECT CONNECTION_ID() FROM (SELECT SLEEP(0.4)) AS s"), second);
  EXPECT_EQ(db_->pool().idleCount(), 0u);
  EXPECT_EQ(db_->pool().stats().open, 0u);
  EXPECT_EQ(metrics::totals().connectionsClosed(metrics::CloseReason::Expired) - expiredBefore, 2u);
  EXPECT_NE(connectionId(now), second);
}

}  // namespace
