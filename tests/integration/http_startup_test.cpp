// Serving's start and its failures: the debug lines in order, listening
// errors and the fatal line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "support/http_service.h"

namespace {

// Removes the "YYYY/MM/DD HH:MM:SS " prefix of a fatal line.
std::string withoutStamp(const std::string& err) {
  // Replaces every stamp in the text, not just the first; lines without one stay as they are.
  return std::regex_replace(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"), "");
}

TEST(HttpStartup, DebugLinesInOrder) {
  HttpService service({"-debug"});
  REQUIRE_SERVICE(service);
  std::string out = service.process().outSoFar();
  std::string addr = "127.0.0.1:" + std::to_string(service.port());
  // Compared as one block, so the order of the lines and the padding of the route columns count
  // too.
  const std::string want =
      "[API-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - leave out the option:\t-debug\n"
      " - or, in code:\tsetRunMode(RunMode::Release)\n"
      "\n"
      "[API-debug] GET    /api/v1/endpoints         --> listEndpoints (3 handlers)\n"
      "[API-debug] GET    /api/v1/endpoints/:id     --> getEndpoint (3 handlers)\n"
      "[API-debug] GET    /api/v1/time              --> getServerTime (3 handlers)\n"
      "[API-debug] GET    /health                   --> healthCheck (3 handlers)\n"
      "[API-debug] [WARNING] You trusted all proxies, this is NOT safe. We recommend you to set "
      "a value.\n"
      "See docs/operations.md, \"Client addresses\", for what the access log's address column "
      "shows.\n"
      "[API-debug] Listening and serving HTTP on " +
      addr + "\n";
  size_t at = out.find("[API-debug] [WARNING] Running");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at, want.size()), want);

  // A redirect writes its line; request text in it is escaped.
  HttpClient c(service.port());
  // %0A decodes to a newline, so the path matches no route even without its trailing slash. In the
  // next request the newline is inside the :id segment, which accepts it, and the slash redirect
  // applies.
  EXPECT_EQ(c.roundTrip("GET /health%0A/ HTTP/1.1\r\nHost: t\r\n\r\n").status, 404);
  EXPECT_EQ(c.roundTrip("GET /api/v1/endpoints/a%0Ab/?q=1 HTTP/1.1\r\nHost: t\r\n\r\n").status,
            301);
  // The left side is the decoded path with its newline shown as \n, which keeps the entry on one
  // line. The right side is the Location, still percent-encoded and with its query.
  EXPECT_TRUE(service.process().waitForOutput(
      "[API-debug] redirecting request 301: /api/v1/endpoints/a\\nb --> "
      "/api/v1/endpoints/a%0Ab?q=1\n",
      std::chrono::seconds(5)))
      << service.process().outSoFar();
}

TEST(HttpStartup, ReleaseModeWritesNothingAtStart) {
  HttpService service;
  REQUIRE_SERVICE(service);
  // No request has been sent yet, so there is no access-log line either.
  EXPECT_EQ(service.process().outSoFar(), "");
  EXPECT_EQ(service.process().errSoFar(), "");
}

TEST(HttpStartup, PortInUse) {
  if (!testdb::available()) GTEST_SKIP() << "no test database";
  uint16_t heldPort = 0;
  // Keeps the port bound and listening for the whole test, so both starts below must collide with
  // it.
  int holder = listenOnFreePort(heldPort);
  ASSERT_GE(holder, 0);
  std::string addr = "127.0.0.1:" + std::to_string(heldPort);
  const std::string error = "listen tcp " + addr + ": bind: address already in use";

  for (bool debug : {false, true}) {
    // This address has no "{port}" in it, so it goes into the configuration unchanged.
    HttpService service(debug ? std::vector<std::string>{"-debug"} : std::vector<std::string>{},
                        addr);
    // Waits for the process to end instead of calling ready(), which is for a service that stays
    // up.
    ProcessResult r = service.process().wait();
    EXPECT_EQ(r.exitCode, 1);
    std::string want = "failed to run server: " + error + "\n";
    // Debug mode adds its own line without a stamp, ahead of the fatal one.
    if (debug) want = "[API-debug] [ERROR] " + error + "\n" + want;
    EXPECT_EQ(withoutStamp(r.err), want);
  }
  ::close(holder);
}

