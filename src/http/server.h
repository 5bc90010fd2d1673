// Serving HTTP/1.x on one TCP address.
//
// serve() listens (address reuse on; an empty host listens on every IPv6 and
// IPv4 address), then accepts on the calling thread and hands each connection
// round-robin to one of one-io_context-per-core threads, the calling thread
// running the first. Each connection is one coroutine that reads, dispatches
// and writes its requests one after another; protocol errors and OPTIONS *
// are answered here. Temporary accept failures are retried with a doubling
// wait (5ms up to 1s) and a line on standard error.
//
// serve() returns only with the error that ended serving: the listening error
// ("listen tcp :9090: bind: address already in use") or a fatal accept error.
// The dispatcher is called concurrently from every I/O thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "http/pending.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

// Returns at once when the request was answered without waiting.
using Dispatcher = std::function<Pending(const Request&, Response&)>;

// What SIGTERM does (http/drain.h). Both zero: it ends the process at once.
// Otherwise /ready turns 503 and serving goes on for wait, then the public
// listener's connections drain for at most time before the process ends.
struct Drain {
  std::chrono::milliseconds wait{0};
  std::chrono::milliseconds time{0};
};

base::Error serve(std::string_view addr, Dispatcher dispatch, Drain drain = {});

// A further listener for the next serve() call: listens on addr at once (so
// a bad address or a port in use is reported here, before serving starts),
// and once serve() runs, accepts on the same threads and serves each
// connection the same way, with its own dispatcher. Its answers are left
// out of the request metrics, which count the public listener alone. Call
// from the thread that then calls serve(), before it. Serving ends, with the
// error, if this listener's accepting fails as serve()'s would end.
base::Error listenAlso(std::string_view addr, Dispatcher dispatch);

}  // namespace http
