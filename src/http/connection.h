// One accepted connection: a coroutine that reads a request head, hands the
// request to the dispatcher, frames and sends the response, skips any request
// body, and repeats until the connection ends. Protocol errors get their
// fixed answer and end the connection; OPTIONS * is answered here.
//
// Ending a connection shuts down its sending side, reads and drops up to
// 256 KiB until the client closes, then closes: a plain close with unread
// bytes would reset the connection and lose the answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "base/ip_address.h"
#include "http/drain.h"
#include "http/server.h"

namespace http {

// What a connection shares with its listener and its thread; the server
// keeps one per listener and thread, and it outlives the connection.
struct ConnectionSite {
  const Dispatcher* dispatch = nullptr;
  // A public connection's answers go into the request metrics (while
  // counting is on), and a drain ends it. They are counted here, and only
  // here: each request once its answer is ready, under the route the
  // dispatcher set on the response (protocol errors and OPTIONS * without a
  // duration).
  Role role = Role::Public;
  DrainState* drain = nullptr;  // the server's
  IdleSockets* idle = nullptr;  // the public connections waiting on this thread
};

// peer: the client's address, taken when the connection is accepted: a
// socket the client has reset no longer names its peer.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                             base::PeerAddress peer, const ConnectionSite* site);

}  // namespace http
