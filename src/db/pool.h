// The connection pool: by default open connections are not bounded, at most
// two stay idle, surplus ones are closed with the quit command. PoolLimits
// lets an operator keep more idle, and bound the connections open at once.
//
// take() hands out a connection bound to the calling task's executor,
// preferring an idle one already registered with that executor's reactor.
// An idle connection is checked before its first packet; a bad one is
// reported on standard error, closed, and the take is repeated (two
// attempts with an idle-or-new connection, then one with a new one).
//
// At the bound, a take that finds no idle connection waits, first come
// first served, for the next connection handed back (or for the place of
// one closed), at most PoolLimits::waitTimeout when that is set. A bad
// connection closed frees its place, and the last attempt's new connection
// counts within the bound.
//
// With PoolLimits::maxLifetime, a connection that old is closed when handed
// back, and one found idle that old is closed and replaced by a new one.
// With PoolLimits::statementTimeout, withConnection bounds its step.
//
// Thread safety: any number of tasks on any threads may take and give back
// at once; the pool's bookkeeping is behind one mutex, never held across a
// wait. A waiting take is woken on its own executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/defaults.h"
#include "base/error.h"
#include "db/connection.h"

namespace db {

// One attempt of a take. bad: an idle connection failed its check and was
// closed, so the take goes on.
struct PoolAttempt {
  std::unique_ptr<Connection> connection;
  base::Error error;
  bool bad = false;
};
// The attempt rule: attempt(false) may use an idle connection or open a
// new one, attempt(true) must open a new one. Two of the first kind, then
// one of the second; only a bad attempt is followed by another.
boost::asio::awaitable<base::Result<std::unique_ptr<Connection>>> takeWithRetries(
    const std::function<boost::asio::awaitable<PoolAttempt>(bool alwaysNew)>& attempt);

struct PoolLimits {
  size_t maxIdle = base::kDefaultMaxIdle;  // connections kept idle
  size_t maxOpen = base::kDefaultMaxOpen;  // open at once, idle or in use; 0: no bound
  // Zero for each: no bound.
  std::chrono::nanoseconds waitTimeout{0};       // a take's wait at maxOpen
  std::chrono::nanoseconds maxLifetime{0};       // a connection's life
  std::chrono::nanoseconds statementTimeout{0};  // a withConnection step
};

class Pool {
 public:
  explicit Pool(ConnectTarget target, PoolLimits limits = {})
      : target_(std::move(target)), limits_(limits) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  boost::asio::awaitable<base::Result<std::unique_ptr<Connection>>> take();
  // Keeps the connection idle, or closes it when it is broken or surplus.
  boost::asio::awaitable<void> giveBack(std::unique_ptr<Connection> connection);

  // Takes a connection, runs step(connection) on it (a function returning
  // awaitable<Error>) and gives the connection back. finished() runs when
  // the step is over or the take failed, before the hand-back. The error is
  // the take's or the step's; a step past the statement timeout fails with
  // that error, and its connection is closed.
  template <typename Step, typename Finished = void (*)()>
  boost::asio::awaitable<base::Error> withConnection(
      Step step, Finished finished = [] {}) {
    auto taken = co_await take();
    if (!taken.ok()) {
      finished();
      co_return taken.error;
    }
    std::unique_ptr<Connection> c = std::move(taken.value);
    // A step that throws leaves its connection in an unknown state: it is
    // closed, and its place freed, before the exception goes on.
    base::Error error;
    std::exception_ptr thrown;
    c->setDeadline(deadlineAfter(limits_.statementTimeout), statementTimeoutText());
    try {
      base::Error stepError = co_await step(*c);
      error = std::move(stepError);
    } catch (...) {
      thrown = std::current_exception();
      c->markBroken();
    }
    if (!thrown) {
      // A step that never reached the server leaves SET NAMES unanswered.
      if (c->owesSetNames()) co_await c->settle();
      co_await c->flushPending();
    }
    c->clearDeadline();
    finished();
    co_await giveBack(std::move(c));
    if (thrown) std::rethrow_exception(thrown);
    co_return error;
  }

  // Closes every idle connection with the quit command.
  boost::asio::awaitable<void> closeIdle();

  // Drops the idle connections' reactor registrations, for when the
  // io_context they were made on goes away.
  void unbindIdle();
  size_t idleCount() const;

  struct Stats {
    size_t idle = 0;
    size_t open = 0;     // idle, in use or being opened
    size_t waiting = 0;  // takes waiting at the bound
  };
  Stats stats() const;
  const PoolLimits& limits() const { return limits_; }

 private:
  struct Waiter;
  std::string statementTimeoutText() const;
  // Older than maxLifetime.
  bool expired(const Connection& c) const;
  // Its read buffer grew too large to keep idle.
  static bool readBufferGrown(const Connection& c);
  // Closes an expired connection; its place stays taken, for its successor.
  boost::asio::awaitable<void> closeExpired(std::unique_ptr<Connection> c,
                                            const Connection::Executor& executor);
  boost::asio::awaitable<PoolAttempt> attempt(bool alwaysNew);
  // Under mu_: an idle connection bound to executor if any, else the one
  // given back last.
  std::unique_ptr<Connection> popIdleLocked(const Connection::Executor& executor);
  // A connection closed: its place goes to the first waiting take, if any.
  // At the end of a burst, what the connections left free is released, on
  // executor.
  void releasePlace(const Connection::Executor& executor);
  static void wake(const std::shared_ptr<Waiter>& waiter);

  const ConnectTarget target_;
  const PoolLimits limits_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_
  size_t open_ = 0;                                // guarded by mu_
  size_t peakOpen_ = 0;  // the most open since the last burst ended; guarded by mu_
  std::deque<std::shared_ptr<Waiter>> waiters_;  // guarded by mu_
};

}  // namespace db
