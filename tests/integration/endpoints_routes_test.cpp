// The endpoint routes through the built service against a real MariaDB:
// exact bodies, the query log beside the access log, large lists, and a
// database that goes away and comes back while the service runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/http_service.h"
#include "support/process.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

// Builds the raw bytes of a request without a body; the blank line at the end closes the headers,
// so the server can answer at once. The path goes in as it stands, with no escaping. The
// concurrency test needs this because it sends on every connection before it reads from one, which
// service_->get cannot do.
std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

// SetUp only decides whether to skip. Each test calls start() itself, because the table has to
// exist in the wanted shape before the service runs.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  }
  // Starts the service over a schema whose table is made from tableSql.
  void start(std::string_view tableSql = testdb::Schema::kDefaultTable) {
    schema_.emplace(tableSql);
    uint16_t port = freePort();
    service_.emplace(testdb::writeServiceConfig(port, *schema_), port);
    ASSERT_TRUE(service_->ready()) << service_->process().errSoFar();
  }

  // Declared before service_ so that it is destroyed after it: members go in reverse order, and
  // the service must not outlive the schema it is connected to.
  std::optional<testdb::Schema> schema_;
  std::optional<HttpService> service_;
};

TEST_F(EndpointsTest, ListAndLookupAnswerWithExactBodies) {
  start();
  HttpResponse empty = service_->get("/api/v1/endpoints");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"code":0,"data":[],"msg":"success"})");
  EXPECT_EQ(empty.header("Content-Type"), "application/json; charset=utf-8");

  schema_->insertIds({"edge-01", "edge-02", "<b>&\x01"});
  // The paths also pin how an id is matched: EDGE-01 finds the row and answers with its stored
  // spelling, edge-01, while quotes and semicolons stay part of the id text and so match no row.
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/api/v1/endpoints", 200,
       R"({"code":0,"data":[{"id":"\u003cb\u003e\u0026\u0001"},{"id":"edge-01"},{"id":"edge-02"}],"msg":"success"})"},
      {"/api/v1/endpoints/edge-02", 200, R"({"code":0,"data":{"id":"edge-02"},"msg":"success"})"},
      {"/api/v1/endpoints/EDGE-01", 200, R"({"code":0,"data":{"id":"edge-01"},"msg":"success"})"},
      {"/api/v1/endpoints/%3Cb%3E&%01", 200,
       R"({"code":0,"data":{"id":"\u003cb\u003e\u0026\u0001"},"msg":"success"})"},
      {"/api/v1/endpoints/nope", 404, R"({"code":404,"msg":"not found"})"},
      {"/api/v1/endpoints/edge-01'%20OR%20'1'='1", 404, R"({"code":404,"msg":"not found"})"},
      {"/api/v1/endpoints/edge-01;%20DROP%20TABLE%20ps_endpoints", 404,
       R"({"code":404,"msg":"not found"})"},
  };
  for (const Case& c : cases) {
    HttpResponse r = service_->get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  EXPECT_EQ(service_->get("/api/v1/endpoints").status, 200);  // the table is still there
}

