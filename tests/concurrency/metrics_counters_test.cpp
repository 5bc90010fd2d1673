// The per-thread counts under concurrent use: counts from many threads,
// some ending while others still count and a reader sums them all, add up
// exactly and never go backward. Run under ThreadSanitizer by
// scripts/test.sh, which also sees any unsynchronised read of a count.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/service_handlers.h"
#include "metrics/counters.h"
#include "support/http_client.h"
#include "support/serve_router.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

using metrics::Method;

TEST(MetricCounters, ThreadsThatEndHandTheirCountsInWithoutALoss) {
  metrics::enable();
  const metrics::RouteId route = metrics::routeId("/concurrency/:id");
  const size_t ok = metrics::statusSlot(200);
  metrics::Totals before = metrics::totals();
  const uint64_t base = before.requests(route, Method::Get, ok);
  const uint64_t baseObserved = before.requestDurations(route).count();

  constexpr int kWriters = 6;
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  uint64_t expected = 0;
  for (int w = 0; w < kWriters; ++w) {
    // Writers of different lengths, so some end (and hand in) while the
    // others still count.
    const int rounds = 2000 * (w + 1);
    expected += static_cast<uint64_t>(rounds);
    writers.emplace_back([&, rounds] {
      for (int i = 0; i < rounds; ++i) {
        metrics::countRequest(route, Method::Get, 200, std::chrono::microseconds(i % 500));
      }
      running.fetch_sub(1);
    });
  }

  int backward = 0, reads = 0;
  uint64_t last = base, lastObserved = baseObserved;
  while (running.load() > 0 || reads == 0) {
    metrics::Totals t = metrics::totals();
    uint64_t now = t.requests(route, Method::Get, ok);
    uint64_t observed = t.requestDurations(route).count();
    if (now < last || observed < lastObserved) ++backward;
    last = now;
    lastObserved = observed;
    ++reads;
  }
  for (auto& w : writers) w.join();

  EXPECT_EQ(backward, 0) << "a total went down in " << reads << " reads";
  metrics::Totals after = metrics::totals();
  EXPECT_EQ(after.requests(route, Method::Get, ok) - base, expected);
  EXPECT_EQ(after.requestDurations(route).count() - baseObserved, expected);
}

boost::asio::awaitable<void> answerOk(web::Context& c) {
  base::Error err = co_await c.write("ok");
  (void)err;
}

// Requests served by every I/O thread at once are each counted once, under
// their route pattern.
TEST(MetricCounters, EveryRequestTheServerAnswersIsCounted) {
  metrics::enable();
  web::setRunMode(web::RunMode::Release);
  auto* router = new web::Router();  // serves until the test process exits
  router->GET("/concurrency/counted/:id", answerOk, "answerOk");
  const metrics::RouteId route = metrics::routeId("/concurrency/counted/:id");
  const uint64_t base = metrics::totals().requests(route, Method::Get, metrics::statusSlot(200));
  const uint64_t baseMissing =
      metrics::totals().requests(metrics::kNotFound, Method::Get, metrics::statusSlot(404));
  const uint16_t port = serveInBackground(*router);
  ASSERT_NE(port, 0);

  constexpr int kClients = 6, kRounds = 100;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      HttpClient c(port);
      for (int i = 0; i < kRounds; ++i) {
        std::string path = i % 10 == 0 ? "/nope/" : "/concurrency/counted/";
        HttpResponse r = c.roundTrip("GET " + path + std::to_string(t * kRounds + i) +
                                     " HTTP/1.1\r\nHost: x\r\n\r\n");
        if (r.complete) answered.fetch_add(1);
      }
    });
  }
  // Sums taken while the requests are served.
  for (int i = 0; i < 20; ++i) (void)metrics::totals();
  for (auto& c : clients) c.join();
  ASSERT_EQ(answered.load(), kClients * kRounds);

  metrics::Totals t = metrics::totals();
  EXPECT_EQ(t.requests(route, Method::Get, metrics::statusSlot(200)) - base,
            static_cast<uint64_t>(kClients * kRounds * 9 / 10));
  EXPECT_EQ(t.requests(metrics::kNotFound, Method::Get, metrics::statusSlot(404)) - baseMissing,
            static_cast<uint64_t>(kClients * kRounds / 10));
}

}  // namespace
