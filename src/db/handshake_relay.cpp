#include "db/handshake_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/socket_options.h"

namespace db {

namespace asio = boost::asio;

namespace {

constexpr size_t kRelayChunk = 4096;

// Appends what fd holds now, stopping once into holds limit bytes; false at
// its end or on an error other than "nothing more yet".
bool readAvailable(int fd, std::string& into, size_t limit = SIZE_MAX) {
  char buf[kRelayChunk];
  while (into.size() < limit) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// Sends what fd takes now from the front of from; false on an error other
// than "no room yet".
bool writeAvailable(int fd, std::string& from) {
  while (!from.empty()) {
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

// What the client library sets on its socket once the TCP connection stands.
// During the handshake relay it sets them on its end of the socket pair, so
// the server's socket gets them here when it goes back: without
// TCP_NODELAY, a statement sent right after one that has no answer (the
// statement close before the next lookup's prepare) waits for a delayed ACK.
void setClientSocketOptions(int fd) {
  base::setNoDelay(fd);
  int tos = IPTOS_THROUGHPUT;
  ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// Decides what becomes of a server packet before the library sees it: false
// when the library must not see it at all. A greeting may be rewritten.
bool admitServerPacket(const ServerPacket& p, std::string& packet, HandshakeSeen& seen,
                       bool nativeFirst) {
  switch (p.kind) {
    case ServerPacket::Kind::Error:
      seen.error = p;
      return true;
    case ServerPacket::Kind::AuthSwitch:
      seen.switchMethod = p.method;
      seen.refusedSwitch = !isAllowedAuthMethod(p.method);
      return !seen.refusedSwitch;
    case ServerPacket::Kind::Other:
      return true;
    case ServerPacket::Kind::Greeting:
      break;
  }
  seen.greetingMethod = p.method;
  if (p.method == kNativePassword) return true;
  if (p.method.empty()) {
    // No method named means mysql_native_password. Under the plugin-auth
    // capability the library would answer an empty name with a method of
    // its own and no scramble: it gets the name spelled out. A greeting
    // without the capability it answers natively as it stands.
    if (std::optional<std::string> named = greetingNaming(packet, kNativePassword)) {
      packet = std::move(*named);
    }
    return true;
  }
  if (!nativeFirst) {
    seen.refusedGreeting = !isAllowedAuthMethod(p.method);
    return !seen.refusedGreeting;
  }
  // The library answers a greeting with the method it names and gives the
  // nonce to that method only: it gets the greeting naming
  // mysql_native_password, and so answers with the scramble of that nonce.
  std::optional<std::string> rewritten = greetingNaming(packet, kNativePassword);
  if (!rewritten) return false;
  packet = std::move(*rewritten);
  return true;
}

}  // namespace

asio::awaitable<bool> relayHandshake(MYSQL* mysql, const asio::any_io_executor& executor,
                                     MYSQL*& connected, int status, bool nativeFirst,
                                     HandshakeSeen& seen) {
  int fd = mysql_get_socket(mysql);
  int fdFlags = ::fcntl(fd, F_GETFD);
  int pair[2];
  if (fdFlags < 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    while (status != 0) status = mysql_real_connect_cont(&connected, mysql, MYSQL_WAIT_TIMEOUT);
    co_return true;
  }
  int dupFlags = (fdFlags & FD_CLOEXEC) ? O_CLOEXEC : 0;
  asio::posix::stream_descriptor server(executor);
  asio::posix::stream_descriptor library(executor);
  boost::system::error_code ec;
  library.assign(pair[1], ec);
  if (ec) ::close(pair[1]);
  int serverFd = ec ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (serverFd >= 0) server.assign(serverFd, ec);
  if (serverFd >= 0 && ec) ::close(serverFd);
  bool swapped = serverFd >= 0 && !ec && ::dup3(pair[0], fd, dupFlags) == fd;
  ::close(pair[0]);
  if (!swapped) {
    while (status != 0) status = mysql_real_connect_cont(&connected, mysql, MYSQL_WAIT_TIMEOUT);
    co_return true;
  }
  std::string fromServer, toServer;
  while (status != 0) {
    int ready = MYSQL_WAIT_WRITE;  // the pair always has room for a handshake packet
    if (status & MYSQL_WAIT_READ) {
      std::optional<ServerPacket> p = readServerPacket(fromServer);
      bool open = true;
      while (!p && open) {
        // Never more than one whole packet of the largest size taken, so a
        // server cannot fill this buffer however much it sends.
        open = readAvailable(server.native_handle(), fromServer, kMaxHandshakePacket);
        p = readServerPacket(fromServer);
        if (!p && announcedPacketSize(fromServer) > kMaxHandshakePacket) {
          seen.oversizedPacket = announcedPacketSize(fromServer);
          break;
        }
        if (p || !open) break;
        auto [waited] = co_await server.async_wait(asio::posix::descriptor_base::wait_read,
                                                   asio::as_tuple(asio::use_awaitable));
        open = !waited;
      }
      std::string packet;
      if (p) {
        packet = fromServer.substr(0, p->size);
        fromServer.erase(0, p->size);
      }
      ready = MYSQL_WAIT_READ;
      if (seen.oversizedPacket != 0) {
        ready = MYSQL_WAIT_TIMEOUT;  // the library gives up without reading on
      } else if (p && !admitServerPacket(*p, packet, seen, nativeFirst)) {
        ready = MYSQL_WAIT_TIMEOUT;  // the library gives up without reading on
      } else if (p && (!writeAvailable(library.native_handle(), packet) || !packet.empty())) {
        ready = MYSQL_WAIT_TIMEOUT;
      }
      // The end of the server's stream reaches the library as it is.
      if (!p && seen.oversizedPacket == 0) ::shutdown(library.native_handle(), SHUT_WR);
    }
    status = mysql_real_connect_cont(&connected, mysql, ready);
    // What the library wrote goes on, even when it has closed its end since.
    readAvailable(library.native_handle(), toServer);
    bool sending = true;
    while (sending && !toServer.empty()) {
      sending = writeAvailable(server.native_handle(), toServer);
      if (!sending || toServer.empty()) break;
      auto [waited] = co_await server.async_wait(asio::posix::descriptor_base::wait_write,
                                                 asio::as_tuple(asio::use_awaitable));
      sending = !waited;
    }
    if (!toServer.empty() && status != 0) {
      status = mysql_real_connect_cont(&connected, mysql, MYSQL_WAIT_TIMEOUT);
    }
  }
  // Connected: the server's socket goes back under the library's number.
  // Otherwise the library has closed, or will close, its own number.
  if (connected != nullptr) {
    if (::dup3(server.native_handle(), fd, dupFlags) != fd) co_return false;
    setClientSocketOptions(fd);
  }
  co_return true;
}

}  // namespace db