TEST_F(EndpointsTest, NotFoundLeavesItsQueryLogEntryBeforeTheAccessLine) {
  start();
  HttpResponse r = service_->get("/api/v1/endpoints/it's");
  ASSERT_EQ(r.status, 404);
  // The answer can arrive before the log line is readable, so the output is taken only once the
  // access line has shown up.
  ASSERT_TRUE(service_->process().waitForOutput("[API]", 5s));
  std::string out = service_->process().outSoFar();
  // The access line must follow the query entry directly, with nothing between LIMIT 1 and [API]
  // but the newline. The quote in the id is logged with a backslash, as 'it\'s'.
  const std::regex order(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[31;1m/.*/src/api/"
      "endpoint_handlers\\.cpp:\\d+ \x1b\\[35;1mrecord not "
      "found\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}"
      "ms\\] \x1b\\[34;1m\\[rows:0\\]\x1b\\[0m SELECT \\* FROM `ps_endpoints` WHERE id = "
      "'it\\\\'s' "
      "ORDER BY `ps_endpoints`.`id` LIMIT 1\n\\[API\\] [^\n]*404[^\n]*\n");
  EXPECT_TRUE(std::regex_search(out, order)) << out;
}

TEST_F(EndpointsTest, MissingTableIsA500WithTheServersError) {
  // With empty SQL the schema has no ps_endpoints table; the service still has to become ready,
  // and the error appears only when a route runs its query.
  start("");
  std::string msg =
      "Error 1146 (42S02): Table '" + schema_->name() + ".ps_endpoints' doesn't exist";
  for (const char* path : {"/api/v1/endpoints", "/api/v1/endpoints/x"}) {
    HttpResponse r = service_->get(path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, R"({"code":1,"msg":")" + msg + R"("})") << path;
  }
}

TEST_F(EndpointsTest, AListThatFailsPartWayIsA500AndNoPartOfItsRows) {
  // The row with id 15001 sleeps while the first 15,000 are already encoded.
  start("");
  // Started before the request because get() blocks until the answer is there, so the kill has to
  // come from another thread. The join comes before the checks, as a std::thread still joinable at
  // its destruction ends the whole process.
  std::thread killer = schema_->killListAtRow15001();
  HttpResponse r = service_->get("/api/v1/endpoints");
  killer.join();
  // A status cannot be changed once it is sent, so a 500 here shows that the encoded rows were
  // held back until the query's outcome was known.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":1,"msg":"Error 1317 (70100): Query execution was interrupted"})");
  // and the next list, on a fresh statement, is whole
  schema_->exec("DROP VIEW ps_endpoints; CREATE VIEW ps_endpoints AS SELECT id FROM source");
  r = service_->get("/api/v1/endpoints");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":0,"data":[{"id":"1"},{"id":"2"},)"));
  EXPECT_THAT(r.body, ::testing::EndsWith(R"({"id":"20000"}],"msg":"success"})"));
}

TEST_F(EndpointsTest, NullIdsAreWrittenAsEmptyText) {
  start("(id VARCHAR(20) NULL, n INT)");
  schema_->exec("INSERT INTO ps_endpoints VALUES (NULL, 1), ('a', 2)");
  EXPECT_EQ(service_->get("/api/v1/endpoints").body,
            R"({"code":0,"data":[{"id":""},{"id":"a"}],"msg":"success"})");
}

// 60,000 rows: an answer over a megabyte, whose memory the service hands
// back once large answers stop; the next list is whole all the same.
TEST_F(EndpointsTest, ALargeListIsListedChunkedTimeAfterTime) {
  start();
  // LPAD to five digits matches the %05d below and makes text order equal number order: edge-00002
  // sorts before edge-00010.
  schema_->exec(
      "INSERT INTO ps_endpoints (id) SELECT CONCAT('edge-', LPAD(seq, 5, '0')) FROM "
      "seq_1_to_60000");
  std::string expected = R"({"code":0,"data":[)";
  for (int i = 1; i <= 60000; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "edge-%05d", i);
    if (i > 1) expected += ',';
    expected += R"({"id":")" + std::string(id) + R"("})";
  }
  expected += R"(],"msg":"success"})";
  // Each row takes 19 characters plus a comma between rows, so 60,000 rows make 1,199,999; with 18
  // characters before and 18 after, that is 1,200,035, above the 1,048,576 asked for.
  ASSERT_GT(expected.size(), 1u << 20);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HttpResponse r = service_->get("/api/v1/endpoints");
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked);
    EXPECT_EQ(r.header("Content-Length"), "");
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two texts of over a
    // megabyte.
    EXPECT_TRUE(r.body == expected) << r.body.size();
    // The last round comes after the memory went back.
    if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
}

