#include "db/handshake_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/socket_options.h"
#include "db/socket_bytes.h"
#include "db/tls_context.h"

namespace db {

namespace asio = boost::asio;

namespace {

constexpr size_t kRelayChunk = 4096;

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
                       const RelayOptions& options) {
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
  // The library would send its login in plain text.
  if (options.tls != nullptr && !p.offersTls) {
    seen.tlsNotOffered = true;
    return false;
  }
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
  if (!options.nativeFirst) {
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

// Bytes on a socket not yet read by its owner.
int queuedBytes(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

constexpr size_t kHeader = 4;
constexpr unsigned char kClientSslByte =
    0x08;                                  // CLIENT_SSL (0x800) in the capabilities' second byte
constexpr size_t kSslRequestPayload = 32;  // capabilities, packet size, collation, reserved

// The relay's end of the socket pair, the server's socket, and what is on
// its way between them. With TLS, the server's side of it runs through the
// session once the library's login is ready to go (see relayHandshake).
struct Relay {
  asio::posix::stream_descriptor& server;
  asio::posix::stream_descriptor& library;
  const RelayOptions& options;
  HandshakeSeen& seen;
  std::string fromServer, toServer;
  SslSession session;  // with TLS, once started
  bool tlsStarted = false;

  // Waits for the server's socket as need says; false when the wait ended
  // otherwise (the deadline included, which seen records).
  asio::awaitable<bool> await(TlsNeed need) {
    auto what = need == TlsNeed::Write ? asio::posix::descriptor_base::wait_write
                                       : asio::posix::descriptor_base::wait_read;
    WaitOutcome waited = co_await waitUntil(server, what, options.deadline);
    if (waited == WaitOutcome::TimedOut) seen.timedOut = true;
    co_return waited == WaitOutcome::Ready;
  }

  // Appends what the server sent, up to limit bytes: Read once nothing more
  // is there yet, Nothing at the limit, Ended or Failed.
  TlsNeed readServer(size_t limit) {
    if (!tlsStarted) {
      if (!readAvailable(server.native_handle(), fromServer, limit)) return TlsNeed::Ended;
      return fromServer.size() < limit ? TlsNeed::Read : TlsNeed::Nothing;
    }
    char buf[kRelayChunk];
    while (fromServer.size() < limit) {
      TlsIo io = tlsRead(session.get(), buf, std::min(sizeof buf, limit - fromServer.size()));
      if (io.need != TlsNeed::Nothing) return io.need;
      fromServer.append(buf, io.bytes);
    }
    return TlsNeed::Nothing;
  }

  // Sends from to the server, waiting as needed; false when not all of it went.
  asio::awaitable<bool> writeServer(std::string& from, bool plain) {
    while (!from.empty()) {
      TlsNeed need = TlsNeed::Write;
      if (plain) {
        if (!writeAvailable(server.native_handle(), from)) co_return false;
      } else {
        TlsIo io = tlsWrite(session.get(), from.data(), from.size());
        if (io.need == TlsNeed::Nothing) from.erase(0, io.bytes);
        if (io.need == TlsNeed::Ended || io.need == TlsNeed::Failed) {
          seen.tlsFailure = tlsFailureText(session.get());
          co_return false;
        }
        need = io.need;
      }
      if (from.empty()) break;
      if (!co_await await(need)) co_return false;
    }
    co_return true;
  }

  // The next server packet for the library, read whole and looked at:
  // MYSQL_WAIT_READ once it waits in the pair (or the server's stream has
  // ended, and so has the library's), MYSQL_WAIT_TIMEOUT when the library
  // must give up.
  asio::awaitable<int> passPacket() {
    std::optional<ServerPacket> p = readServerPacket(fromServer);
    while (!p) {
      // Never more than one whole packet of the largest size taken, so a
      // server cannot fill this buffer however much it sends.
      TlsNeed need = readServer(kMaxHandshakePacket);
      p = readServerPacket(fromServer);
      if (!p && announcedPacketSize(fromServer) > kMaxHandshakePacket) {
        seen.oversizedPacket = announcedPacketSize(fromServer);
        co_return MYSQL_WAIT_TIMEOUT;
      }
      if (p || need == TlsNeed::Ended) break;
      if (need == TlsNeed::Failed) {
        seen.tlsFailure = tlsFailureText(session.get());
        co_return MYSQL_WAIT_TIMEOUT;
      }
      if (need == TlsNeed::Nothing) continue;
      if (!co_await await(need)) {
        if (seen.timedOut) co_return MYSQL_WAIT_TIMEOUT;
        break;
      }
    }
    if (!p) {
      // The end of the server's stream reaches the library as it is.
      ::shutdown(library.native_handle(), SHUT_WR);
      co_return MYSQL_WAIT_READ;
    }
    std::string packet = fromServer.substr(0, p->size);
    fromServer.erase(0, p->size);
    if (!admitServerPacket(*p, packet, seen, options)) co_return MYSQL_WAIT_TIMEOUT;
    // Inside TLS the server counts the TLS request as a packet of the
    // exchange; the library, which never sent it, counts one less.
    if (tlsStarted) packet[3] = static_cast<char>(packet[3] - 1);
    // The pair always has room for a handshake packet.
    if (!writeAvailable(library.native_handle(), packet) || !packet.empty()) {
      co_return MYSQL_WAIT_TIMEOUT;
    }
    co_return MYSQL_WAIT_READ;
  }

  // Asks the server for TLS with the capabilities of the library's login
  // packet, and runs the TLS handshake: false when it failed.
  asio::awaitable<bool> startTls(std::string_view login) {
    if (login.size() < kHeader + kSslRequestPayload) {
      seen.tlsFailure = "the client's login packet is too short to ask for TLS";
      co_return false;
    }
    std::string request(login.substr(0, kHeader + kSslRequestPayload));
    request[0] = static_cast<char>(kSslRequestPayload);
    request[1] = request[2] = '\0';
    request[kHeader + 1] = static_cast<char>(request[kHeader + 1] | kClientSslByte);
    if (!co_await writeServer(request, true)) co_return false;
    session.reset(options.tls->newSession(server.native_handle(), options.host));
    if (!session) {
      seen.tlsFailure = "could not make a TLS session";
      co_return false;
    }
    for (;;) {
      TlsNeed need = tlsHandshake(session.get());
      if (need == TlsNeed::Nothing) break;
      if (need == TlsNeed::Ended || need == TlsNeed::Failed) {
        seen.tlsFailure = tlsFailureText(session.get());
        co_return false;
      }
      if (!co_await await(need)) co_return false;
    }
    tlsStarted = true;
    co_return true;
  }

  // Sends the server what the library wrote; false when not all of it went.
  // With TLS, each whole packet goes through the session with its sequence
  // number one up (the TLS request took one), the first after TLS starts.
  asio::awaitable<bool> sendLibraryBytes() {
    if (options.tls == nullptr) co_return co_await writeServer(toServer, true);
    std::string out;
    while (announcedPacketSize(toServer) != 0 && toServer.size() >= announcedPacketSize(toServer)) {
      size_t size = announcedPacketSize(toServer);
      std::string packet = toServer.substr(0, size);
      toServer.erase(0, size);
      if (!tlsStarted) {
        if (!co_await startTls(packet)) co_return false;
        packet[kHeader + 1] = static_cast<char>(packet[kHeader + 1] | kClientSslByte);
      }
      packet[3] = static_cast<char>(packet[3] + 1);
      out += packet;
    }
    co_return co_await writeServer(out, false);
  }
};

}  // namespace

asio::awaitable<bool> relayHandshake(MYSQL* mysql, const asio::any_io_executor& executor,
                                     MYSQL*& connected, int status, const RelayOptions& options,
                                     HandshakeSeen& seen, std::unique_ptr<TlsLink>& link) {
  auto giveUp = [&] {
    while (status != 0) status = mysql_real_connect_cont(&connected, mysql, MYSQL_WAIT_TIMEOUT);
  };
  int fd = mysql_get_socket(mysql);
  int fdFlags = ::fcntl(fd, F_GETFD);
  int pair[2];
  if (fdFlags < 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    giveUp();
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
    giveUp();
    co_return true;
  }
  Relay relay{server, library, options, seen, {}, {}, {}, false};
  while (status != 0) {
    int ready = MYSQL_WAIT_WRITE;  // the pair always has room for what the library writes
    if (status & MYSQL_WAIT_READ) ready = co_await relay.passPacket();
    status = mysql_real_connect_cont(&connected, mysql, ready);
    // What the library wrote goes on, even when it has closed its end since.
    readAvailable(library.native_handle(), relay.toServer);
    bool sent = co_await relay.sendLibraryBytes();
    if (!sent && status != 0) {
      status = mysql_real_connect_cont(&connected, mysql, MYSQL_WAIT_TIMEOUT);
    }
  }
  // Connected: the server's socket goes back under the library's number,
  // once nothing is left between the two.
  // Otherwise the library has closed, or will close, its own number.
  // With TLS, the library keeps its end of the pair for good, and the link
  // carries its bytes through the session.
  if (connected != nullptr) {
    if (!relay.fromServer.empty() || queuedBytes(fd) != 0) co_return false;
    if (relay.tlsStarted) {
      setClientSocketOptions(server.native_handle());
      base::setKeepAlive(server.native_handle());
      link =
          std::make_unique<TlsLink>(std::move(relay.session), server.release(), library.release());
      co_return true;
    }
    if (::dup3(server.native_handle(), fd, dupFlags) != fd) co_return false;
    setClientSocketOptions(fd);
  }
  co_return true;
}

}  // namespace db
