/*
 * Drives a request through its handler chain and keeps the rule for when the status may still
 * change. next() advances one shared index, abort() stops the advance, and the body writes mark
 * the header as sent, after which setStatus() changes nothing. json() builds on these and turns a
 * failure into a recorded error and an abort.
 */
#include "web/context.h"

#include <boost/asio/this_coro.hpp>
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "base/memory_policy.h"
#include "web/debug_log.h"

namespace web {

Context::Context(const http::Request& request, http::Response& response, const HandlerChain* chain)
    : request_(request), response_(response), chain_(chain) {}

std::string_view Context::param(std::string_view name) const {
  for (const Param& p : params_) {
    if (p.name == name) return p.value;
  }
  return {};
}

Pending Context::next() {
  ++index_;  // wraps from "before the first handler" to 0
  // A middleware that calls next() moves this same index_, so when its call returns with nothing
  // waiting, the outer loop finds the chain used up and runs no handler twice.
  while (chain_ != nullptr && !aborted_ && index_ < chain_->size()) {
    Pending waiting = (*chain_)[index_](*this);
    if (!waiting.done()) {
      // Once the chain has run to its end (a middleware calls next() within
      // it), nothing is left to resume: the wait is the rest of the chain.
      if (index_ + 1 >= chain_->size()) return waiting;
      // next() steps past the handler that waited: with three handlers and a wait in the first, it
      // resumes at index 1. The callback holds this, so the context must outlive the returned
      // wait.
      return http::andThen(std::move(waiting), [this] { return next(); });
    }
    ++index_;
  }
  return {};
}

void Context::abort() {
  aborted_ = true;
}

void Context::abortWithStatus(int status) {
  // The status goes first: once the header counts as sent, setStatus() would drop it.
  setStatus(status);
  writeHeaderNow();
  abort();
}

void Context::setStatus(int status) {
  if (status <= 0 || status == response_.status()) return;
  if (headerSent_) {
    debugPrint("[WARNING] Headers were already written. Wanted to override status code " +
               std::to_string(response_.status()) + " with " + std::to_string(status));
    return;
  }
  response_.setStatus(status);
}

void Context::writeHeaderNow() {
  headerSent_ = true;
}

void Context::setHeader(std::string_view name, std::string_view value) {
  response_.setHeader(name, value);
}

bool Context::hasHeader(std::string_view name) const {
  return response_.findHeader(name) != nullptr;
}

boost::asio::awaitable<base::Error> Context::write(std::string_view data) {
  writeHeaderNow();
  // A failure is only returned here; unlike json(), this neither records it nor aborts.
  base::Error err = co_await response_.write(data);
  co_return err;
}

Pending Context::json(int status, base::JsonWriter& document) {
  setStatus(status);
  if (!hasHeader("Content-Type")) setHeader("Content-Type", "application/json; charset=utf-8");
  // The header is not marked as sent on this path, so the status can still be changed.
  if (!document.complete()) {
    recordError(base::Error::make("json: the document is incomplete or malformed"));
    abort();
    return {};
  }
  writeHeaderNow();
  if (response_.buffer(document.text())) return {};
  return writeJson(document.takeText());
}

boost::asio::awaitable<void> Context::writeJson(std::string text) {
  // A large answer's buffer is kept for the next one when this ends.
  auto executor = co_await boost::asio::this_coro::executor;
  base::KeptBuffer buffer(std::move(text), executor);
  base::Error err = co_await response_.write(buffer.text());
  if (!err.ok()) {
    recordError(std::move(err));
    abort();
  }
}

}  // namespace web
