#include "web/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

// "ip:port" or "[v6]:port" as accept would give it; "" for a socket with no
// IP address.
base::PeerAddress peer(std::string_view text) {
  base::PeerAddress p;
  if (text.empty()) return p;
  size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') host = host.substr(1, host.size() - 2);
  EXPECT_TRUE(base::parseIp(host, p.ip)) << text;
  p.port = static_cast<uint16_t>(std::stoi(std::string(text.substr(colon + 1))));
  return p;
}

TEST(ClientAddress, PeerAndForwardingHeaders) {
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* realIP;
    const char* want;
  } cases[] = {
      // the peer alone
      {"127.0.0.1:5000", "", "", "127.0.0.1"},
      {"255.255.255.255:65535", "", "", "255.255.255.255"},
      {"0.0.0.0:1", "", "", "0.0.0.0"},
      {"10.20.3.100:1", "", "", "10.20.3.100"},
      {"[::1]:5000", "", "", "::1"},
      {"[::ffff:192.0.2.9]:5000", "", "", "192.0.2.9"},
      {"[2001:0db8:0000:0000:0000:0000:0000:0001]:1", "", "", "2001:db8::1"},
      // a socket with no IP address gives nothing, headers or not
      {"", "203.0.113.7", "", ""},
      // every hop is trusted, so an all-IP header yields its left-most item
      {"127.0.0.1:1", "203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
      {"127.0.0.1:1", " 203.0.113.7 ", "", "203.0.113.7"},
      {"127.0.0.1:1", "2001:db8::7,10.0.0.1", "198.51.100.2", "2001:db8::7"},
      {"127.0.0.1:1", "::ffff:1.2.3.4", "", "::ffff:1.2.3.4"},  // exactly as written
      {"[::1]:1", "203.0.113.7", "", "203.0.113.7"},
      // any item that is not a literal IP discards the header
      {"127.0.0.1:1", "not-an-address, 10.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:1", "10.0.0.1,", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:1", ",10.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1:1", "fe80::1%eth0", "", "127.0.0.1"},
      {"127.0.0.1:1", "[::1]", "", "127.0.0.1"},
      {"127.0.0.1:1", "010.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1:1", "1.2.3", "", "127.0.0.1"},
      {"127.0.0.1:1", "", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:1", "", " 198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:1", "bogus", "bogus", "127.0.0.1"},
      {"127.0.0.1:1", "   ", "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveClientIP(peer(c.peer), c.forwardedFor, c.realIP), c.want)
        << "peer=" << c.peer << " xff=" << c.forwardedFor << " xri=" << c.realIP;
  }
}

}  // namespace
}  // namespace web
