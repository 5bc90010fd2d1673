#include "web/client_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "base/host_port.h"

namespace {

// A literal address as inet_pton reads it: no zone, no brackets. IPv4-mapped
// IPv6 addresses count as IPv4.
struct Ip {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};
};

bool parseIp(std::string_view text, Ip& ip) {
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (::inet_pton(AF_INET, buf, ip.bytes) == 1) {
    ip.family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, buf, ip.bytes) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes, kMapped, 12) == 0) {
    std::memmove(ip.bytes, ip.bytes + 12, 4);
    ip.family = AF_INET;
  } else {
    ip.family = AF_INET6;
  }
  return true;
}

struct Network {
  int family;
  unsigned char bytes[16];
  int prefixBits;
};

// Every peer counts as a trusted proxy: the column only reports what was
// asserted, it decides nothing.
constexpr Network kTrustedProxies[] = {{AF_INET, {}, 0}, {AF_INET6, {}, 0}};

bool contains(const Network& n, const Ip& ip) {
  if (n.family != ip.family) return false;
  int bits = n.prefixBits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((ip.bytes[i] & mask) != (n.bytes[i] & mask)) return false;
  }
  return true;
}

bool isTrustedProxy(const Ip& ip) {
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
    Ip ip;
    if (!parseIp(item, ip)) return false;
    if (first || !isTrustedProxy(ip)) {
      out.assign(item);
      return true;
    }
    end = comma;
  }
}

// inet_ntop formats through sprintf, which costs more than the rest of the
// access-log line; every request of an IPv4 peer comes here.
void appendDottedQuad(std::string& out, const unsigned char* b) {
  char buf[16];
  int w = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (i > 0) buf[w++] = '.';
    if (v >= 100) buf[w++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[w++] = static_cast<char>('0' + v / 10 % 10);
    buf[w++] = static_cast<char>('0' + v % 10);
  }
  out.append(buf, static_cast<size_t>(w));
}

// The usual peer, as accept gives it: "a.b.c.d:port", each part in
// decimal without a leading zero and the port all digits. Its host part is
// then already the address's own text. Anything else takes the general path.
bool canonicalIPv4Peer(std::string_view peer, Ip& ip, size_t& hostLength) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= peer.size() || peer[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    unsigned value = 0;
    while (i < peer.size() && i - start < 3 && peer[i] >= '0' && peer[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(peer[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && peer[start] == '0')) return false;
    ip.bytes[part] = static_cast<unsigned char>(value);
  }
  if (i >= peer.size() || peer[i] != ':') return false;
  hostLength = i;
  size_t port = peer.size() - i - 1;
  if (port == 0 || port > 5) return false;
  for (size_t j = i + 1; j < peer.size(); ++j) {
    if (peer[j] < '0' || peer[j] > '9') return false;
  }
  ip.family = AF_INET;
  return true;
}

}  // namespace

namespace {

// A peer address, parsed. A keep-alive connection repeats its peer on every
// request, so each thread keeps the last one it parsed.
struct ParsedPeer {
  std::string peer;
  bool valid = false;
  bool trusted = false;
  std::string text;  // canonical form
};

const ParsedPeer& parsePeer(std::string_view peer) {
  thread_local ParsedPeer last;
  thread_local bool filled = false;
  if (filled && last.peer == peer) return last;
  filled = true;
  last.peer.assign(peer);
  last.valid = false;
  last.text.clear();
  Result<HostPort> hp = splitHostPort(trimSpace(peer));
  Ip ip;
  if (!hp.ok() || !parseIp(hp.value.host, ip)) return last;
  last.valid = true;
  last.trusted = isTrustedProxy(ip);
  if (ip.family == AF_INET) {
    appendDottedQuad(last.text, ip.bytes);
  } else {
    char buf[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, ip.bytes, buf, sizeof buf) != nullptr) last.text = buf;
  }
  return last;
}

}  // namespace

void resolveClientIP(std::string& out, std::string_view peer, std::string_view forwardedFor,
                     std::string_view realIP) {
  out.clear();
  Ip ip;
  size_t hostLength = 0;
  if (canonicalIPv4Peer(peer, ip, hostLength)) {
    if (isTrustedProxy(ip) && (fromHeader(forwardedFor, out) || fromHeader(realIP, out))) return;
    out.assign(peer.substr(0, hostLength));
    return;
  }
  const ParsedPeer& p = parsePeer(peer);
  if (!p.valid) return;
  if (p.trusted && (fromHeader(forwardedFor, out) || fromHeader(realIP, out))) return;
  out = p.text;
}

std::string resolveClientIP(std::string_view peer, std::string_view forwardedFor,
                            std::string_view realIP) {
  std::string out;
  resolveClientIP(out, peer, forwardedFor, realIP);
  return out;
}
