#include "db/pool.h"

#include <boost/asio/this_coro.hpp>

#include "db/client_log.h"
#include "metrics/counters.h"

namespace asio = boost::asio;

namespace {
constexpr int kIdleOrNewAttempts = 2;
}

asio::awaitable<Result<std::unique_ptr<Connection>>> takeWithRetries(
    const std::function<asio::awaitable<PoolAttempt>(bool alwaysNew)>& attempt) {
  for (int i = 0; i <= kIdleOrNewAttempts; ++i) {
    PoolAttempt a = co_await attempt(i == kIdleOrNewAttempts);
    if (a.bad) continue;
    if (a.error) co_return a.error;
    co_return Result<std::unique_ptr<Connection>>(std::move(a.connection));
  }
  co_return Error::make("driver: bad connection");
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Pool::take() {
  co_return co_await takeWithRetries([this](bool alwaysNew) { return attempt(alwaysNew); });
}

asio::awaitable<PoolAttempt> Pool::attempt(bool alwaysNew) {
  auto executor = co_await asio::this_coro::executor;
  PoolAttempt a;
  if (!alwaysNew) {
    if (std::unique_ptr<Connection> idle = popIdle(executor)) {
      idle->bind(executor);
      std::string problem = idle->idleProblem();
      if (problem.empty()) {
        a.connection = std::move(idle);
        co_return a;
      }
      writeClientLine("closing bad idle connection: " + problem);
      co_await idle->close();
      metrics::countConnectionClosed(metrics::CloseReason::BadIdle);
      a.bad = true;
      co_return a;
    }
  }
  auto opened = co_await Connection::open(target_);
  if (opened.ok()) metrics::countConnectionOpened();
  a.error = opened.error;
  a.connection = std::move(opened.value);
  co_return a;
}

std::unique_ptr<Connection> Pool::popIdle(const Connection::Executor& executor) {
  std::lock_guard<std::mutex> lock(mu_);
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

asio::awaitable<void> Pool::giveBack(std::unique_ptr<Connection> connection) {
  if (!connection) co_return;
  bool kept = false;
  if (!connection->broken()) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(connection));
      kept = true;
    }
  }
  if (!kept) {
    bool broken = connection->broken();
    co_await connection->close();
    metrics::countConnectionClosed(broken ? metrics::CloseReason::Broken
                                          : metrics::CloseReason::Surplus);
  }
}

asio::awaitable<void> Pool::closeIdle() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::unique_ptr<Connection> c = popIdle(executor);
    if (!c) break;
    c->bind(executor);
    co_await c->close();
    // No longer wanted, as a surplus one is not.
    metrics::countConnectionClosed(metrics::CloseReason::Surplus);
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
