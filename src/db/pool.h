// The connection pool: open connections are not bounded, at most two stay
// idle, surplus ones are closed with the quit command.
//
// take() hands out a connection bound to the calling task's executor,
// preferring an idle one already registered with that executor's reactor.
// An idle connection is checked before its first packet; a bad one is
// reported on standard error, closed, and the take is repeated (two
// attempts with an idle-or-new connection, then one with a new one).
//
// Thread safety: any number of tasks on any threads may take and give back
// at once; the idle list is behind one mutex, never held across a wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

// One attempt of a take. bad: an idle connection failed its check and was
// closed, so the take goes on.
struct PoolAttempt {
  std::unique_ptr<Connection> connection;
  Error error;
  bool bad = false;
};
// The attempt rule: attempt(false) may use an idle connection or open a
// new one, attempt(true) must open a new one. Two of the first kind, then
// one of the second; only a bad attempt is followed by another.
boost::asio::awaitable<Result<std::unique_ptr<Connection>>> takeWithRetries(
    const std::function<boost::asio::awaitable<PoolAttempt>(bool alwaysNew)>& attempt);

class Pool {
 public:
  static constexpr size_t kMaxIdle = 2;

  explicit Pool(ConnectTarget target) : target_(std::move(target)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  boost::asio::awaitable<Result<std::unique_ptr<Connection>>> take();
  // Keeps the connection idle, or closes it when it is broken or surplus.
  boost::asio::awaitable<void> giveBack(std::unique_ptr<Connection> connection);

  // Takes a connection, runs step(connection) on it (a function returning
  // awaitable<Error>) and gives the connection back. finished() runs when
  // the step is over or the take failed, before the hand-back. The error is
  // the take's or the step's.
  template <typename Step, typename Finished = void (*)()>
  boost::asio::awaitable<Error> withConnection(
      Step step, Finished finished = [] {}) {
    auto taken = co_await take();
    if (!taken.ok()) {
      finished();
      co_return taken.error;
    }
    std::unique_ptr<Connection> c = std::move(taken.value);
    Error error = co_await step(*c);
    finished();
    co_await giveBack(std::move(c));
    co_return error;
  }

  // Closes every idle connection with the quit command.
  boost::asio::awaitable<void> closeIdle();

  // Drops the idle connections' reactor registrations, for when the
  // io_context they were made on goes away.
  void unbindIdle();
  size_t idleCount() const;

 private:
  boost::asio::awaitable<PoolAttempt> attempt(bool alwaysNew);
  std::unique_ptr<Connection> popIdle(const Connection::Executor& executor);

  const ConnectTarget target_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_
};
