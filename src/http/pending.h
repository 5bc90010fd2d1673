// What a step of request handling returns: nothing when it finished in the
// call (the usual case: nothing to wait for), or the rest of its work as a
// coroutine when it has to wait (a database statement, a slow reader).
// Steps that never wait are plain calls, with no coroutine frame each.
//
// A coroutine's awaitable converts to a Pending, so a coroutine can stand
// wherever a step is expected.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

namespace http {

class Pending {
 public:
  Pending() = default;  // finished
  Pending(boost::asio::awaitable<void> rest) noexcept : rest_(std::move(rest)) {}

  // Tested only where steps are run (the chain, the connection task); a
  // step goes on through andThen or catching.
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

// The two ways a step goes on once the work it started is over. Each comes
// in one form for both cases: at once when that work finished in the call,
// or as a coroutine after its wait. A step written with them cannot forget
// its waiting path.

namespace pending_detail {

template <typename Then>
Pending runThen(Then& then) {
  if constexpr (std::is_void_v<std::invoke_result_t<Then&>>) {
    then();
    return {};
  } else {
    return then();
  }
}

template <typename Then>
boost::asio::awaitable<void> thenAfterWait(Pending work, Then then) {
  co_await std::move(work).wait();
  Pending more = runThen(then);
  if (!more.done()) co_await std::move(more).wait();
}

template <typename OnFailure>
boost::asio::awaitable<void> catchingWait(Pending work, OnFailure onFailure) {
  try {
    co_await std::move(work).wait();
  } catch (...) {
    onFailure();
  }
}

}  // namespace pending_detail

// Runs then() once work is over; then() returns nothing or a Pending of its
// own, which is waited for as well.
template <typename Then>
Pending andThen(Pending work, Then then) {
  if (work.done()) return pending_detail::runThen(then);
  return pending_detail::thenAfterWait(std::move(work), std::move(then));
}

// Runs start(); an exception out of it, or out of the work it leaves to wait
// for, is handed to onFailure(), called inside the catch block so that it
// can look at the exception in flight. onFailure must not throw.
template <typename Start, typename OnFailure>
Pending catching(Start start, OnFailure onFailure) {
  Pending work;
  try {
    work = start();
  } catch (...) {
    onFailure();
    return {};
  }
  if (work.done()) return {};
  return pending_detail::catchingWait(std::move(work), std::move(onFailure));
}

}  // namespace http
