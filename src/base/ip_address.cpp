/*
 * Converts IP addresses between text, socket structures and IpAddress. Text is first copied into a
 * terminated buffer for inet_pton, which is tried as IPv4 and then as IPv6. Parsed text and peer
 * addresses both pass IPv6 bytes through fromIPv6, so an IPv4 peer looks the same whichever kind
 * of socket it came in on.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace base {

namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

void fromIPv6(IpAddress& ip, const unsigned char* bytes) {
  if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    ip.family = AF_INET;
    std::memcpy(ip.bytes, bytes + 12, 4);
  } else {
    ip.family = AF_INET6;
    std::memcpy(ip.bytes, bytes, 16);
  }
}

// inet_ntop formats through sprintf, which costs more than the rest of an
// access-log line; nearly every peer is IPv4.
void appendDottedQuad(std::string& out, const unsigned char* b) {
  char buf[16];
  int w = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (i > 0) buf[w++] = '.';
    if (v >= 100) buf[w++] = static_cast<char>('0' + v / 100);
    // Tested on v and not on the digit, so the zero inside 105 is kept.
    if (v >= 10) buf[w++] = static_cast<char>('0' + v / 10 % 10);
    buf[w++] = static_cast<char>('0' + v % 10);
  }
  out.append(buf, static_cast<size_t>(w));
}

}  // namespace

namespace {

// text as inet_pton reads it; false when it cannot be an address at all.
using AddressText = char[INET6_ADDRSTRLEN + 1];
bool terminated(std::string_view text, AddressText& buf) {
  if (text.empty() || text.size() >= sizeof buf) return false;
  // inet_pton would stop at an embedded null and accept whatever stood before it.
  if (text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

}  // namespace

bool parseIp(std::string_view text, IpAddress& ip) {
  AddressText buf;
  if (!terminated(text, buf)) return false;
  if (::inet_pton(AF_INET, buf, ip.bytes) == 1) {
    ip.family = AF_INET;
    return true;
  }
  // Parsed into a buffer of its own, since a mapped address ends up as just four bytes in ip.
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, buf, v6) != 1) return false;
  fromIPv6(ip, v6);
  return true;
}

bool isLiteralIp(std::string_view text) {
  IpAddress ip;
  return parseIp(text, ip);
}

// Unlike parseIp, this leaves a mapped IPv6 address as AF_INET6. addr and len are meant for use
// only when it returns true: addr is cleared even if no address is found.
bool literalSocketAddress(std::string_view text, uint16_t port, sockaddr_storage& addr,
                          socklen_t& len) {
  AddressText buf;
  if (!terminated(text, buf)) return false;
  addr = sockaddr_storage{};
  auto* in = reinterpret_cast<sockaddr_in*>(&addr);
  if (::inet_pton(AF_INET, buf, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET6, buf, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// sa must point to a whole structure of the family it names, as the cast relies on sa_family. For
// other families the PeerAddress is returned as constructed.
PeerAddress peerAddressOf(const void* sa) {
  PeerAddress peer;
  const auto* base = static_cast<const sockaddr*>(sa);
  if (base->sa_family == AF_INET) {
    const auto* in = static_cast<const sockaddr_in*>(sa);
    peer.ip.family = AF_INET;
    std::memcpy(peer.ip.bytes, &in->sin_addr, 4);
    peer.port = ntohs(in->sin_port);
  } else if (base->sa_family == AF_INET6) {
    const auto* in6 = static_cast<const sockaddr_in6*>(sa);
    fromIPv6(peer.ip, in6->sin6_addr.s6_addr);
    peer.port = ntohs(in6->sin6_port);
  }
  return peer;
}

void appendIpText(std::string& out, const IpAddress& ip) {
  if (ip.family == AF_INET) {
    appendDottedQuad(out, ip.bytes);
  } else if (ip.family == AF_INET6) {
    char buf[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, ip.bytes, buf, sizeof buf) != nullptr) out += buf;
  }
}

std::string peerText(const PeerAddress& peer) {
  std::string text;
  if (peer.ip.family == 0) return text;
  // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // "[::1]:80".
  if (peer.ip.family == AF_INET6) text += '[';
  appendIpText(text, peer.ip);
  if (peer.ip.family == AF_INET6) text += ']';
  text += ':';
  text += std::to_string(peer.port);
  return text;
}

}  // namespace base
