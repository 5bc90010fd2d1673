#include "base/memory_policy.h"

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

std::mutex keptLock;
std::vector<std::string> kept;  // guarded by keptLock
size_t keptRoom = 0;            // their capacities; guarded by keptLock

void dropKept() {
  std::vector<std::string> dropped;
  std::lock_guard lock(keptLock);
  dropped.swap(kept);
  keptRoom = 0;
}

std::atomic<Clock::rep> lastCall{0};
// Set while a release is arranged or running; only its holder releases.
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
    Clock::rep seen = lastCall.load(std::memory_order_relaxed);
    Clock::time_point last{Clock::duration(seen)};
    if (Clock::now() - last >= kQuiet) {
      dropKept();
      ::malloc_trim(0);
      // A call during the release saw it arranged and left its own to this
      // one; a call from now on arranges its own.
      scheduled.store(false);
      if (lastCall.load(std::memory_order_relaxed) == seen) co_return;
      if (scheduled.exchange(true)) co_return;
      continue;
    }
    timer.expires_at(last + kQuiet);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

void configureHeap() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
}

void releaseFreedMemoryWhenQuiet(const asio::any_io_executor& executor) {
  lastCall.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (scheduled.exchange(true)) return;
  asio::co_spawn(executor, releaseWhenQuiet(), asio::detached);
}

KeptBuffer KeptBuffer::take(size_t size, const asio::any_io_executor& executor) {
  std::string text;
  {
    std::lock_guard lock(keptLock);
    if (!kept.empty()) {
      // The first with room enough, else the largest, which grows the least.
      size_t pick = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].capacity() >= size) {
          pick = i;
          break;
        }
        if (kept[i].capacity() > kept[pick].capacity()) pick = i;
      }
      keptRoom -= kept[pick].capacity();
      text = std::move(kept[pick]);
      kept[pick] = std::move(kept.back());
      kept.pop_back();
    }
  }
  text.reserve(size);
  return KeptBuffer(std::move(text), executor);
}

KeptBuffer::~KeptBuffer() {
  if (text_.capacity() < kLargeBuffer) return;
  text_.clear();
  {
    std::lock_guard lock(keptLock);
    if (keptRoom + text_.capacity() <= kMostKeptBytes) {
      keptRoom += text_.capacity();
      kept.push_back(std::move(text_));
    }
  }
  // Freed or kept, a large buffer is part of a burst.
  releaseFreedMemoryWhenQuiet(executor_);
}

size_t keptBytes() {
  std::lock_guard lock(keptLock);
  return keptRoom;
}

}  // namespace base
