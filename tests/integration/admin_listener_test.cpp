// The admin listener of the built binary: configured in any syntax or not
// at all, its three routes beside the untouched public ones, the metrics
// it shows for real traffic, readiness across a database restart, and the
// start-up failures of a bad address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "support/database.h"
#include "support/http_service.h"
#include "support/process.h"
#include "support/process_sockets.h"
#include "support/scratch_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The TCP ports a process listens on, from its descriptors and the
// kernel's socket tables.
std::set<int> listeningPorts(pid_t pid) {
  // The socket table can also list sockets of other processes, so a row counts when its inode is
  // among those the process holds open. State 0A is LISTEN in the kernel's table, which leaves out
  // connections to clients and to the database.
  std::set<std::string> inodes = socketInodes(pid);
  std::set<int> ports;
  for (const TcpSocket& s : tcpSockets(pid)) {
    if (s.state == "0A" && inodes.count(s.inode) > 0) ports.insert(s.localPort);
  }
  return ports;
}

// The value of one series of a metrics page; "" when the page lacks it.
std::string sample(const std::string& page, const std::string& series) {
  // The newline before and the space after pin the whole series name: a longer name that begins
  // the same does not match, nor do "# HELP" and "# TYPE" lines.
  size_t at = page.find("\n" + series + " ");
  if (at == std::string::npos) return "";
  // The 2 skips the newline and the space. With a 3-character series found at 10, the name is at
  // 11 to 13, the space at 14 and the value starts at 15.
  size_t start = at + series.size() + 2;
  // If the value ends the page without a newline, find gives npos and substr cuts the huge count
  // down to what is left.
  return page.substr(start, page.find('\n', start) - start);
}

// A YAML configuration over a test schema, with whatever admin part given.
std::string yamlConfig(uint16_t port, const testdb::Schema& s, const std::string& admin) {
  // The db section comes last, so the text in admin is read by its indentation: lines indented by
  // two spaces join db, and an unindented "admin:" opens a section of its own.
  return "server:\n  addr: \"127.0.0.1:" + std::to_string(port) +
         "\"\ndb:\n  host: 127.0.0.1\n  port: \"" + testdb::port() + "\"\n  user: \"" + s.user() +
         "\"\n  pass: \"" + s.password() + "\"\n  name: \"" + s.name() + "\"\n" + admin;
}

