// The HTTP server in-process under concurrent clients: every connection
// gets its own answers, whatever the others do at the same time. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/service_handlers.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/serve_router.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

boost::asio::awaitable<void> echoId(web::Context& c) {
  std::string body = "id=" + std::string(c.param("id"));
  base::Error err = co_await c.write(body);
  (void)err;
}

// More than any socket's buffers hold: its sends must wait for the reader.
constexpr size_t kBigBody = 24 * 1024 * 1024;

std::string bigBody() {
  std::string body(kBigBody, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

boost::asio::awaitable<void> writeBig(web::Context& c) {
  static const std::string body = bigBody();
  base::Error err = co_await c.write(body);
  (void)err;
}

// Serving never ends: the router and the server's threads live until the
// test process exits.
uint16_t startServer() {
  web::setRunMode(web::RunMode::Release);
  auto* router = new web::Router();
  web::RouterGroup v1 = router->group("/api/v1");
  v1.GET("/endpoints/:id", echoId, "getEndpoint");
  v1.GET("/time", api::getServerTime(), "getServerTime");
  router->GET("/health", api::healthCheck, "healthCheck");
  router->GET("/big", writeBig, "writeBig");
  return serveInBackground(*router);
}

TEST(HttpServer, ConcurrentClientsGetTheirOwnAnswers) {
  const uint16_t port = startServer();
  constexpr int kClients = 8, kRounds = 150;
  std::atomic<int> wrong{0}, served{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      auto c = std::make_unique<HttpClient>(port);
      for (int i = 0; i < kRounds; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Three pipelined requests, one with a long answer (chunked) and a
        // reconnect every so often.
        std::string longId(3000, static_cast<char>('a' + t));
        std::string batch = "GET /api/v1/endpoints/" + id + " HTTP/1.1\r\nHost: t\r\n\r\n" +
                            "GET /health HTTP/1.1\r\nHost: t\r\n\r\n" + "GET /api/v1/endpoints/" +
                            longId + " HTTP/1.1\r\nHost: t\r\n\r\n";
        if (!c->send(batch)) {
          ++wrong;
          return;
        }
        HttpResponse a = c->readResponse();
        HttpResponse b = c->readResponse();
        HttpResponse l = c->readResponse();
        if (a.body != "id=" + id || b.body != "{\"status\":\"ok\"}" || !l.chunked ||
            l.body != "id=" + longId) {
          ++wrong;
        }
        served += 3;
        if (i % 50 == 49) c = std::make_unique<HttpClient>(port);
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(served.load(), kClients * kRounds * 3);
}

TEST(HttpServer, ALongAnswerWaitsForItsReaderWithoutHoldingUpOthers) {
  static const uint16_t port = startServer();
  HttpClient slow(port, "127.0.0.1", std::chrono::seconds(20), 4096);
  ASSERT_TRUE(slow.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
  // While that answer waits for room, the server goes on answering.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 20; ++i) {
    HttpClient other(port);
    EXPECT_EQ(other.roundTrip("GET /health HTTP/1.1\r\nHost: t\r\n\r\n").body,
              "{\"status\":\"ok\"}");
  }
  HttpResponse big = slow.readResponse();
  ASSERT_TRUE(big.complete);
  EXPECT_TRUE(big.chunked);
  EXPECT_TRUE(big.body == bigBody()) << "got " << big.body.size() << " bytes";
}

// Answers every request with name, whatever it asked for.
http::Dispatcher answering(std::string name) {
  return [name](const http::Request&, http::Response& resp) -> http::Pending {
    if (!resp.buffer(name)) ADD_FAILURE() << "a short body did not fit";
    return {};
  };
}

// A server with a public and an admin listener, run on a thread of its own.
struct RunningServer {
  explicit RunningServer(const std::string& name) : server(http::Drain{}, 2) {
    EXPECT_TRUE(server
                    .listen("127.0.0.1:" + std::to_string(publicPort), http::Role::Public,
                            answering(name + "-public"))
                    .ok());
    EXPECT_TRUE(server
                    .listen("127.0.0.1:" + std::to_string(adminPort), http::Role::Admin,
                            answering(name + "-admin"))
                    .ok());
    thread = std::thread([this] { result = server.run(); });
  }
  // Returns once run() has.
  void stop() {
    server.stop();
    thread.join();
  }

  const uint16_t publicPort = freePort();
  const uint16_t adminPort = freePort();
  http::Server server;
  base::Error result = base::Error::make("still running");
  std::thread thread;
};

// Servers share nothing: two in one process answer on their own listeners
// with their own dispatchers at the same time, and one stops and goes away
// while the other serves on.
TEST(HttpServer, TwoServersInOneProcessServeAndStopApart) {
  auto a = std::make_unique<RunningServer>("a");
  RunningServer b("b");
  const struct {
    uint16_t port;
    std::string body;
  } listeners[] = {{a->publicPort, "a-public"},
                   {a->adminPort, "a-admin"},
                   {b.publicPort, "b-public"},
                   {b.adminPort, "b-admin"}};
  for (const auto& l : listeners) {
    ASSERT_TRUE(waitUntilListening(l.port, std::chrono::seconds(10))) << l.body;
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (const auto& l : listeners) {
    clients.emplace_back([&wrong, l] {
      HttpClient c(l.port);
      for (int i = 0; i < 100; ++i) {
        if (c.roundTrip("GET /any HTTP/1.1\r\nHost: t\r\n\r\n").body != l.body) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);

  // A kept-alive connection to a is open when it stops: it ends with a.
  HttpClient idle(a->publicPort);
  EXPECT_EQ(idle.roundTrip("GET / HTTP/1.1\r\nHost: t\r\n\r\n").body, "a-public");
  a->stop();
  EXPECT_TRUE(a->result.ok()) << a->result.text();
  const uint16_t aPort = a->publicPort;
  a.reset();
  EXPECT_FALSE(idle.roundTrip("GET / HTTP/1.1\r\nHost: t\r\n\r\n").complete);
  EXPECT_FALSE(waitUntilListening(aPort, std::chrono::milliseconds(200)));

  HttpClient c(b.publicPort);
  EXPECT_EQ(c.roundTrip("GET / HTTP/1.1\r\nHost: t\r\n\r\n").body, "b-public");
  b.stop();
  EXPECT_TRUE(b.result.ok()) << b.result.text();
}

}  // namespace
