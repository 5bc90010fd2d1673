// The recovery middleware, end to end: a router built here (with routes that
// throw, which the shipped binary does not have) serves on a loopback port in
// a forked copy of the test whose standard output and error are captured; the
// test speaks raw HTTP to it and reads what it wrote.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/server.h"
#include "support/http_client.h"
#include "support/http_service.h"
#include "web/context.h"
#include "web/middleware.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

constexpr int kThrowLine = __LINE__ + 3;
boost::asio::awaitable<void> failingHandler(web::Context& c) {
  if (c.param("id") != "never") {
    throw std::runtime_error("handler failed");
  }
  co_return;
}

boost::asio::awaitable<void> intHandler(web::Context&) {
  throw 42;
  co_return;
}

// Sends more than the response buffer holds, so the head has gone out with
// 200 before the failure.
boost::asio::awaitable<void> lateFailureHandler(web::Context& c) {
  base::Error e = co_await c.write(std::string(3000, 'x'));
  (void)e;
  throw std::logic_error("too late");
}

// A plain handler fails in the call; the other after a real wait, in
// the rest of the chain that the middleware await.
web::Pending plainFailure(web::Context&) {
  throw std::runtime_error("plain handler failed");
}

boost::asio::awaitable<void> failureAfterAWait(web::Context&) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  throw std::runtime_error("failed after a wait");
}

boost::asio::awaitable<void> okHandler(web::Context& c) {
  base::Error e = co_await c.write("ok");
  (void)e;
}

// The router, with routes that throw, in a forked copy of the test.
HttpService routerService(web::RunMode mode) {
  return HttpService(HttpService::InChild{}, [mode](const std::string& address) {
    web::setRunMode(mode);
    web::Router router;
    router.use(web::accessLogMiddleware(), web::recoveryMiddleware());
    router.GET("/fail/:id", failingHandler, "failingHandler");
    router.GET("/int", intHandler, "intHandler");
    router.GET("/late", lateFailureHandler, "lateFailureHandler");
    router.GET("/ok", okHandler, "okHandler");
    router.GET("/plain", plainFailure, "plainFailure");
    router.GET("/waited", failureAfterAWait, "failureAfterAWait");
    http::Server server;
    if (server.listen(address, http::Role::Public, router.dispatcher()).ok()) server.run();
  });
}

// Lines that start with tag, in order.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(tag, 0) == 0) out.push_back(line);
  }
  return out;
}

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
const std::string kAccessStamp = R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})";
const std::string kTraceEntry = R"([^\n]+:\d+ \(0x[0-9a-f]+\)\n(\t[^\n]*: [^\n]*\n)?)";

std::string escapeRegex(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const char kFailingRequest[] =
    "GET /fail/7?q=\xff HTTP/1.1\r\n"
    "Host: svc.test\r\n"
    "authorization: Bearer secret-token\r\n"
    "X-Trace: a\xc2\x9b"
    "31mb\r\n"
    "Cookie: session=secret-cookie\r\n"
    "Proxy-Authorization: Basic c2VjcmV0\r\n"
    "\r\n";

void expectAnswered500ThenServed(HttpService& p) {
  ASSERT_TRUE(p.ready()) << p.process().errSoFar();
  HttpClient c(p.port());
  HttpResponse r = c.roundTrip(kFailingRequest);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 500 Internal Server Error") << r.raw;
  EXPECT_EQ(r.header("Content-Length"), "0") << r.raw;
  EXPECT_EQ(r.body, "");

  // The same connection goes on.
  r = c.roundTrip("GET /ok HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK") << r.raw;
  EXPECT_EQ(r.body, "ok");

  std::vector<std::string> log = linesStartingWith(p.process().outSoFar(), "[API] ");
  ASSERT_EQ(log.size(), 2u) << p.process().outSoFar();
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[API\] )" + kAccessStamp +
                                                  R"( \| 500 \| +\S+ \|       127\.0\.0\.1 )"
                                                  R"(\| GET      "/fail/7\?q=\\xff")")))
      << log[0];
  EXPECT_TRUE(std::regex_search(log[1], std::regex(R"( \| 200 \| .* "/ok"$)"))) << log[1];
}

TEST(Recovery, DebugReportHoldsTheDumpWithoutCredentials) {
  HttpService p = routerService(web::RunMode::Debug);
  expectAnswered500ThenServed(p);

  std::string err = p.process().errSoFar();
  const std::string dump =
      "GET /fail/7?q=\\xff HTTP/1.1\r\n"
      "Host: svc.test\r\n"
      "Authorization: *\r\n"
      "Cookie: *\r\n"
      "Proxy-Authorization: *\r\n"
      "X-Trace: a\\u009b31mb\r\n"
      "\r\n";
  std::string first = std::string(SOURCE_DIR) +
                      "/tests/integration/recovery_test.cpp:" + std::to_string(kThrowLine) +
                      R"( \(0x[0-9a-f]+\)\n)" + R"(\t\(anonymous namespace\)::failingHandler: )" +
                      R"(throw std::runtime_error\("handler failed"\);\n)";
  std::regex shape("\n\n\x1b\\[31m" + kStamp + R"( \[Recovery\] )" + kAccessStamp +
                   " panic recovered:\n" + escapeRegex(dump) + "\nhandler failed\n" + first + "(" +
                   kTraceEntry + ")*" + "\x1b\\[0m\n");
  EXPECT_TRUE(std::regex_match(err, shape)) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos);
  EXPECT_EQ(err.find("c2VjcmV0"), std::string::npos);
}

