/*
 * Sets the options on a real socket and reads them back from the kernel, then checks that a
 * negative descriptor is left alone.
 */
#include "base/socket_options.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// Starting at -1 makes a failed getsockopt return a value that no case expects.
int option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

TEST(SocketOptions, KeepAliveAndNoDelayAsTheServiceUsesThem) {
  // No peer is needed: these options can be set and read on an unconnected socket.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Keep-alive is off on a new socket, so the 1 read below must come from setKeepAlive.
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  setKeepAlive(fd);
  setNoDelay(fd);
  const struct {
    const char* name;
    int level, option, want;
  } cases[] = {
      {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
      {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
      {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 15},
      {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 9},
      {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(option(fd, c.level, c.option), c.want) << c.name;
  ::close(fd);
}

TEST(SocketOptions, NoDescriptorMakesNoCall) {
  // The database client reports -1 while it has no socket.
  errno = 0;
  // A successful call need not reset errno, hence the clearing first.
  setKeepAlive(-1);
  setNoDelay(-1);
  EXPECT_EQ(errno, 0);  // setsockopt(-1) would have set EBADF
}

}  // namespace
}  // namespace base
