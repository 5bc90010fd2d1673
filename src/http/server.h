// Serving HTTP/1.x: one Server holds its listeners, its I/O threads and its
// drain; nothing of it is process-wide, so two servers can run in one
// process.
//
// listen() opens a TCP listener (address reuse on; an empty host listens on
// every IPv6 and IPv4 address) with its role and dispatcher. run() accepts on
// the calling thread and hands each connection round-robin to one of the
// server's one-io_context-per-thread I/O threads, the calling thread running
// the first. Each connection is one coroutine that reads, dispatches and
// writes its requests one after another; protocol errors and OPTIONS * are
// answered here. Temporary accept failures are retried with a doubling wait
// (5ms up to 1s) and a line on standard error.
//
// Thread safety: listen() and run() from one thread, run() once; stop() and
// stopping() from any thread. A dispatcher is called concurrently from every
// I/O thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "http/pending.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

// Returns at once when the request was answered without waiting.
using Dispatcher = std::function<Pending(const Request&, Response&)>;

// What a listener is for. A public listener's answers go into the request
// metrics, and a drain closes it and waits for its connections; an admin
// listener's do neither, so probes are answered through a drain.
enum class Role { Public, Admin };

// What SIGTERM does (http/drain.h). Both zero: it ends the process at once.
// Otherwise stopping() turns true and serving goes on for wait, then the
// public listeners' connections drain for at most time before the process
// ends as SIGTERM would.
struct Drain {
  std::chrono::milliseconds wait{0};
  std::chrono::milliseconds time{0};
};

class Server {
 public:
  // threads: I/O threads, each with an io_context of its own; 0 for one per
  // core.
  explicit Server(Drain drain = {}, unsigned threads = 0);
  // After run() returned, or before it ran.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on addr at once, so a bad address or a port in use is reported
  // here, before serving: "listen tcp :9090: bind: address already in use".
  // Call before run().
  base::Error listen(std::string_view addr, Role role, Dispatcher dispatch);

  // Serves every listener until stop() (then returns no error) or until one
  // listener's accepting fails for good (then returns that error, and the
  // others stop too). Tells the service manager READY=1 once it accepts.
  base::Error run();

  // Makes run() return soon. Connections still open are cut off when the
  // server is destroyed, which also closes its listeners.
  void stop();

  // Whether SIGTERM has come and a drain is under way (see Drain).
  bool stopping() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http
