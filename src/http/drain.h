// Draining: on SIGTERM, when a drain time is set, the public listener stops
// taking connections while the requests in flight finish.
//
// A connection of the public listener is "open" from accept to its end, and
// "idle" while it waits for the first byte of its next request. Once a drain
// begins, idle connections close at once, a connection in the middle of a
// request closes after its answer ("Connection: close" with it when its head
// has not gone yet), and serve() ends the process as SIGTERM would once
// none is open or the drain time has passed.
//
// Thread safety: draining() and the open count are read from any thread; an
// IdleWait belongs to the thread of its connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vector>

namespace http {

// Whether a drain can happen at all: set once by serve() before serving
// when a drain time is configured. Without it, connections skip the idle
// marking altogether.
void enableDrain();
bool drainEnabled();
bool draining();
// Set from SIGTERM on, before the drain itself when a wait comes first:
// /ready answers 503 from then on.
bool stopping();
void beginStopping();

// Marks a connection open for as long as it lives.
class OpenConnection {
 public:
  OpenConnection();
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
};
size_t openConnections();

// Marks the connection idle while it lives; a drain that begins meanwhile
// cancels the socket's wait.
class IdleWait {
 public:
  explicit IdleWait(boost::asio::ip::tcp::socket& socket);
  ~IdleWait();
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// Sets draining() and cancels the idle connections' waits on each of the
// contexts (each run by one thread, as serve() runs them).
void beginDrain(const std::vector<boost::asio::io_context*>& contexts);

}  // namespace http
