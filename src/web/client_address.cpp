#include "web/client_address.h"

#include <sys/socket.h>

namespace web {

namespace {

struct Network {
  int family;
  unsigned char bytes[16];
  int prefixBits;
};

// Every peer counts as a trusted proxy: the column only reports what was
// asserted, it decides nothing.
constexpr Network kTrustedProxies[] = {{AF_INET, {}, 0}, {AF_INET6, {}, 0}};

bool contains(const Network& n, const base::IpAddress& ip) {
  if (n.family != ip.family) return false;
  int bits = n.prefixBits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((ip.bytes[i] & mask) != (n.bytes[i] & mask)) return false;
  }
  return true;
}

bool isTrustedProxy(const base::IpAddress& ip) {
  for (const Network& n : kTrustedProxies) {
    if (contains(n, ip)) return true;
  }
  return false;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Walks a forwarding header from the right: the first untrusted hop, or the
// left-most item when every hop is trusted. Any item that is not a literal
// IP discards the whole header.
bool fromHeader(std::string_view header, std::string& out) {
  if (header.empty()) return false;
  size_t end = header.size();
  for (;;) {
    size_t comma = end == 0 ? std::string_view::npos : header.rfind(',', end - 1);
    bool first = comma == std::string_view::npos;
    size_t begin = first ? 0 : comma + 1;
    std::string_view item = trimSpace(header.substr(begin, end - begin));
    base::IpAddress ip;
    if (!base::parseIp(item, ip)) return false;
    if (first || !isTrustedProxy(ip)) {
      out.assign(item);
      return true;
    }
    end = comma;
  }
}

}  // namespace

void resolveClientIP(std::string& out, const base::PeerAddress& peer, std::string_view forwardedFor,
                     std::string_view realIP) {
  out.clear();
  if (peer.ip.family == 0) return;
  if (isTrustedProxy(peer.ip) && (fromHeader(forwardedFor, out) || fromHeader(realIP, out))) return;
  base::appendIpText(out, peer.ip);
}

std::string resolveClientIP(const base::PeerAddress& peer, std::string_view forwardedFor,
                            std::string_view realIP) {
  std::string out;
  resolveClientIP(out, peer, forwardedFor, realIP);
  return out;
}

}  // namespace web