TEST(Recovery, ReleaseReportHasNoDump) {
  HttpService p = routerService(web::RunMode::Release);
  expectAnswered500ThenServed(p);

  HttpClient c(p.port());
  HttpResponse r = c.roundTrip("GET /int HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 500 Internal Server Error") << r.raw;

  std::string err = p.process().errSoFar();
  std::string first = std::string(SOURCE_DIR) +
                      "/tests/integration/recovery_test.cpp:" + std::to_string(kThrowLine) +
                      R"( \(0x[0-9a-f]+\)\n\t[^\n]*\n)";
  std::string report =
      "\n\n\x1b\\[31m" + kStamp + R"( \[Recovery\] )" + kAccessStamp + " panic recovered:\n";
  // Two reports: the runtime_error, then a thrown int named by its type.
  std::regex shape(report + "handler failed\n" + first + "(" + kTraceEntry + ")*\x1b\\[0m\n" +
                   report + "int\n(" + kTraceEntry + ")*\x1b\\[0m\n");
  EXPECT_TRUE(std::regex_match(err, shape)) << err;
  EXPECT_EQ(err.find("GET /fail"), std::string::npos);
  EXPECT_EQ(err.find("secret"), std::string::npos);
  // Release mode writes no debug lines.
  EXPECT_EQ(p.process().outSoFar().find("[API-debug]"), std::string::npos)
      << p.process().outSoFar();
}

// Failing in the call or after a wait makes no difference to the client,
// the access log or the report.
TEST(Recovery, PlainAndWaitingHandlersFailAlike) {
  HttpService p = routerService(web::RunMode::Release);
  ASSERT_TRUE(p.ready()) << p.process().errSoFar();
  HttpClient c(p.port());
  for (const char* path : {"/plain", "/waited", "/ok"}) {
    HttpResponse r =
        c.roundTrip(std::string("GET ") + path + " HTTP/1.1\r\nHost: svc.test\r\n\r\n");
    EXPECT_EQ(r.status, std::string(path) == "/ok" ? 200 : 500) << path << "\n" << r.raw;
  }
  std::vector<std::string> log = linesStartingWith(p.process().outSoFar(), "[API] ");
  ASSERT_EQ(log.size(), 3u) << p.process().outSoFar();
  EXPECT_TRUE(std::regex_search(log[0], std::regex(R"( \| 500 \| .* "/plain"$)"))) << log[0];
  EXPECT_TRUE(std::regex_search(log[1], std::regex(R"( \| 500 \| .* "/waited"$)"))) << log[1];
  EXPECT_TRUE(std::regex_search(log[2], std::regex(R"( \| 200 \| .* "/ok"$)"))) << log[2];
  std::string err = p.process().errSoFar();
  size_t plain = err.find(" panic recovered:\nplain handler failed\n");
  size_t waited = err.find(" panic recovered:\nfailed after a wait\n");
  EXPECT_NE(plain, std::string::npos) << err;
  EXPECT_NE(waited, std::string::npos) << err;
  EXPECT_LT(plain, waited) << err;
}

// A failure after the head went out cannot turn it into a 500: the client
// keeps the 200, the change is dropped with the debug warning, and the
// access log shows 200.
TEST(Recovery, FailureAfterTheHeadWentOut) {
  HttpService p = routerService(web::RunMode::Debug);
  ASSERT_TRUE(p.ready()) << p.process().errSoFar();
  HttpClient c(p.port());
  HttpResponse r = c.roundTrip("GET /late HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK") << r.raw;
  EXPECT_EQ(r.body, std::string(3000, 'x'));

  r = c.roundTrip("GET /ok HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  EXPECT_EQ(r.body, "ok");

  std::string out = p.process().outSoFar();
  EXPECT_NE(out.find("[API-debug] [WARNING] Headers were already written. Wanted to override "
                     "status code 200 with 500\n"),
            std::string::npos)
      << out;
  std::vector<std::string> log = linesStartingWith(out, "[API] ");
  ASSERT_EQ(log.size(), 2u) << out;
  EXPECT_TRUE(std::regex_search(log[0], std::regex(R"( \| 200 \| .* "/late"$)"))) << log[0];
  EXPECT_NE(p.process().errSoFar().find(" panic recovered:\nGET /late HTTP/1.1\r\n"),
            std::string::npos);
  EXPECT_NE(p.process().errSoFar().find("\ntoo late\n"), std::string::npos);
}

}  // namespace
