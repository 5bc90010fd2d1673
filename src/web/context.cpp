#include "web/context.h"

#include <boost/asio/this_coro.hpp>
#include <string>
#include <utility>

#include "base/freed_memory.h"
#include "web/debug_log.h"
#include "web/json.h"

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
  while (chain_ != nullptr && !aborted_ && index_ < chain_->size()) {
    Pending waiting = (*chain_)[index_](*this);
    if (!waiting.done()) return resumeChain(std::move(waiting));
    ++index_;
  }
  return {};
}

boost::asio::awaitable<void> Context::resumeChain(Pending waiting) {
  co_await std::move(waiting).wait();
  Pending rest = next();  // from the handler after the one that waited
  if (!rest.done()) co_await std::move(rest).wait();
}

void Context::abort() {
  aborted_ = true;
}

void Context::abortWithStatus(int status) {
  setStatus(status);
  writeHeaderNow();
  abort();
}

void Context::setStatus(int status) {
  if (status <= 0 || status == status_) return;
  if (headerSent_) {
    debugPrint("[WARNING] Headers were already written. Wanted to override status code " +
               std::to_string(status_) + " with " + std::to_string(status));
    return;
  }
  status_ = status;
}

void Context::writeHeaderNow() {
  if (headerSent_) return;
  headerSent_ = true;
  response_.setStatus(status_);
}

void Context::setHeader(std::string_view name, std::string_view value) {
  response_.setHeader(name, value);
}

bool Context::hasHeader(std::string_view name) const {
  return response_.findHeader(name) != nullptr;
}

boost::asio::awaitable<Error> Context::write(std::string_view data) {
  writeHeaderNow();
  Error err = co_await response_.write(data);
  co_return err;
}

Pending Context::json(int status, JsonWriter& document) {
  setStatus(status);
  if (!hasHeader("Content-Type")) setHeader("Content-Type", "application/json; charset=utf-8");
  if (!document.complete()) {
    recordError(Error::make("json: the document is incomplete or malformed"));
    abort();
    return {};
  }
  writeHeaderNow();
  if (response_.buffer(document.text())) return {};
  return writeJson(document.takeText());
}

boost::asio::awaitable<void> Context::writeJson(std::string text) {
  Error err = co_await response_.write(text);
  keepLargeBuffer(std::move(text), co_await boost::asio::this_coro::executor);
  if (!err.ok()) {
    recordError(std::move(err));
    abort();
  }
}
