// Opening the listening socket for "host:port": an empty host listens on
// every address (IPv6 with IPv4 mapped in, or IPv4 alone where IPv6 is
// missing), a literal IP (inet_pton) on that address, a name on its first
// resolved address, IPv4 preferred. Address reuse is on.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct Listening {
  int fd = -1;        // non-blocking, close-on-exec; the caller owns it
  std::string local;  // the address as errors show it: ":9090", "127.0.0.1:9090"
};

// Errors read "listen tcp: address 9090: missing port in address" or
// "listen tcp :9090: bind: address already in use".
base::Result<Listening> listenTcp(std::string_view addr);

// "IP:port", IPv6 in brackets, an IPv4-mapped IPv6 address shown as IPv4.
std::string socketAddressText(const void* sockaddr);

}  // namespace http
