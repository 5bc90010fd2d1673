// Runs one raw request head through a Router in-process and returns what
// went on the wire, with the Date header line left out, for unit tests of
// routes and handlers that need no socket.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <string_view>

#include "http/request_parser.h"
#include "support/string_wire.h"
#include "web/router.h"

inline std::string withoutDateLine(std::string wire) {
  DateLine line = findDateLine(wire);
  if (line.at != std::string::npos) {
    EXPECT_TRUE(line.wellFormed) << wire;
    wire.erase(line.at, line.length);
  }
  return wire;
}

inline std::string roundTrip(const Router& router, const std::string& head) {
  http::Request req;
  http::HeadScan scan;
  http::scanHead(head, scan);
  EXPECT_EQ(scan.state, http::HeadScan::Complete) << head;
  EXPECT_EQ(http::parseHead(std::string_view(head).substr(scan.start, scan.end - scan.start), req),
            http::ProtocolError::None)
      << head;
  StringWire wire;
  http::Response resp;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [](const Router* r, http::Request* q, http::Response* s,
         StringWire* w) -> boost::asio::awaitable<void> {
        s->reset(w, q->method == "HEAD", q->versionMajor, q->versionMinor, q->keepAlive);
        co_await r->dispatch(*q, *s).wait();
        Error err = co_await s->finish();
        EXPECT_TRUE(err.ok());
      }(&router, &req, &resp, &wire),
      boost::asio::detached);
  io.run();
  return withoutDateLine(wire.sent);
}

inline std::string get(const Router& router, const std::string& target,
                       const std::string& extra = "") {
  return roundTrip(router, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
}
