#include "base/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace base {
namespace {

// What accept gives, turned into the text errors show.
TEST(IpAddress, SocketAddressesAsText) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.10", &v4.sin_addr), 1);
  EXPECT_EQ(peerText(peerAddressOf(&v4)), "192.0.2.10:8080");

  const struct {
    const char* address;
    const char* want;
  } v6cases[] = {
      {"::1", "[::1]:443"},
      {"2001:db8:0:0:0:0:0:1", "[2001:db8::1]:443"},
      {"::ffff:198.51.100.7", "198.51.100.7:443"},  // IPv4-mapped shows as IPv4
  };
  for (const auto& c : v6cases) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(443);
    ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
    EXPECT_EQ(peerText(peerAddressOf(&v6)), c.want) << c.address;
  }

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_EQ(peerAddressOf(&local).ip.family, 0);
  EXPECT_EQ(peerText(peerAddressOf(&local)), "");
}

TEST(IpAddress, LiteralsOnly) {
  const struct {
    const char* text;
    bool ok;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"::ffff:1.2.3.4", true, "1.2.3.4"},
      {"2001:0db8::0001", true, "2001:db8::1"},
      {"010.0.0.1", false, ""},
      {"1.2.3", false, ""},
      {"fe80::1%eth0", false, ""},
      {"[::1]", false, ""},
      {" 1.2.3.4", false, ""},
      {"", false, ""},
      {"localhost", false, ""},
  };
  for (const auto& c : cases) {
    IpAddress ip;
    EXPECT_EQ(parseIp(c.text, ip), c.ok) << c.text;
    std::string shown;
    if (c.ok) appendIpText(shown, ip);
    EXPECT_EQ(shown, c.shown) << c.text;
  }
}

}  // namespace
}  // namespace base
