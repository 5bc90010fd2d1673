/*
 * Bounds a wait on a descriptor by a point in time. deadlineAfter fixes that point once, so
 * several waits given the same Deadline share one budget instead of each starting afresh.
 * waitUntil then races the descriptor against a timer, and timeoutText words the failure for the
 * caller to report.
 */
#include "db/deadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration.h"

namespace db {

namespace asio = boost::asio;

Deadline deadlineAfter(std::chrono::nanoseconds bound) {
  // A negative bound also means no deadline, not one already past.
  if (bound <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound);
}

asio::awaitable<WaitOutcome> waitUntil(asio::posix::stream_descriptor& descriptor,
                                       asio::posix::descriptor_base::wait_type what,
                                       const Deadline& deadline) {
  if (!deadline) {
    auto [ec] = co_await descriptor.async_wait(what, asio::as_tuple(asio::use_awaitable));
    co_return ec ? WaitOutcome::Failed : WaitOutcome::Ready;
  }
  // A deadline already reached wins even if the descriptor is ready, so a run of quick waits
  // cannot outlast it.
  if (std::chrono::steady_clock::now() >= *deadline) co_return WaitOutcome::TimedOut;
  asio::steady_timer timer(descriptor.get_executor(), *deadline);
  // Whichever ends first cancels the other.
  auto [order, waited, expired] =
      co_await asio::experimental::make_parallel_group(descriptor.async_wait(what, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // order[0] is the index of the operation that finished first: 0 the descriptor, 1 the timer. A
  // timer that ended with an error did not reach the deadline, hence Failed.
  if (order[0] == 1) co_return expired ? WaitOutcome::Failed : WaitOutcome::TimedOut;
  co_return waited ? WaitOutcome::Failed : WaitOutcome::Ready;
}

std::string timeoutText(std::string_view what, std::chrono::nanoseconds bound,
                        std::string_view setting) {
  std::string text(what);
  text += " timed out after ";
  base::appendDuration(text, bound);
  text += " (";
  text += setting;
  text += ')';
  return text;
}

}  // namespace db