// A new descriptor gets the lowest free number. With 0, 1 or 2 closed at start, the database
// socket could take that number and receive whatever is written to standard output or error.
TEST(HttpStartup, ClosedStandardDescriptorsPointAtDevNull) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    HttpService service({}, "127.0.0.1:{port}", 0, {}, closed);
    REQUIRE_SERVICE(service);
    // Gives the lookups below a row to find.
    service.schema().insertIds({"a"});
    // Access-log lines, then lookups through the pooled connection that
    // start-up opened: a log line written into it would spoil it.
    HttpClient c(service.port());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.roundTrip("GET /health HTTP/1.1\r\nHost: t\r\n\r\n").status, 200);
      HttpResponse r = c.roundTrip("GET /api/v1/endpoints/a HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, R"({"code":0,"data":{"id":"a"},"msg":"success"})");
    }
    // The link in /proc names what the descriptor refers to. The shell that closed it replaces
    // itself with the service through exec, so the pid is the service's own.
    std::string fdPath =
        "/proc/" + std::to_string(service.process().pid()) + "/fd/" + std::to_string(closed);
    char target[256] = {};
    // readlink does not terminate its result. The zeroed array and the size of one less leave a
    // null at the end.
    ASSERT_GT(::readlink(fdPath.c_str(), target, sizeof target - 1), 0) << fdPath;
    EXPECT_STREQ(target, "/dev/null");
    // With descriptor 2 closed nothing can reach the captured error output, so finding it empty
    // would prove nothing.
    if (closed != 2) {
      EXPECT_EQ(service.process().errSoFar(), "");
    }
  }
}

TEST(HttpStartup, AddressWithoutPort) {
  if (!testdb::available()) GTEST_SKIP() << "no test database";
  // Has no colon, so the whole text counts as a host without a port, and start-up ends before
  // listening.
  HttpService service({}, "9090");
  ProcessResult r = service.process().wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(withoutStamp(r.err),
            "failed to run server: listen tcp: address 9090: missing port in address\n");
}

}  // namespace

namespace {

TEST(HttpStartup, AcceptErrorsBackOffAndServingGoesOn) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers probe memory through a pipe when they check a virtual
  // call; with every descriptor taken the probe fails and they report a
  // false "invalid vptr". This test runs on plain builds only.
  GTEST_SKIP() << "descriptor exhaustion breaks the sanitizers' own checks";
#endif
  // The limit of 48 is set in the shell that starts the service, so the test process can still
  // open its 60 sockets.
  HttpService service({}, "127.0.0.1:{port}", 48);
  REQUIRE_SERVICE(service);
  // Connections past the descriptor limit wait in the backlog while accept
  // fails and backs off.
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 60; ++i) held.push_back(std::make_unique<HttpClient>(service.port()));
  // The delay starts at 5 ms and grows to 10 ms on the next failure in a row, so once this line is
  // there the 5 ms line checked below has been written too.
  ASSERT_TRUE(service.process().waitForOutput("retrying in 10ms\n", std::chrono::seconds(10)))
      << service.process().errSoFar();
  std::string err = service.process().errSoFar();
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp )"
                      R"(127\.0\.0\.1:\d+: accept4: too many open files; retrying in 5ms\n)")))
      << err;
  // Closing the clients lets the service release their descriptors, after which accept can succeed
  // again.
  held.clear();
  HttpClient c(service.port());
  // A new connection is answered, so the accept loop survived its errors.
  EXPECT_EQ(c.roundTrip("GET /health HTTP/1.1\r\nHost: t\r\n\r\n").status, 200);
  EXPECT_TRUE(service.process().running());
}

}  // namespace
