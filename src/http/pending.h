// What a step of request handling returns: nothing when it finished in the
// call (the usual case: nothing to wait for), or the rest of its work as a
// coroutine when it has to wait (a database statement, a slow reader).
// Steps that never wait are plain calls, with no coroutine frame each.
//
// A coroutine's awaitable converts to a Pending, so a coroutine can stand
// wherever a step is expected.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <utility>

namespace http {

class Pending {
 public:
  Pending() = default;  // finished
  Pending(boost::asio::awaitable<void> rest) noexcept : rest_(std::move(rest)) {}

  bool done() const { return !rest_.valid(); }
  // The rest of the work; for a finished step, one that ends at once.
  boost::asio::awaitable<void> wait() && {
    if (done()) return finished();
    return std::move(rest_);
  }

 private:
  static boost::asio::awaitable<void> finished() { co_return; }
  boost::asio::awaitable<void> rest_;
};

}  // namespace http
