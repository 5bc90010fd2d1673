/*
 * Both functions loop until the socket would block, repeating calls cut short by a signal.
 */
#include "db/socket_bytes.h"

#include <sys/socket.h>

#include <cerrno>

namespace db {

namespace {
constexpr size_t kChunk = 4096;
}  // namespace

bool readAvailable(int fd, std::string& into, size_t limit) {
  char buf[kChunk];
  // Tested between reads only, so into may end up to 4095 bytes over limit.
  while (into.size() < limit) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer has closed; bytes appended before that stay in into.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

bool writeAvailable(int fd, std::string& from) {
  while (!from.empty()) {
    // Without MSG_NOSIGNAL, a closed peer could end the process with SIGPIPE.
    ssize_t n = ::send(fd, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      from.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace db
