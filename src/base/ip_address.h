// IP addresses as the socket layer gives them, kept in binary and turned
// into text only where text is shown.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// An IPv4 or IPv6 address; an IPv4-mapped IPv6 address is kept as IPv4.
struct IpAddress {
  int family = 0;  // AF_INET, AF_INET6, or 0 for none
  unsigned char bytes[16] = {};
};

// A connection's far end as accept gave it.
struct PeerAddress {
  IpAddress ip;
  uint16_t port = 0;
};

// A literal address as inet_pton reads it: no zone, no brackets, no spaces.
// The one test of a literal IP: never parse request data or settings with
// asio::ip::make_address, which takes "fe80::1%<anything>".
bool parseIp(std::string_view text, IpAddress& ip);
bool isLiteralIp(std::string_view text);

// The socket address for a literal IP (as parseIp reads it) and a port, as
// written (an IPv4-mapped IPv6 address stays IPv6); false for anything else.
bool literalSocketAddress(std::string_view text, uint16_t port, sockaddr_storage& addr,
                          socklen_t& len);

// The address of a sockaddr_in or sockaddr_in6; family 0 for any other.
PeerAddress peerAddressOf(const void* sockaddr);

// Appends the address's usual text: dotted quad, or the shortest IPv6 form.
void appendIpText(std::string& out, const IpAddress& ip);

// "IP:port", IPv6 in brackets; empty for family 0.
std::string peerText(const PeerAddress& peer);

}  // namespace base
