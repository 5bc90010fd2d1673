#include "web/client_address.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientAddress, PeerAndForwardingHeaders) {
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* realIP;
    const char* want;
  } cases[] = {
      // the peer alone
      {"127.0.0.1:5000", "", "", "127.0.0.1"},
      {" 127.0.0.1:5000 ", "", "", "127.0.0.1"},
      {"255.255.255.255:65535", "", "", "255.255.255.255"},
      {"0.0.0.0:1", "", "", "0.0.0.0"},
      {"010.0.0.1:5000", "", "", ""},  // a leading zero is no IPv4 address
      {"1.2.3.256:5000", "", "", ""},
      {"1.2.3:5000", "", "", ""},
      {"[::1]:5000", "", "", "::1"},
      {"[::ffff:192.0.2.9]:5000", "", "", "192.0.2.9"},
      {"[2001:0db8:0000:0000:0000:0000:0000:0001]:1", "", "", "2001:db8::1"},
      // a peer that is not a literal IP with a port gives nothing, headers or not
      {"127.0.0.1", "203.0.113.7", "", ""},
      {"localhost:80", "203.0.113.7", "", ""},
      {"[fe80::1%eth0]:80", "203.0.113.7", "", ""},
      {"", "", "", ""},
      // every hop is trusted, so an all-IP header yields its left-most item
      {"127.0.0.1:1", "203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
      {"127.0.0.1:1", " 203.0.113.7 ", "", "203.0.113.7"},
      {"127.0.0.1:1", "2001:db8::7,10.0.0.1", "198.51.100.2", "2001:db8::7"},
      {"127.0.0.1:1", "::ffff:1.2.3.4", "", "::ffff:1.2.3.4"},  // exactly as written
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
    EXPECT_EQ(resolveClientIP(c.peer, c.forwardedFor, c.realIP), c.want)
        << "peer=" << c.peer << " xff=" << c.forwardedFor << " xri=" << c.realIP;
  }
}

}  // namespace
