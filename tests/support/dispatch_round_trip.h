// Runs one raw request head through a dispatcher in-process, as a
// connection runs it (reset, dispatch, finish), and returns every byte that
// went on the wire, for unit tests of routes and handlers that need no
// socket.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/request_parser.h"
#include "http/server.h"
#include "support/run_task.h"
#include "support/string_wire.h"

inline std::string dispatchRoundTrip(const http::Dispatcher& dispatch, const std::string& head) {
  http::Request req;
  http::HeadScan scan;
  http::scanHead(head, scan);
  EXPECT_EQ(scan.state, http::HeadScan::Complete) << head;
  EXPECT_EQ(http::parseHead(std::string_view(head).substr(scan.start, scan.end - scan.start), req),
            http::ProtocolError::None)
      << head;
  StringWire wire;
  http::Response resp;
  runTask([](const http::Dispatcher* d, http::Request* q, http::Response* s,
             StringWire* w) -> boost::asio::awaitable<void> {
    s->reset(w, q->method == "HEAD", q->versionMajor, q->versionMinor, q->keepAlive);
    co_await (*d)(*q, *s).wait();
    base::Error err = co_await s->finish();
    EXPECT_TRUE(err.ok());
  }(&dispatch, &req, &resp, &wire));
  return wire.sent;
}
