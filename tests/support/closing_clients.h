// Clients that end their connection at awkward moments: with their last
// bytes, after a half-close, with a reset, around an urgent byte. Each must
// leave the service holding nothing for it once it is gone.
//
// A client is cut into three steps, so that a test can hold the service
// (SIGSTOP) while a client's last bytes and its close queue up together,
// which is when a reader that takes a short read for an empty socket misses
// the end of input queued behind the data:
//   start     connects and does whatever needs an answer first;
//   finish    sends the last bytes and closes, half-closes or resets, and
//             never waits for the service;
//   conclude  reads what the client still expects, then closes.
// start and conclude return what went wrong, or "" when nothing did.
//
// Every client asks for /health only, so the service's database pool plays
// no part in what it holds open. Loopback only; one client per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"

namespace closing {

struct Pattern {
  std::string_view name;
  std::string (*start)(HttpClient& client);
  void (*finish)(HttpClient& client);
  std::string (*conclude)(HttpClient& client);
};

// Every pattern, in a fixed order.
const std::vector<Pattern>& patterns();

// A new connection to 127.0.0.1:port, or null when none could be made.
std::unique_ptr<HttpClient> connect(uint16_t port);

// One client of the pattern from start to end; what went wrong, or "".
std::string runOnce(const Pattern& pattern, uint16_t port);

}  // namespace closing