TEST_F(EndpointsTest, TwoHundredConcurrentLookupsAreAllAnsweredAndTwoConnectionsStayIdle) {
  start();
  schema_->insertIds({"a", "b", "c"});
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HttpClient>(service_->port()));
    ASSERT_TRUE(clients.back()->connected());
  }
  // Every request is in flight before the first answer is read.
  for (int i = 0; i < kClients; ++i) {
    // Ids cycle through a, b and c, so client 4 asks for b. Neighbouring clients expect different
    // bodies, and an answer sent to the wrong one shows up.
    ASSERT_TRUE(clients[i]->send(get("/api/v1/endpoints/" + std::string(1, "abc"[i % 3]))));
  }
  for (int i = 0; i < kClients; ++i) {
    HttpResponse r = clients[i]->readResponse();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body,
              std::string(R"({"code":0,"data":{"id":")") + "abc"[i % 3] + R"("},"msg":"success"})");
  }
  int open = 0;
  // Polls for at most 100 times 20 ms, about two seconds; the last count stays in open for the
  // checks below.
  for (int i = 0; i < 100; ++i) {  // the server notices the quit commands a moment later
    open = schema_->userConnections();
    if (open <= 2) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(open, 2);
  // The lower bound shows that the service keeps a connection for reuse and does not close them
  // all.
  EXPECT_GE(open, 1);
}

TEST(DbStartupTest, AnUnreachableOrRefusingServerEndsStartUp) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema schema;
  std::string refused = std::to_string(freePort());
  struct Case {
    std::string config;
    std::string error;
  } cases[] = {
      {testdb::writeServiceConfig(freePort(), "127.0.0.1", refused, schema.user(),
                                  schema.password(), schema.name()),
       "dial tcp 127.0.0.1:" + refused + ": connect: connection refused"},
      {testdb::writeServiceConfig(freePort(), "127.0.0.1", testdb::port(), schema.user(),
                                  "wrong-password", schema.name()),
       "Error 1045 (28000): Access denied for user '" + schema.user() +
           "'@'localhost' (using "
           "password: YES)"},
  };
  for (const Case& c : cases) {
    ProcessResult r = runProcess({apiBinary(), "-config", c.config});
    EXPECT_EQ(r.exitCode, 1) << c.error;
    // regex_match has to cover the whole output, so anything printed besides this one entry fails
    // the test. The error is captured and compared as plain text, which saves escaping its dots
    // and parentheses.
    const std::regex entry(
        "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[35m/.*/src/db/database\\.cpp:\\d+\n"
        "\x1b\\[0m\x1b\\[31m\\[error\\] \x1b\\[0mfailed to initialize database, got error (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, entry)) << r.out;
    EXPECT_EQ(m[1].str(), c.error);
    const std::regex fatal(
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d failed to connect database: (.*)\n");
    ASSERT_TRUE(std::regex_match(r.err, m, fatal)) << r.err;
    EXPECT_EQ(m[1].str(), c.error);
  }
}

TEST(DbRestartTest, TheServiceRidesOutADatabaseRestart) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  // A server of its own, since stopping the shared one would break the other tests.
  testdb::ScratchServer db;
  ASSERT_TRUE(db.started());
  uint16_t port = freePort();
  HttpService service(testdb::writeServiceConfig(port, "127.0.0.1", db.port(), "endpoints",
                                                 db.password(), "endpoints"),
                      port);
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();
  // This lookup also leaves an idle connection behind, which the stop then breaks; the log check
  // for a bad idle connection depends on it.
  EXPECT_EQ(service.get("/api/v1/endpoints/edge-01").status, 200);

  ASSERT_TRUE(db.stop());
  // While it is down the routes fail with the network error; /health stays up.
  HttpResponse down = service.get("/api/v1/endpoints");
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body, R"({"code":1,"msg":"dial tcp 127.0.0.1:)" + db.port() +
                           R"(: connect: connection refused"})");
  EXPECT_EQ(service.get("/health").status, 200);
  EXPECT_THAT(service.process().errSoFar(), HasSubstr("closing bad idle connection: "));

  // The service still runs with its first config, so the server has to return on the same port to
  // be found.
  ASSERT_TRUE(db.start());
  HttpResponse back = service.get("/api/v1/endpoints/edge-01");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.body, R"({"code":0,"data":{"id":"edge-01"},"msg":"success"})");
  EXPECT_TRUE(service.process().running());
}

}  // namespace
