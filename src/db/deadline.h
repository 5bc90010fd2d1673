// Deadlines for the database's waits: a point in time by which an
// operation must be over, or none (no bound, as without the settings).
//
// waitUntil waits for a descriptor as async_wait does, but gives up at the
// deadline. With no deadline it is a plain wait and arms no timer. Runs on
// the descriptor's executor; stateless otherwise.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace db {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Now plus bound; none for a zero bound.
Deadline deadlineAfter(std::chrono::nanoseconds bound);

enum class WaitOutcome { Ready, Failed, TimedOut };

boost::asio::awaitable<WaitOutcome> waitUntil(boost::asio::posix::stream_descriptor& descriptor,
                                              boost::asio::posix::descriptor_base::wait_type what,
                                              const Deadline& deadline);

// "<what> timed out after <bound> (<setting>)", the text of every such failure.
std::string timeoutText(std::string_view what, std::chrono::nanoseconds bound,
                        std::string_view setting);

}  // namespace db
