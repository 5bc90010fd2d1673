#include "http/drain.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>

namespace http {

namespace {

std::atomic<bool> drainOn{false};
std::atomic<bool> drainBegun{false};
std::atomic<bool> stopBegun{false};
std::atomic<size_t> open{0};

// The idle sockets of this thread's connections.
std::vector<boost::asio::ip::tcp::socket*>& idleHere() {
  thread_local std::vector<boost::asio::ip::tcp::socket*> idle;
  return idle;
}

}  // namespace

void enableDrain() {
  drainOn.store(true, std::memory_order_relaxed);
}

bool drainEnabled() {
  return drainOn.load(std::memory_order_relaxed);
}

bool stopping() {
  return stopBegun.load(std::memory_order_relaxed);
}

void beginStopping() {
  stopBegun.store(true, std::memory_order_relaxed);
}

bool draining() {
  return drainBegun.load(std::memory_order_relaxed);
}

OpenConnection::OpenConnection() {
  open.fetch_add(1, std::memory_order_relaxed);
}

OpenConnection::~OpenConnection() {
  open.fetch_sub(1, std::memory_order_relaxed);
}

size_t openConnections() {
  return open.load(std::memory_order_relaxed);
}

IdleWait::IdleWait(boost::asio::ip::tcp::socket& socket) : socket_(socket) {
  idleHere().push_back(&socket_);
}

IdleWait::~IdleWait() {
  auto& idle = idleHere();
  auto it = std::find(idle.begin(), idle.end(), &socket_);
  if (it == idle.end()) return;
  *it = idle.back();
  idle.pop_back();
}

void beginDrain(const std::vector<boost::asio::io_context*>& contexts) {
  beginStopping();
  drainBegun.store(true, std::memory_order_relaxed);
  for (boost::asio::io_context* context : contexts) {
    boost::asio::post(*context, [] {
      boost::system::error_code ignored;
      for (boost::asio::ip::tcp::socket* socket : idleHere()) socket->cancel(ignored);
    });
  }
}

}  // namespace http
