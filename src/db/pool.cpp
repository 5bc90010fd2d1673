#include "db/pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/memory_policy.h"
#include "db/client_log.h"
#include "metrics/counters.h"

namespace db {

namespace asio = boost::asio;

namespace {
constexpr int kIdleOrNewAttempts = 2;
// Connections above the idle count that a burst must have opened for its
// end to hand their memory back to the system.
constexpr size_t kReleaseAfterSurplus = 16;
}  // namespace

// A take waiting at the bound. What it is handed is set under the pool's
// mutex; the timer, which expires only at the wait's bound, is cancelled on
// the waiter's own executor to wake it.
struct Pool::Waiter {
  Waiter(const Connection::Executor& executor, const Deadline& deadline)
      : timer(executor, deadline ? *deadline : asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  std::unique_ptr<Connection> connection;  // a connection handed back, or
  bool place = false;                      // the place of one closed
};

asio::awaitable<base::Result<std::unique_ptr<Connection>>> takeWithRetries(
    const std::function<asio::awaitable<PoolAttempt>(bool alwaysNew)>& attempt) {
  for (int i = 0; i <= kIdleOrNewAttempts; ++i) {
    PoolAttempt a = co_await attempt(i == kIdleOrNewAttempts);
    if (a.bad) continue;
    if (!a.error.ok()) co_return a.error;
    co_return base::Result<std::unique_ptr<Connection>>(std::move(a.connection));
  }
  co_return base::Error::make("driver: bad connection");
}

asio::awaitable<base::Result<std::unique_ptr<Connection>>> Pool::take() {
  co_return co_await takeWithRetries([this](bool alwaysNew) { return attempt(alwaysNew); });
}

asio::awaitable<PoolAttempt> Pool::attempt(bool alwaysNew) {
  auto executor = co_await asio::this_coro::executor;
  PoolAttempt a;
  std::unique_ptr<Connection> c;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!alwaysNew) c = popIdleLocked(executor);
    if (!c) {
      if (limits_.maxOpen == 0 || open_ < limits_.maxOpen) {
        ++open_;  // the new connection's place
        peakOpen_ = std::max(peakOpen_, open_);
      } else {
        waiter = std::make_shared<Waiter>(executor, deadlineAfter(limits_.waitTimeout));
        waiters_.push_back(waiter);
      }
    }
  }
  if (waiter) {
    auto start = std::chrono::steady_clock::now();
    // wake() ends this wait, or the timer at the wait's bound.
    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    metrics::countPoolWait(std::chrono::steady_clock::now() - start);
    std::lock_guard<std::mutex> lock(mu_);
    auto queued = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (queued != waiters_.end()) {
      // Still queued, so neither handed a connection nor a place.
      waiters_.erase(queued);
      a.error = base::Error::make(timeoutText("waiting for a database connection",
                                              limits_.waitTimeout, "db.pool_wait_timeout"));
      co_return a;
    }
    // Handed a connection, or the place of one closed.
    c = std::move(waiter->connection);
  }
  if (c && alwaysNew) {
    // Handed one back, where the attempt must open a new one: its place is
    // the new one's.
    co_await c->close();
    metrics::countConnectionClosed(metrics::CloseReason::Surplus);
    c.reset();
  }
  if (c && expired(*c)) {
    // Its place is the new one's.
    co_await closeExpired(std::move(c), executor);
  }
  if (c) {
    c->bind(executor);
    std::string problem = c->idleProblem();
    if (problem.empty()) {
      a.connection = std::move(c);
      co_return a;
    }
    writeClientLine("closing bad idle connection: " + problem);
    co_await c->close();
    metrics::countConnectionClosed(metrics::CloseReason::BadIdle);
    releasePlace(executor);
    a.bad = true;
    co_return a;
  }
  auto opened = co_await Connection::open(target_);
  if (opened.ok()) {
    metrics::countConnectionOpened();
  } else {
    releasePlace(executor);
  }
  a.error = opened.error;
  a.connection = std::move(opened.value);
  co_return a;
}

std::string Pool::statementTimeoutText() const {
  return timeoutText("statement", limits_.statementTimeout, "db.statement_timeout");
}