// GoogleTest builds a new fixture for each test, so schema, scratch directory and the two ports
// are not shared between tests. Bodies either call start() for the usual configuration or write
// their own file and run HttpService on it.
class AdminListener : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so bodies may use schema_ without a null
    // check.
    if (!testdb::available()) GTEST_SKIP() << "no test database";
    schema_ = std::make_unique<testdb::Schema>();
    // The lookups by id in the tests below rely on these two rows.
    schema_->insertIds({"edge-01", "edge-02"});
  }

  // The service with admin.addr at 127.0.0.1:adminPort_; poolLines go
  // into the db section.
  std::unique_ptr<HttpService> start(const std::string& poolLines = "") {
    // poolLines lands directly after the db keys and before "admin:", so it has to be indented by
    // two spaces and end in a newline.
    std::string config =
        scratch_.write("config.yaml", yamlConfig(port_, *schema_,
                                                 poolLines + "admin:\n  addr: \"127.0.0.1:" +
                                                     std::to_string(adminPort_) + "\"\n"));
    auto service = std::make_unique<HttpService>(config, port_);
    // ASSERT_TRUE needs a function that returns void, so a failed start is recorded here and the
    // caller still gets the service.
    EXPECT_TRUE(service->ready()) << service->process().errSoFar();
    // HttpService is told about port_ alone, so the admin port is waited for separately.
    EXPECT_TRUE(waitUntilListening(adminPort_, std::chrono::seconds(10)));
    return service;
  }

  HttpResponse admin(std::string_view target, std::string_view method = "GET") {
    // A new client per call, so no connection state carries over from one admin request to the
    // next.
    HttpClient c(adminPort_);
    return c.roundTrip(std::string(method) + " " + std::string(target) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  ScratchDir scratch_{"admin_listener_test"};
  std::unique_ptr<testdb::Schema> schema_;
  // Fixed for the whole test: a test that starts several services in turn gives them the same two
  // ports.
  const uint16_t port_ = freePort();
  const uint16_t adminPort_ = freePort();
};

TEST_F(AdminListener, ItsRoutesBesideThePublicOnes) {
  auto service = start();
  // Comparing the whole set also catches a listener too many, not just a missing one.
  EXPECT_EQ(listeningPorts(service->process().pid()), (std::set<int>{port_, adminPort_}));

  HttpResponse live = admin("/live");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(live.body, R"({"status":"ok"})");
  HttpResponse ready = admin("/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"status":"ok"})");
  HttpResponse page = admin("/metrics");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("\nendpoints_api_build_info{version=\"1.0.1\"} 1\n"));

  // Neither listener serves the other's routes.
  for (const char* path : {"/health", "/api/v1/time", "/api/v1/endpoints"}) {
    HttpResponse r = admin(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found") << path;
  }
  // These are 404s on the public port, but they are still logged there, which is why both paths
  // appear in the list at the end.
  EXPECT_EQ(service->get("/live").status, 404);
  EXPECT_EQ(service->get("/metrics").status, 404);
  EXPECT_EQ(service->get("/health").body, R"({"status":"ok"})");

  // Access-log lines for the public requests only.
  ProcessResult out = service->process().stop();
  // Group 2 is the path. [^\n]* keeps a match within one line.
  std::regex line(R"re(\[API\] [^\n]*\| (GET|POST) +"([^"]*)")re");
  std::vector<std::string> logged;
  for (std::sregex_iterator it(out.out.begin(), out.out.end(), line), end; it != end; ++it) {
    logged.push_back((*it)[2]);
  }
  // The three public requests in the order sent. The admin requests above included /live and
  // /metrics too, so a logged admin request would show as an extra entry.
  EXPECT_EQ(logged, (std::vector<std::string>{"/live", "/metrics", "/health"})) << out.out;
}

// Public traffic of every kind, then the page: each request under its
// route pattern, never its path; the statements and connections behind
// them; and the admin listener's own requests nowhere.
TEST_F(AdminListener, MetricsCountThePublicTrafficByPattern) {
  auto service = start();
  // Taken before any public request, to show that the request series below are absent, not zero,
  // until something is counted.
  const std::string before = admin("/metrics").body;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(service->get("/health").status, 200);
  EXPECT_EQ(service->get("/api/v1/endpoints").status, 200);
  EXPECT_EQ(service->get("/api/v1/endpoints/edge-01").status, 200);
  // The path fits the :id route and the row is missing, so this 404 is counted under that pattern.
  // The next request fits no route and goes under not_found.
  EXPECT_EQ(service->get("/api/v1/endpoints/secret-raw-id").status, 404);
  EXPECT_EQ(service->get("/raw-unmatched-path").status, 404);
  EXPECT_EQ(service->get("/health/").status, 301);
  {
    // Written out by hand because get() sends neither of these. /health has no POST route, so the
    // first counts as not_found.
    HttpClient c(port_);
    EXPECT_EQ(c.roundTrip("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status,
              404);
    EXPECT_EQ(c.roundTrip("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  }
  {
    HttpClient c(port_);
    EXPECT_EQ(c.roundTrip("GET /health HTTP/1.1\r\n\r\n").status, 400);  // no Host
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(admin("/live").status, 200);
  // One snapshot serves all the checks below, so the counts belong to the same moment.
  const std::string page = admin("/metrics").body;

  const std::string req = "endpoints_api_http_requests_total";
  const struct {
    std::string labels, value;
  } counts[] = {
      {R"(route="/health",method="GET",status="200")", "3"},
      {R"(route="/api/v1/endpoints",method="GET",status="200")", "1"},
      {R"(route="/api/v1/endpoints/:id",method="GET",status="200")", "1"},
      {R"(route="/api/v1/endpoints/:id",method="GET",status="404")", "1"},
      {R"(route="not_found",method="GET",status="404")", "1"},
      {R"(route="not_found",method="POST",status="404")", "1"},
      {R"(route="redirect",method="GET",status="301")", "1"},
      {R"(route="*",method="OPTIONS",status="200")", "1"},
      {R"(route="protocol_error",method="other",status="400")", "1"},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(sample(before, req + "{" + c.labels + "}"), "") << c.labels;
    EXPECT_EQ(sample(page, req + "{" + c.labels + "}"), c.value) << c.labels << "\n" << page;
  }
  // The three GETs alone: the POST to /health and the redirected /health/ fall under other routes.
  EXPECT_EQ(sample(page, "endpoints_api_http_request_duration_seconds_count{route=\"/health\"}"),
            "3");
  EXPECT_THAT(page, Not(HasSubstr("secret-raw-id")));
  EXPECT_THAT(page, Not(HasSubstr("raw-unmatched-path")));
  EXPECT_THAT(page, Not(HasSubstr("route=\"/live\"")));
  EXPECT_THAT(page, Not(HasSubstr("route=\"/metrics\"")));

  const std::string st = "endpoints_api_db_statements_total";
  // The list request gives one list statement; edge-01 gives the lookup that is ok and
  // secret-raw-id the one that is not_found.
  EXPECT_EQ(sample(page, st + R"({query="list",outcome="ok"})"), "1");
  EXPECT_EQ(sample(page, st + R"({query="lookup",outcome="ok"})"), "1");
  EXPECT_EQ(sample(page, st + R"({query="lookup",outcome="not_found"})"), "1");
  // Zero, not "": this series is on the page even though nothing was counted in it.
  EXPECT_EQ(sample(page, st + R"({query="lookup",outcome="error"})"), "0");
  // Both lookups are timed, found or not: 1 + 1.
  EXPECT_EQ(sample(page, "endpoints_api_db_statement_duration_seconds_count{query=\"lookup\"}"),
            "2");

  // Start-up's connection is among those opened; requests one at a time
  // reuse it, so one stays open and idle.
  EXPECT_EQ(sample(page, "endpoints_api_db_connections_opened_total"), "1");
  EXPECT_EQ(sample(page, "endpoints_api_db_connections_open"), "1");
  EXPECT_EQ(sample(page, "endpoints_api_db_connections_idle"), "1");
  EXPECT_EQ(schema_->userConnections(), 1);
  // The pool's defaults, and nothing waited.
  EXPECT_EQ(sample(page, "endpoints_api_db_pool_max_idle"), "2");
  EXPECT_EQ(sample(page, "endpoints_api_db_pool_max_open"), "0");
  EXPECT_EQ(sample(page, "endpoints_api_db_pool_waiting"), "0");
  EXPECT_EQ(sample(page, "endpoints_api_db_pool_wait_duration_seconds_count"), "0");

  // stod throws on the "" of a missing series, so absence fails the test as well.
  double rss = std::stod(sample(page, "process_resident_memory_bytes"));
  EXPECT_GT(rss, 1 << 20);
  EXPECT_GE(std::stod(sample(page, "process_open_fds")), 5);  // 0-2, two listeners, the database
}

// The pool's settings as configured; at the bound a statement waits and is
// counted when it has.
TEST_F(AdminListener, PoolSettingsAndWaits) {
  auto service = start("  max_idle: 1\n  max_open: 1\n");
  testdb::RootSession locker;
  // The write lock makes reads from other sessions block until it is released, so the lookups hang
  // for as long as the test needs. The lock belongs to this session, so locker must stay open
  // until UNLOCK TABLES.
  locker.exec("LOCK TABLES `" + schema_->name() + "`.ps_endpoints WRITE");
  // The one connection holds the first lookup at the lock; the second waits
  // for it in the pool.
  std::thread first([&] { EXPECT_EQ(service->get("/api/v1/endpoints/edge-01").status, 200); });
  std::thread second([&] { EXPECT_EQ(service->get("/api/v1/endpoints/edge-02").status, 200); });
  std::string during;
  // The first pass always runs, since during is still empty. The limit is 100 polls 20 ms apart,
  // about 2 seconds plus the requests, so a missing wait fails the check below instead of hanging.
  for (int i = 0; i < 100 && sample(during, "endpoints_api_db_pool_waiting") != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during = admin("/metrics").body;
  }
  // Must come before the joins: both threads are stuck until the table is free.
  locker.exec("UNLOCK TABLES");
  first.join();
  second.join();
  std::string after = admin("/metrics").body;
  EXPECT_EQ(sample(during, "endpoints_api_db_pool_waiting"), "1") << during;
  EXPECT_EQ(sample(after, "endpoints_api_db_pool_max_idle"), "1");
  EXPECT_EQ(sample(after, "endpoints_api_db_pool_max_open"), "1");
  EXPECT_EQ(sample(after, "endpoints_api_db_pool_waiting"), "0");
  EXPECT_EQ(sample(after, "endpoints_api_db_pool_wait_duration_seconds_count"), "1");
  // Still the one opened at start-up; the lookup that waited took it over.
  EXPECT_EQ(sample(after, "endpoints_api_db_connections_opened_total"), "1");
}

// /ready follows the database down and back up, while the public routes
// behave as they always do.
TEST_F(AdminListener, ReadyFollowsTheDatabase) {
  // A server of its own, because this test stops it; the fixture's schema lives on the shared one.
  testdb::ScratchServer db;
  ASSERT_TRUE(db.started());
  std::string config =
      scratch_.write("config.yaml", "server:\n  addr: \"127.0.0.1:" + std::to_string(port_) +
                                        "\"\ndb:\n  host: 127.0.0.1\n  port: \"" + db.port() +
                                        "\"\n  user: endpoints\n  pass: \"" + db.password() +
                                        "\"\n  name: endpoints\nadmin:\n  addr: \"127.0.0.1:" +
                                        std::to_string(adminPort_) + "\"\n");
  HttpService service(config, port_);
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();
  ASSERT_TRUE(waitUntilListening(adminPort_, std::chrono::seconds(10)));
  EXPECT_EQ(admin("/ready").status, 200);

  ASSERT_TRUE(db.stop());
  const std::string refused = "dial tcp 127.0.0.1:" + db.port() + ": connect: connection refused";
  // Asked twice, so that one failed check is shown not to alter the next answer.
  for (int i = 0; i < 2; ++i) {
    HttpResponse down = admin("/ready");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(down.body, R"({"error":")" + refused + R"(","status":"unavailable"})");
    EXPECT_THAT(down.body, Not(HasSubstr(db.password())));
  }
  EXPECT_EQ(admin("/live").status, 200);
  EXPECT_EQ(service.get("/health").status, 200);
  HttpResponse list = service.get("/api/v1/endpoints");
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.body, R"({"code":1,"msg":")" + refused + R"("})");

  // The service keeps running with the configuration it read, so the server has to come back on
  // the same port.
  ASSERT_TRUE(db.start());
  HttpResponse up = admin("/ready");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, R"({"status":"ok"})");
  EXPECT_EQ(service.get("/api/v1/endpoints/edge-01").body,
            R"({"code":0,"data":{"id":"edge-01"},"msg":"success"})");

  // The idle connection start-up left went bad with the server.
  const std::string page = admin("/metrics").body;
  EXPECT_EQ(sample(page, "endpoints_api_db_connections_closed_total{reason=\"bad_idle\"}"), "1")
      << page;
  // The one list request made while the server was down. The failed /ready checks are not counted
  // as list statements.
  EXPECT_EQ(sample(page, R"(endpoints_api_db_statements_total{query="list",outcome="error"})"),
            "1");
  EXPECT_TRUE(service.process().running());
}

TEST_F(AdminListener, SetInEverySyntax) {
  const std::string db = testdb::port();
  const std::string u = schema_->user(), p = schema_->password(), n = schema_->name();
  const std::string srv = "127.0.0.1:" + std::to_string(port_);
  const std::string adm = "127.0.0.1:" + std::to_string(adminPort_);
  // The same settings in each file, so the cases differ in syntax and file extension alone.
  const struct {
    std::string file, content;
  } cases[] = {
      {"c.yaml", yamlConfig(port_, *schema_, "admin:\n  addr: \"" + adm + "\"\n")},
      {"c.json", R"({"server": {"addr": ")" + srv + R"("}, "db": {"host": "127.0.0.1", "port": ")" +
                     db + R"(", "user": ")" + u + R"(", "pass": ")" + p + R"(", "name": ")" + n +
                     R"("}, "admin": {"addr": ")" + adm + R"("}})"},
      {"c.toml", "[server]\naddr = \"" + srv + "\"\n[db]\nhost = \"127.0.0.1\"\nport = \"" + db +
                     "\"\nuser = \"" + u + "\"\npass = \"" + p + "\"\nname = \"" + n +
                     "\"\n[admin]\naddr = \"" + adm + "\"\n"},
      {"c.ini", "[server]\naddr = " + srv + "\n[db]\nhost = 127.0.0.1\nport = " + db + "\nuser = " +
                    u + "\npass = " + p + "\nname = " + n + "\n[admin]\naddr = " + adm + "\n"},
      {"c.properties", "server.addr = " + srv + "\ndb.host = 127.0.0.1\ndb.port = " + db +
                           "\ndb.user = " + u + "\ndb.pass = " + p + "\ndb.name = " + n +
                           "\nadmin.addr = " + adm + "\n"},
      {"c.hcl", "server.addr = \"" + srv + "\"\ndb.host = \"127.0.0.1\"\ndb.port = \"" + db +
                    "\"\ndb.user = \"" + u + "\"\ndb.pass = \"" + p + "\"\ndb.name = \"" + n +
                    "\"\nadmin.addr = \"" + adm + "\"\n"},
      {"c.env", "SERVER.ADDR=" + srv + "\nDB.HOST=127.0.0.1\nDB.PORT=" + db + "\nDB.USER=" + u +
                    "\nDB.PASS=" + p + "\nDB.NAME=" + n + "\nADMIN.ADDR=" + adm + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Destroyed at the end of each pass, which has to free both ports before the next case binds
    // them again.
    HttpService service(scratch_.write(c.file, c.content), port_);
    ASSERT_TRUE(service.ready()) << service.process().errSoFar();
    ASSERT_TRUE(waitUntilListening(adminPort_, std::chrono::seconds(10)));
    // An answer on adminPort_ shows that admin.addr was read from this syntax.
    EXPECT_EQ(admin("/live").body, R"({"status":"ok"})");
    EXPECT_EQ(service.get("/health").body, R"({"status":"ok"})");
  }
}

// Absent or empty, there is no second listener and no new output.
TEST_F(AdminListener, AbsentOrEmptyMeansNone) {
  // No section at all, an empty string, and YAML's null.
  for (const std::string admin : {"", "admin:\n  addr: \"\"\n", "admin:\n  addr: ~\n"}) {
    SCOPED_TRACE(admin);
    HttpService service(scratch_.write("config.yaml", yamlConfig(port_, *schema_, admin)), port_);
    ASSERT_TRUE(service.ready()) << service.process().errSoFar();
    EXPECT_EQ(listeningPorts(service.process().pid()), (std::set<int>{port_}));
    EXPECT_EQ(service.get("/health").body, R"({"status":"ok"})");
    ProcessResult out = service.process().stop();
    EXPECT_EQ(out.err, "");
  }
}

// A bad address ends start-up the way a bad server.addr does, with its own
// words, before the public listener opens.
TEST_F(AdminListener, BadAddressFailsStartUp) {
  uint16_t takenPort = 0;
  // This socket stays open until all cases have run, so that the last address really is in use.
  int taken = listenOnFreePort(takenPort);
  ASSERT_GE(taken, 0);
  const std::string busy = "127.0.0.1:" + std::to_string(takenPort);

  // The first three fail while the address is parsed, so nothing stands between "listen tcp" and
  // the colon. The last one reaches bind and its message names the address.
  const struct {
    std::string addr, error;
  } cases[] = {
      {"nope", "listen tcp: address nope: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"::1:9091", "listen tcp: address ::1:9091: too many colons in address"},
      {busy, "listen tcp " + busy + ": bind: address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    std::string config = scratch_.write(
        "config.yaml", yamlConfig(port_, *schema_, "admin:\n  addr: \"" + c.addr + "\"\n"));
    // Run directly and not through HttpService, since the process is expected to exit by itself
    // without listening.
    ProcessResult r = runProcess({apiBinary(), "-config", config});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    EXPECT_TRUE(std::regex_search(r.err, stamp)) << r.err;
    // The stamp is 20 characters: 10 for the date, a space, 8 for the time, a space. Shorter
    // output is compared whole, as substr throws when it starts past the end.
    EXPECT_EQ(r.err.size() > 20 ? r.err.substr(20) : r.err,
              "failed to start admin listener: " + c.error + "\n");
  }
  ::close(taken);
}

}  // namespace
