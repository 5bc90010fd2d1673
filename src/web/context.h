// The request context: one per request in flight, handed to every handler
// and middleware of the request's chain.
//
// A handler is a plain function that returns once its work is done, or
// returns the rest of its work as a coroutine when it has to wait (see
// http::Pending); a coroutine's awaitable converts, so a coroutine can be a
// handler as it stands. A chain in which nothing waits runs as plain calls.
// A handler that needs state (a database handle) is a plain lambda that
// captures it and returns the awaitable of a coroutine function taking that
// state as an argument: coroutine lambdas must capture nothing.
//
// Response state: setStatus() replaces the response's status until the header is
// sent (<= 0 or the same status is ignored; afterwards the change is dropped
// with a debug warning). The header is sent at the first body write, at
// writeHeaderNow()/abortWithStatus(), or when dispatch ends. "Sent" here means
// the status is fixed: the bytes leave when the HTTP layer frames them.
//
// Lifetime: created and destroyed by the router around one dispatch; the
// request it refers to is valid only while the dispatch runs. Used by one
// task at a time; not thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/pending.h"
#include "http/request.h"
#include "http/response.h"

namespace base {
class JsonWriter;
}  // namespace base

namespace web {

class Context;

using http::Pending;
using Handler = std::function<Pending(Context&)>;
using HandlerChain = std::vector<Handler>;

struct Param {
  std::string_view name;
  std::string_view value;  // text of the decoded path
};

class Context {
 public:
  Context(const http::Request& request, http::Response& response, const HandlerChain* chain);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const http::Request& request() const { return request_; }
  // The matched route's full path ("/api/v1/endpoints/:id"); empty when none.
  std::string_view fullPath() const { return fullPath_; }
  // Value of the first path parameter with this name; empty when none.
  std::string_view param(std::string_view name) const;

  // Chain control. next() runs the following handlers until the chain ends
  // or one of them aborts; abort() lets the current handler finish and runs
  // nothing after it. next() returns at once when none of them waits, and
  // otherwise with the rest of the chain to await.
  Pending next();
  void abort();
  void abortWithStatus(int status);
  bool isAborted() const { return aborted_; }

  // The JSON response: sets the status, "Content-Type" (unless already set)
  // to "application/json; charset=utf-8", and writes the document in one
  // write. An incomplete document or a failed write is recorded as an error
  // and aborts the chain; nothing is raised. Returns at once when the
  // document fits the response's buffer; otherwise its text moves into the
  // write that waits, so the caller's string need not outlive the call.
  Pending json(int status, base::JsonWriter& document);

  // Response state: the status is the response's own.
  int status() const { return response_.status(); }
  void setStatus(int status);
  bool headerSent() const { return headerSent_; }
  void writeHeaderNow();
  void setHeader(std::string_view name, std::string_view value);
  bool hasHeader(std::string_view name) const;
  // Writes body bytes (sending the header first when not yet sent).
  boost::asio::awaitable<base::Error> write(std::string_view data);
  // Body bytes written so far (HEAD included, though none are sent).
  uint64_t bodySize() const { return response_.bodyBytes(); }

  // Errors recorded during the request, in order.
  void recordError(base::Error error) { errors_.push_back(std::move(error)); }
  const std::vector<base::Error>& errors() const { return errors_; }

 private:
  friend class Router;
  boost::asio::awaitable<void> writeJson(std::string text);

  const http::Request& request_;
  http::Response& response_;
  const HandlerChain* chain_;
  size_t index_ = std::numeric_limits<size_t>::max();  // before the first handler
  bool aborted_ = false;
  bool headerSent_ = false;
  std::string_view fullPath_;
  std::vector<Param> params_;
  std::vector<base::Error> errors_;
};

}  // namespace web
