// Serves a router in the test process on a free loopback port, from a
// thread of its own, until the process exits: serving never ends, so the
// router must live as long (tests make it with new and never delete it).
// Returns the port once something accepts connections on it, or 0 (and a
// test failure) when nothing does within 10 s.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "http/server.h"
#include "support/http_client.h"
#include "web/router.h"

inline uint16_t serveInBackground(web::Router& router) {
  uint16_t port = freePort();
  std::thread([&router, port] {
    http::Server server;
    base::Error err =
        server.listen("127.0.0.1:" + std::to_string(port), http::Role::Public, router.dispatcher());
    if (err.ok()) err = server.run();
    ADD_FAILURE() << "serving ended: " << err.text();
  }).detach();
  if (!waitUntilListening(port, std::chrono::seconds(10))) {
    ADD_FAILURE() << "nothing listens on port " << port;
    return 0;
  }
  return port;
}
