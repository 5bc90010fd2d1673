#include "http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/host_port.h"
#include "base/ip_address.h"
#include "base/os_error.h"

namespace http {

namespace {

base::Error listenError(const std::string& local, std::string_view call, int errnum) {
  std::string text = "listen tcp ";
  text += local;
  text += ": ";
  text += call;
  text += ": ";
  text += base::osErrorText(errnum);
  return base::Error::make(std::move(text));
}

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool dualStack = false;
};

base::Result<Listening> bindAndListen(const Target& t, std::string local) {
  int family = t.addr.ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return listenError(local, "socket", errno);
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (t.dualStack) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.len) != 0) {
    int e = errno;
    ::close(fd);
    return listenError(local, "bind", e);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return listenError(local, "listen", e);
  }
  return Listening{fd, std::move(local)};
}

}  // namespace

std::string socketAddressText(const void* sa) {
  return base::peerText(base::peerAddressOf(sa));
}

base::Result<Listening> listenTcp(std::string_view addr) {
  base::Result<base::HostPort> hp = base::splitHostPort(addr);
  if (!hp.ok()) return base::Error::make("listen tcp: " + hp.error.text());
  std::optional<uint16_t> parsed = base::parsePort(hp.value.port);
  if (!parsed) return base::Error::make("listen tcp: address " + hp.value.port + ": invalid port");
  uint16_t port = *parsed;  // 0: any free port
  const std::string& host = hp.value.host;
  Target t;
  if (host.empty()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    t.len = sizeof(sockaddr_in6);
    t.dualStack = true;
    std::string local = ":" + std::to_string(port);
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(probe);
      return bindAndListen(t, std::move(local));
    }
    if (errno != EAFNOSUPPORT) return listenError(local, "socket", errno);
    Target v4;
    auto* in = reinterpret_cast<sockaddr_in*>(&v4.addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    v4.len = sizeof(sockaddr_in);
    return bindAndListen(v4, std::move(local));
  }
  if (!base::literalSocketAddress(host, port, t.addr, t.len)) {
    // A name: resolved once, here, before anything serves.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) {
      std::string why = rc == EAI_NONAME || rc == EAI_NODATA || list == nullptr
                            ? std::string("no such host")
                            : std::string(::gai_strerror(rc));
      base::lowerInPlace(why);
      return base::Error::make("listen tcp: lookup " + host + ": " + why);
    }
    const addrinfo* pick = list;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    }
    std::memcpy(&t.addr, pick->ai_addr, pick->ai_addrlen);
    t.len = pick->ai_addrlen;
    ::freeaddrinfo(list);
    if (t.addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&t.addr)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&t.addr)->sin6_port = htons(port);
    }
  }
  return bindAndListen(t, socketAddressText(&t.addr));
}

}  // namespace http