bool Pool::expired(const Connection& c) const {
  return limits_.maxLifetime > std::chrono::nanoseconds::zero() && c.age() >= limits_.maxLifetime;
}

asio::awaitable<void> Pool::closeExpired(std::unique_ptr<Connection> c,
                                         const Connection::Executor& executor) {
  c->bind(executor);
  co_await c->close();
  metrics::countConnectionClosed(metrics::CloseReason::Expired);
}

std::unique_ptr<Connection> Pool::popIdleLocked(const Connection::Executor& executor) {
  if (idle_.empty()) return nullptr;
  size_t pick = idle_.size() - 1;
  for (size_t i = idle_.size(); i-- > 0;) {
    if (idle_[i]->boundTo(executor)) {
      pick = i;
      break;
    }
  }
  std::unique_ptr<Connection> c = std::move(idle_[pick]);
  idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
  return c;
}

void Pool::wake(const std::shared_ptr<Waiter>& waiter) {
  // The timer belongs to the waiter's executor, which may run on another
  // thread: it is cancelled there.
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

// The client library's read buffer grows to the largest packet read and
// never shrinks: after rows of 60 MiB, an idle connection held 60 MiB. One
// grown past this is closed when handed back (counted as surplus: not
// wanted at that size), so idle memory returns near its starting figure.
constexpr unsigned long kMostIdleReadBuffer = 1024 * 1024;

bool Pool::readBufferGrown(const Connection& c) {
  MYSQL* mysql = c.handle();
  return mysql != nullptr && mysql->net.max_packet > kMostIdleReadBuffer;
}

void Pool::releasePlace(const Connection::Executor& executor) {
  std::shared_ptr<Waiter> woken;
  bool burstOver = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiters_.empty()) {
      --open_;
      burstOver = open_ <= limits_.maxIdle && peakOpen_ >= open_ + kReleaseAfterSurplus;
      if (burstOver) peakOpen_ = open_;
    } else {
      woken = std::move(waiters_.front());
      waiters_.pop_front();
      woken->place = true;
    }
  }
  if (woken) wake(woken);
  // A connection's memory (its buffers and the client library's context
  // stack, from the heap) lies scattered through the heap once a burst of
  // them is closed. The pool knows when a burst is over; without a release
  // then, resident memory ratchets up to the pages of the most connections
  // ever open at once.
  if (burstOver) base::releaseFreedMemoryWhenQuiet(executor);
}

asio::awaitable<void> Pool::giveBack(std::unique_ptr<Connection> connection) {
  if (!connection) co_return;
  std::shared_ptr<Waiter> woken;
  bool kept = false;
  bool tooOld = expired(*connection);
  bool grown = readBufferGrown(*connection);
  if (!connection->broken() && !tooOld && !grown) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!waiters_.empty()) {
      woken = std::move(waiters_.front());
      waiters_.pop_front();
      woken->connection = std::move(connection);
      kept = true;
    } else if (idle_.size() < limits_.maxIdle) {
      idle_.push_back(std::move(connection));
      kept = true;
    }
  }
  if (woken) wake(woken);
  if (!kept) {
    bool broken = connection->broken();
    co_await connection->close();
    metrics::countConnectionClosed(broken   ? metrics::CloseReason::Broken
                                   : tooOld ? metrics::CloseReason::Expired
                                            : metrics::CloseReason::Surplus);
    // Its place is free only now that the server has been told.
    auto executor = co_await asio::this_coro::executor;
    releasePlace(executor);
    if (grown) base::releaseFreedMemoryWhenQuiet(executor);
  }
}

asio::awaitable<void> Pool::closeIdle() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> lock(mu_);
      c = popIdleLocked(executor);
    }
    if (!c) break;
    c->bind(executor);
    co_await c->close();
    // No longer wanted, as a surplus one is not.
    metrics::countConnectionClosed(metrics::CloseReason::Surplus);
    releasePlace(executor);
  }
}

void Pool::unbindIdle() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : idle_) c->unbind();
}

size_t Pool::idleCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

Pool::Stats Pool::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Stats{idle_.size(), open_, waiters_.size()};
}

}  // namespace db
