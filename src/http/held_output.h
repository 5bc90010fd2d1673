// The meeting of the access log and the transport: lines held for answers.
//
// Access-log lines are held per thread (holdLine) rather than written one
// by one. A connection whose thread holds output waits here before its
// answer goes out; the first to wait in a turn of the event loop queues one
// write behind the handlers already due, so the lines of every request
// answered in that turn leave in one write, each before its answer.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "http/pending.h"

namespace http {

namespace held_output_detail {

// The connections waiting on this thread, by the type of their handler.
template <typename Handler>
std::vector<Handler>& waiting() {
  thread_local std::vector<Handler> handlers;
  return handlers;
}

// Writes what the thread holds, then lets every connection that waited for
// it go on. One that waits again meanwhile queues the next write.
template <typename Handler>
void writeAndRelease() {
  thread_local std::vector<Handler> released;
  released.swap(waiting<Handler>());
  base::flushStdout();
  for (Handler& h : released) std::move(h)();
  released.clear();
}

// Called only while the thread holds output (stdoutHeld()).
inline boost::asio::awaitable<void> heldOutputWritten() {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [](auto handler) {
        using Handler = decltype(handler);
        std::vector<Handler>& waiting = held_output_detail::waiting<Handler>();
        if (waiting.empty()) {
          boost::asio::post(boost::asio::get_associated_executor(handler),
                            [] { held_output_detail::writeAndRelease<Handler>(); });
        }
        waiting.push_back(std::move(handler));
      },
      boost::asio::use_awaitable);
}

}  // namespace held_output_detail

// What the access log hands in: a request's line, held until the answer
// that waits for it.
inline void holdLine(std::string_view line) {
  base::holdStdout(line);
}

// What an answer waits for before it leaves: the lines its thread holds,
// written. Done at once when the thread holds none.
inline Pending linesWritten() {
  if (!base::stdoutHeld()) return {};
  return held_output_detail::heldOutputWritten();
}

}  // namespace http
