// Runs an awaitable to its end for a test: on the io_context given (run
// again from where it stopped, so one context can serve several tasks in
// turn, as a connection's does), or on one of its own. Returns the task's
// value; what the task threw is thrown again here, and a task that never
// finished throws. Header-only, so the unit tests beside the code can use it
// without the test support library.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

template <typename T>
T runTask(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    failure = e;
    out = std::move(v);
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (!out) throw std::logic_error("the task did not finish");
  return std::move(*out);
}

inline void runTask(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
  bool done = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (!done) throw std::logic_error("the task did not finish");
}

template <typename T>
T runTask(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return runTask(io, std::move(task));
}
