/*
 * Delays malloc_trim until large answers have paused for a second. Each call stamps lastEnded, and
 * the one that finds scheduled false starts a coroutine that sleeps until the latest stamp is old
 * enough; calls in the meantime only move the stamp.
 */
#include "api/large_answers.h"

#include <malloc.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);

std::atomic<Clock::rep> lastEnded{0};
std::atomic<bool> scheduled{false};

asio::awaitable<void> releaseWhenQuiet() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (;;) {
    Clock::time_point last(Clock::duration(lastEnded.load(std::memory_order_relaxed)));
    if (Clock::now() - last >= kQuiet) {
      scheduled.store(false);
      // One that ended just now arranges its own hand-back.
      ::malloc_trim(0);
      co_return;
    }
    // Waits for the remainder only: if the last one ended 0.4 s ago, it wakes in 0.6 s and looks
    // at the stamp again.
    timer.expires_at(last + kQuiet);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Cleared on failure too, or no later call could start a new wait.
      scheduled.store(false);
      co_return;
    }
  }
}

}  // namespace

void releaseAfterLargeAnswers(const asio::any_io_executor& executor) {
  // Stamped before the coroutine starts, which would otherwise see an old time and trim at once.
  lastEnded.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (scheduled.exchange(true)) return;
  asio::co_spawn(executor, releaseWhenQuiet(), asio::detached);
}
