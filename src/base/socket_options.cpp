/*
 * Sets TCP options on a descriptor that stays the caller's, through one helper that drops the
 * result of setsockopt.
 */
#include "base/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace base {

namespace {
// Together these give up a silent peer after about 15 + 9 * 15 = 150 seconds on an idle
// connection.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 9;

void setInt(int fd, int level, int option, int value) {
  ::setsockopt(fd, level, option, &value, sizeof value);
}
}  // namespace

void setKeepAlive(int fd) {
  if (fd < 0) return;
  setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

void setNoDelay(int fd) {
  if (fd < 0) return;
  setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

}  // namespace base
