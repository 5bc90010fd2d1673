// Draining: on SIGTERM, when a drain time is set, a server's public
// listeners stop taking connections while the requests in flight finish.
//
// A public connection is "open" from accept to its end, and "idle" while it
// waits for the first byte of its next request. Once a drain begins, idle
// connections close at once, a connection in the middle of a request closes
// after its answer ("Connection: close" with it when its head has not gone
// yet), and the server ends the process as SIGTERM would once none is open
// or the drain time has passed.
//
// One DrainState per server. Thread safety: its flags and open count are
// read from any thread; an IdleSockets list and its IdleWaits belong to the
// one I/O thread whose connections they list.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <vector>

namespace http {

class DrainState {
 public:
  // enabled: whether a drain can happen at all. Without it, connections
  // skip the idle marking altogether.
  explicit DrainState(bool enabled) : enabled_(enabled) {}
  DrainState(const DrainState&) = delete;
  DrainState& operator=(const DrainState&) = delete;

  bool enabled() const { return enabled_; }
  // Set from SIGTERM on, before the drain itself when a wait comes first:
  // /ready answers 503 from then on.
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void beginStopping() { stopping_.store(true, std::memory_order_relaxed); }
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  // Sets stopping() and draining(); the server then cancels the idle waits.
  void beginDrain() {
    beginStopping();
    draining_.store(true, std::memory_order_relaxed);
  }
  size_t openConnections() const { return open_.load(std::memory_order_relaxed); }

 private:
  friend class OpenConnection;
  const bool enabled_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> draining_{false};
  std::atomic<size_t> open_{0};
};

// Marks a public connection open for as long as it lives.
class OpenConnection {
 public:
  explicit OpenConnection(DrainState& state);
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  DrainState& state_;
};

// The idle public connections of one I/O thread.
class IdleSockets {
 public:
  IdleSockets() = default;
  IdleSockets(const IdleSockets&) = delete;
  IdleSockets& operator=(const IdleSockets&) = delete;
  // Cancels every listed socket's wait; on the list's own thread.
  void cancelAll();

 private:
  friend class IdleWait;
  std::vector<boost::asio::ip::tcp::socket*> sockets_;
};

// Lists the socket as idle while it lives; a drain that begins meanwhile
// cancels the socket's wait.
class IdleWait {
 public:
  IdleWait(IdleSockets& idle, boost::asio::ip::tcp::socket& socket);
  ~IdleWait();
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

 private:
  IdleSockets& idle_;
  boost::asio::ip::tcp::socket& socket_;
};

}  // namespace http
