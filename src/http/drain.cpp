#include "http/drain.h"

#include <algorithm>

namespace http {

OpenConnection::OpenConnection(DrainState& state) : state_(state) {
  state_.open_.fetch_add(1, std::memory_order_relaxed);
}

OpenConnection::~OpenConnection() {
  state_.open_.fetch_sub(1, std::memory_order_relaxed);
}

void IdleSockets::cancelAll() {
  boost::system::error_code ignored;
  for (boost::asio::ip::tcp::socket* socket : sockets_) socket->cancel(ignored);
}

IdleWait::IdleWait(IdleSockets& idle, boost::asio::ip::tcp::socket& socket)
    : idle_(idle), socket_(socket) {
  idle_.sockets_.push_back(&socket_);
}

IdleWait::~IdleWait() {
  auto& sockets = idle_.sockets_;
  auto it = std::find(sockets.begin(), sockets.end(), &socket_);
  if (it == sockets.end()) return;
  *it = sockets.back();
  sockets.pop_back();
}

}  // namespace http
