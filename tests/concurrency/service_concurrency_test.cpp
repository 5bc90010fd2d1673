// The shared parts under concurrent use, in-process, so ThreadSanitizer sees
// every access: the real router, middleware and endpoint handlers over one
// database handle (the pool) on two I/O threads against the throwaway
// MariaDB, and console lines written from many threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/service_routes.h"
#include "base/console.h"
#include "db/database.h"
#include "http/held_output.h"
#include "http/request_parser.h"
#include "support/database.h"
#include "support/string_wire.h"
#include "web/middleware.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

// Standard output goes to a file while an object lives.
class CapturedStdout {
 public:
  CapturedStdout() {
    char path[] = "/tmp/concurrency_stdout_XXXXXX";
    int fd = ::mkstemp(path);
    path_ = path;
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() { restore(); }
  std::string text() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    restore();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
    ::unlink(path_.c_str());
  }
  std::string path_;
  int saved_ = -1;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Exchange {
  std::string target;
  int status;
  std::string body;
};

struct Tally {
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
};

// One client: its requests one after another, as a connection sends them.
boost::asio::awaitable<void> client(const web::Router* router, const std::vector<Exchange>* plan,
                                    int rounds, Tally* tally) {
  for (int i = 0; i < rounds; ++i) {
    const Exchange& x = (*plan)[static_cast<size_t>(i) % plan->size()];
    std::string head = "GET " + x.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    http::Request request;
    http::HeadScan scan;
    http::scanHead(head, scan);
    if (http::parseHead(std::string_view(head).substr(scan.start, scan.end - scan.start),
                        request) != http::ProtocolError::None) {
      ++tally->wrong;
      continue;
    }
    base::parseIp("127.0.0.1", request.peer.ip);
    request.peer.port = 40000;
    StringWire wire;
    http::Response response;
    response.reset(&wire, false, 1, 1, true);
    co_await router->dispatch(request, response).wait();
    co_await http::linesWritten().wait();  // the held access-log line
    base::Error err = co_await response.finish();
    std::string want = std::to_string(x.status);
    size_t bodyAt = wire.sent.find("\r\n\r\n");
    bool right = err.ok() && wire.sent.compare(9, 3, want) == 0 && bodyAt != std::string::npos &&
                 wire.sent.substr(bodyAt + 4) == x.body;
    if (right) {
      ++tally->right;
    } else {
      ++tally->wrong;
      ADD_FAILURE() << x.target << " answered " << wire.sent;
    }
  }
}

void lookupsAndListsThroughTheRouterOnTwoThreads(db::PoolLimits limits, db::TlsSettings tls = {}) {
  testdb::Schema schema;
  schema.insertIds({"alpha", "beta", "gamma"});
  base::Result<std::shared_ptr<db::Database>> db = db::setupDB(
      db::DatabaseSettings{
          "127.0.0.1", testdb::port(), schema.user(), schema.password(), schema.name(), {}, tls},
      limits);
  ASSERT_TRUE(db.ok()) << db.error.text();

  web::setRunMode(web::RunMode::Release);
  web::Router router;
  router.use(web::accessLogMiddleware(), web::recoveryMiddleware());
  api::addServiceRoutes(router, api::shippedHandlers(db.value));

  const std::vector<Exchange> plan = {
      {"/api/v1/endpoints/beta", 200, R"({"code":0,"data":{"id":"beta"},"msg":"success"})"},
      {"/api/v1/endpoints", 200,
       R"({"code":0,"data":[{"id":"alpha"},{"id":"beta"},{"id":"gamma"}],"msg":"success"})"},
      {"/health", 200, R"({"status":"ok"})"},
      {"/api/v1/endpoints/x'%20OR%20'1'='1", 404, R"({"code":404,"msg":"not found"})"},
      {"/api/v1/endpoints/gamma", 200, R"({"code":0,"data":{"id":"gamma"},"msg":"success"})"},
  };
  constexpr int kClientsPerThread = 40, kRounds = 15, kThreads = 2;
  Tally tally;
  std::string out;
  // The idle connections stay registered with these; they must outlive
  // that registration (unbindIdle below), as in the service they live for
  // the whole process.
  std::vector<boost::asio::io_context> ios(kThreads);
  {
    CapturedStdout captured;
    std::vector<std::thread> threads;
    for (boost::asio::io_context& io : ios) {
      threads.emplace_back([&] {
        for (int c = 0; c < kClientsPerThread; ++c) {
          boost::asio::co_spawn(io, client(&router, &plan, kRounds, &tally), boost::asio::detached);
        }
        io.run();
      });
    }
    for (std::thread& t : threads) t.join();
    out = captured.text();
  }
  db.value->pool().unbindIdle();
  constexpr int kRequests = kThreads * kClientsPerThread * kRounds;
  EXPECT_EQ(tally.right.load(), kRequests);
  EXPECT_EQ(tally.wrong.load(), 0);

  // One whole access-log line per request, none broken by another.
  int accessLines = 0;
  for (const std::string& l : lines(out)) {
    if (l.rfind("[API] ", 0) == 0)
      ++accessLines;
    else
      EXPECT_EQ(l.find("[API]"), std::string::npos) << "a line was split: " << l;
  }
  EXPECT_EQ(accessLines, kRequests);

  // The burst is over: at most two connections stay open for the user (the
  // server may take a moment to see the surplus ones quit).
  int open = schema.userConnections();
  for (int i = 0; i < 40 && open > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = schema.userConnections();
  }
  EXPECT_LE(open, 2);
}

TEST(Concurrency, LookupsAndListsThroughTheRouterOnTwoThreads) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  lookupsAndListsThroughTheRouterOnTwoThreads(db::PoolLimits{});
}

// With the pool bounded, statements wait on one thread for connections
// handed back on the other.
TEST(Concurrency, LookupsAndListsAtThePoolsBoundOnTwoThreads) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  lookupsAndListsThroughTheRouterOnTwoThreads(db::PoolLimits{2, 3});
}

// Over TLS, bounded in time: a connection's session moves between the
// threads with the connection.
TEST(Concurrency, LookupsAndListsOverTlsOnTwoThreads) {
  const char* ca = std::getenv("TEST_DB_TLS_CA");
  if (!testdb::available() || ca == nullptr) GTEST_SKIP() << "TEST_DB_TLS_CA is not set";
  db::PoolLimits limits{2, 3};
  limits.statementTimeout = std::chrono::seconds(30);
  limits.waitTimeout = std::chrono::seconds(30);
  lookupsAndListsThroughTheRouterOnTwoThreads(limits, {base::TlsMode::VerifyIdentity, ca, "", ""});
}

TEST(Concurrency, ConsoleLinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 6, kLines = 500;
  std::string out;
  {
    CapturedStdout captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Lengths from a few bytes to well past a pipe's atomic size.
          size_t n = static_cast<size_t>((i * 7919) % 20000);
          base::writeStdout("<" + std::to_string(t) + ":" +
                            std::string(n, static_cast<char>('a' + t)) + ">\n");
        }
      });
    }
    for (std::thread& t : threads) t.join();
    out = captured.text();
  }
  std::vector<std::string> got = lines(out);
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& l : got) {
    ASSERT_GE(l.size(), 4u);
    int t = l[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << l.substr(0, 40);
    std::string want =
        "<" + std::to_string(t) + ":" + std::string(l.size() - 4, static_cast<char>('a' + t)) + ">";
    ASSERT_EQ(l, want) << "a line holds bytes of another";
    ++perThread[t];
  }
  for (int n : perThread) EXPECT_EQ(n, kLines);
}

}  // namespace
