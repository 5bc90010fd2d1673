// Runs one raw request head through a Router in-process and returns what
// went on the wire, with the Date header line left out, for unit tests of
// routes and handlers that need no socket.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/dispatch_round_trip.h"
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

inline std::string roundTrip(const web::Router& router, const std::string& head) {
  return withoutDateLine(dispatchRoundTrip(
      [&router](const http::Request& q, http::Response& s) { return router.dispatch(q, s); },
      head));
}

inline std::string get(const web::Router& router, const std::string& target,
                       const std::string& extra = "") {
  return roundTrip(router, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
}
