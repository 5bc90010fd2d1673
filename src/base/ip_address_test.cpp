/*
 * Checks the step from socket addresses to text and the one from text to socket addresses. The
 * first test fills sockaddr structs by hand, with the port in network order, and expects
 * peerAddressOf and peerText to show the usual text. The second runs one table through parseIp,
 * isLiteralIp and literalSocketAddress, which must agree on what a literal is, and turns what they
 * accept back into text.
 */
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

  // A Unix socket has no IP, so the family stays 0 and the text is empty, with no stray ":0".
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_EQ(peerAddressOf(&local).ip.family, 0);
  EXPECT_EQ(peerText(peerAddressOf(&local)), "");
}

// The one literal-IP test, for the database host and the listening address.
TEST(IpAddress, LiteralsOnly) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    bool ok;
    const char* shown;
    int socketFamily;  // what the socket address keeps
    const char* socketText;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1", AF_INET, "127.0.0.1:8080"},
      {"::ffff:1.2.3.4", true, "1.2.3.4", AF_INET6, "1.2.3.4:8080"},
      {"2001:0db8::0001", true, "2001:db8::1", AF_INET6, "[2001:db8::1]:8080"},
      {"010.0.0.1", false, "", 0, ""},
      {"1.2.3", false, "", 0, ""},
      {"fe80::1%eth0", false, "", 0, ""},
      {"[::1]", false, "", 0, ""},
      {" 1.2.3.4", false, "", 0, ""},
      {"1.2.3.4\0junk"sv, false, "", 0, ""},
      {"", false, "", 0, ""},
      {"localhost", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    IpAddress ip;
    EXPECT_EQ(parseIp(c.text, ip), c.ok) << c.text;
    EXPECT_EQ(isLiteralIp(c.text), c.ok) << c.text;
    std::string shown;
    if (c.ok) appendIpText(shown, ip);
    EXPECT_EQ(shown, c.shown) << c.text;
    sockaddr_storage addr{};
    socklen_t len = 0;
    EXPECT_EQ(literalSocketAddress(c.text, 8080, addr, len), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(addr.ss_family, c.socketFamily) << c.text;
    EXPECT_EQ(peerText(peerAddressOf(&addr)), c.socketText) << c.text;
  }
}

}  // namespace
}  // namespace base
