/*
 * Keeps a few large buffers for reuse and gives freed memory back after a quiet second. Each kept
 * buffer, like each direct call, renews lastCall and makes sure a coroutine is scheduled; that
 * coroutine sleeps until the second has passed, then drops the kept buffers and trims the heap.
 */
#include "base/freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace base {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);
// As many as large answers are usually written at once.
constexpr size_t kMostKept = 8;

std::mutex keptLock;
std::vector<std::string> kept;  // guarded by keptLock

void dropKept() {
  // Declared before the lock, so it is destroyed after the unlock and the buffers are freed
  // without holding up other threads.
  std::vector<std::string> dropped;
  std::lock_guard lock(keptLock);
  dropped.swap(kept);
}

std::atomic<Clock::rep> lastCall{0};
std::atomic<bool> scheduled{false};

// Whatever ends the wait, its context included, lets the next call
// arrange a release again.
struct Unschedule {
  ~Unschedule() { scheduled.store(false); }
};

asio::awaitable<void> releaseWhenQuiet() {
  Unschedule unschedule;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (;;) {
    // Read again after each wait: with calls at 0 s and 0.6 s, the timer ends at 1 s, finds 0.4 s
    // of quiet and is set to 1.6 s.
    Clock::time_point last(Clock::duration(lastCall.load(std::memory_order_relaxed)));
    if (Clock::now() - last >= kQuiet) {
      // A call that comes from now on arranges its own release.
      scheduled.store(false);
      // Must come before the trim, which can only return memory that is already free.
      dropKept();
      ::malloc_trim(0);
      co_return;
    }
    timer.expires_at(last + kQuiet);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

void releaseFreedMemoryWhenQuiet(const asio::any_io_executor& executor) {
  lastCall.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (scheduled.exchange(true)) return;
  asio::co_spawn(executor, releaseWhenQuiet(), asio::detached);
}

void keepLargeBuffer(std::string buffer, const asio::any_io_executor& executor) {
  if (buffer.capacity() < kLargeBuffer) return;
  // Clearing drops the text but keeps the capacity.
  buffer.clear();
  {
    std::lock_guard lock(keptLock);
    if (kept.size() < kMostKept) kept.push_back(std::move(buffer));
  }
  releaseFreedMemoryWhenQuiet(executor);
}

std::string takeLargeBuffer(size_t size) {
  std::string buffer;
  {
    std::lock_guard lock(keptLock);
    if (!kept.empty()) {
      buffer = std::move(kept.back());
      kept.pop_back();
    }
  }
  // A kept buffer may be smaller than size; reserve then grows it.
  buffer.reserve(size);
  return buffer;
}

}  // namespace base
