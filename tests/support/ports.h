// Loopback ports for tests. Header-only, so the unit tests beside the code
// can use it without the test support library.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ports_detail {

// A socket bound to a free port on 127.0.0.1; -1 when none could be had.
inline int boundToFreePort(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(in.sin_port);
  return fd;
}

}  // namespace ports_detail

// A port on 127.0.0.1 that was free a moment ago: nothing listens there, so
// a connection to it is refused.
inline uint16_t freePort() {
  uint16_t port = 0;
  int fd = ports_detail::boundToFreePort(port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A socket listening on a free port of 127.0.0.1, which stays taken until the
// caller closes it; -1 on failure.
inline int listenOnFreePort(uint16_t& port) {
  int fd = ports_detail::boundToFreePort(port);
  if (fd >= 0 && ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
