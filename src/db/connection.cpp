#include "db/connection.h"

#include <arpa/inet.h>
#include <errmsg.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/os_error.h"
#include "base/quote.h"
#include "base/socket_options.h"
#include "db/client_error.h"
#include "db/client_log.h"
#include "db/handshake_packet.h"
#include "db/lookup_error.h"

// From mysql/client_plugin.h, which cannot be included as packaged (it
// needs a header the development package leaves out).
extern "C" struct st_mysql_client_plugin* mysql_load_plugin(struct st_mysql* mysql,
                                                            const char* name, int type, int argc,
                                                            ...);

namespace asio = boost::asio;

namespace {

constexpr int kAuthenticationPlugin = 2;  // MYSQL_CLIENT_AUTHENTICATION_PLUGIN

// Auth plugins load and RSA runs on the library's own stack.
constexpr size_t kContextStack = 256 * 1024;
// Blocks up to this size come from the heap: context stacks, and the
// answers of lists up to about a million rows. The most glibc takes.
constexpr size_t kHeapBlockLimit = 32 * 1024 * 1024;
// Free memory at the top of the heap goes back past this, as glibc's
// default; it stays fixed as the mmap threshold does.
constexpr size_t kTrimThreshold = 128 * 1024;
// The library's packet limit bounds what it reads as well as what it
// sends: rows are read up to the protocol's own limit, and what this client
// sends is held to its own bound by checkSendSize.
constexpr unsigned long kMaxReadPacket = 1024 * 1024 * 1024;

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Every connection allocates its context stack, and the pool opens and
    // closes connections by the thousand under load. Mapped on its own, each
    // stack costs an mmap, page faults and an munmap whose TLB shoot-down
    // stops the other core (a third of the service's CPU per lookup at 32
    // concurrent requests); from the heap, a freed stack is the next
    // connection's, already resident, and what stays resident is bounded by
    // the most connections open at once. The same holds for a list's answer
    // of megabytes: mapped on its own it costs a page fault per 4 KiB and an
    // munmap every time (half the CPU of a list of 100,000 rows); from the
    // heap the next list reuses it. The thresholds are fixed so glibc never
    // moves them. What a burst leaves free in the heap is handed back once
    // it is over (the pool after connections, the list after its answers).
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
    mysql_library_init(0, nullptr, nullptr);
    // Loaded here, once, rather than with dlopen on a connection's small
    // stack in the middle of a handshake.
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) return;
    mysql_load_plugin(m, "caching_sha2_password", kAuthenticationPlugin, 0);
    mysql_load_plugin(m, "sha256_password", kAuthenticationPlugin, 0);
    mysql_close(m);  // never connected: no I/O
  });
}

bool isLiteralIP(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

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

std::string refusedMethodText(std::string_view method) {
  std::string text = "Authentication plugin '";
  appendConsoleSafe(text, method);
  text += "' couldn't be found in restricted_auth plugin list.";
  return text;
}

// What the client library sets on its socket once the TCP connection stands.
// During the handshake relay it sets them on its end of the socket pair, so
// the server's socket gets them here when it goes back: without
// TCP_NODELAY, a statement sent right after one that has no answer (the
// statement close before the next lookup's prepare) waits for a delayed ACK.
void setClientSocketOptions(int fd) {
  setNoDelay(fd);
  int tos = IPTOS_THROUGHPUT;
  ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

}  // namespace

// What the server's packets said while this connection was being opened.
struct Connection::Handshake {
  std::string greetingMethod;
  bool refusedGreeting = false;
  std::string switchMethod;
  bool refusedSwitch = false;
  std::optional<ServerPacket> error;
  size_t oversizedPacket = 0;  // the size a refused packet announced
};

Connection::Connection() {
  initLibrary();
  mysql_ = mysql_init(nullptr);
  if (mysql_ == nullptr) return;
  size_t stack = kContextStack;
  mysql_options(mysql_, MYSQL_OPT_NONBLOCK, &stack);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  // Collation 45 (utf8mb4_general_ci) in the handshake.
  mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned long maxPacket = kMaxReadPacket;
  mysql_options(mysql_, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
  // Refuses the clear-text and pre-4.1 methods, whatever the server asks.
  mysql_options(mysql_, MARIADB_OPT_RESTRICTED_AUTH, std::string(kAllowedAuthMethods).c_str());
  unsigned localInfile = 0;
  mysql_options(mysql_, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  my_bool no = 0;
  mysql_options(mysql_, MYSQL_OPT_RECONNECT, &no);  // the pool owns every retry
  mysql_options(mysql_, MYSQL_OPT_SSL_ENFORCE, &no);
}

Connection::~Connection() {
  watched_.reset();
  // Orderly closes go through close(); this only frees what is left.
  if (mysql_ != nullptr) mysql_close(mysql_);
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::open(const ConnectTarget& target) {
  std::vector<std::string> ips;
  std::string host = target.host.empty() ? "127.0.0.1" : target.host;
  if (isLiteralIP(host)) {
    ips.push_back(host);
  } else {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(target.port),
                                                         asio::ip::resolver_base::numeric_service,
                                                         asio::as_tuple(asio::use_awaitable));
    if (ec || results.empty()) co_return lookupError(host, ec);
    for (const auto& entry : results) ips.push_back(entry.endpoint().address().to_string());
  }
  Error first;
  for (const std::string& ip : ips) {
    std::string address = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
                          std::to_string(target.port);
    bool unreachable = false;
    auto opened = co_await connect(target, ip, address, &unreachable);
    if (opened.ok() || !unreachable) co_return opened;
    if (!first) first = opened.error;
  }
  co_return first;
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::connect(
    const ConnectTarget& target, const std::string& ip, const std::string& address,
    bool* unreachable, bool nativeFirst) {
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<Connection> c(new Connection());
  if (c->mysql_ == nullptr) co_return Error::make("out of memory");
  c->bind(executor);
  MYSQL* m = c->mysql_;
  MYSQL* connected = nullptr;
  const char* schema = target.schema.empty() ? nullptr : target.schema.c_str();
  int status =
      mysql_real_connect_start(&connected, m, ip.c_str(), target.user.c_str(), target.pass.c_str(),
                               schema, target.port, nullptr, CLIENT_MULTI_RESULTS);
  Handshake seen;
  c->connecting_ = true;
  // The TCP connection first; once it stands, and before the library reads
  // anything, the handshake goes through the relay.
  while (status != 0 && !c->peerConnected()) {
    int ready = co_await c->waitFor(status);
    if (c->peerConnected()) break;
    status = mysql_real_connect_cont(&connected, m, ready);
  }
  if (status != 0) {
    int relayed = co_await c->relayHandshake(connected, status, seen, nativeFirst);
    if (relayed != 0) {
      writeClientLine("could not hand the server's socket back to the client library");
      co_await c->close();
      co_return Error::make("invalid connection");
    }
  }
  c->connecting_ = false;
  if (connected == nullptr && seen.oversizedPacket != 0) {
    writeClientLine("handshake packet of " + std::to_string(seen.oversizedPacket) +
                    " bytes is larger than the " + std::to_string(kMaxHandshakePacket) +
                    " bytes taken before the connection stands");
    co_await c->close();
    co_return Error::make("invalid connection");
  }
  if (connected == nullptr) {
    unsigned n = mysql_errno(m);
    // The greeting named a method unusable here; nothing was sent on this
    // connection. Say so and authenticate again, on a new connection, with
    // mysql_native_password.
    bool unusableGreeting = seen.refusedGreeting;
    if (unusableGreeting && !nativeFirst) {
      std::string line = "could not use requested auth plugin '";
      appendConsoleSafe(line, seen.greetingMethod);
      line += "': the client does not use this authentication method";
      co_await c->close();
      writeClientLine(line);
      co_return co_await connect(target, ip, address, unreachable, true);
    }
    Error error;
    if (seen.refusedSwitch || n == CR_PLUGIN_NOT_ALLOWED) {
      // Never the library's text: it names the method from stale memory.
      bool greetingRefused = unusableGreeting && !seen.refusedSwitch;
      error =
          Error::make(refusedMethodText(greetingRefused ? seen.greetingMethod : seen.switchMethod));
    } else {
      *unreachable = n == CR_CONNECTION_ERROR || n == CR_CONN_HOST_ERROR;
      // The library reads HY000 where the server's error packet had none.
      bool noState = seen.error && seen.error->errorNumber == n && !seen.error->sqlstate;
      error = connectError(n, noState ? "" : mysql_sqlstate(m), mysql_error(m), address);
    }
    co_await c->close();
    co_return error;
  }
  setKeepAlive(mysql_get_socket(m));
  Error error = co_await c->execute("SET NAMES utf8mb4");
  if (error) {
    co_await c->close();
    co_return error;
  }
  co_return Result<std::unique_ptr<Connection>>(std::move(c));
}

asio::awaitable<void> Connection::close() {
  MYSQL* m = mysql_;
  if (m == nullptr) co_return;
  int status = mysql_close_start(m);
  co_await drive(status, [m](int ready) { return mysql_close_cont(m, ready); });
  mysql_ = nullptr;
  watched_.reset();
}

void Connection::bind(const Executor& executor) {
  if (boundTo(executor)) return;
  watched_.reset();
  executor_ = executor;
}

void Connection::unbind() {
  watched_.reset();
  executor_.reset();
}

std::string Connection::idleProblem() const {
  int fd = mysql_ == nullptr ? -1 : mysql_get_socket(mysql_);
  if (fd < 0) return "invalid connection";
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return osErrorText(errno);
  }
  if (n == 0) return "EOF";
  return "unexpected read from socket";
}

Error Connection::checkSendSize(size_t payload) const {
  if (payload <= kMaxSendPacket) return Error();
  // The client library's own text for this error (CR_NET_PACKET_TOO_LARGE).
  return Error::make("Got packet bigger than 'max_allowed_packet' bytes");
}

asio::awaitable<Error> Connection::query(std::string_view sql, StoredResult& result,
                                         std::source_location where) {
  MYSQL* m = mysql_;
  result.reset();
  if (Error tooLarge = checkSendSize(1 + sql.size())) co_return tooLarge;
  int failed = 0;
  int status = mysql_real_query_start(&failed, m, sql.data(), sql.size());
  co_await drive(status, [&](int ready) { return mysql_real_query_cont(&failed, m, ready); });
  if (failed != 0) co_return lastError(where);
  if (mysql_field_count(m) == 0) co_return Error();
  MYSQL_RES* stored = nullptr;
  status = mysql_store_result_start(&stored, m);
  co_await drive(status, [&](int ready) { return mysql_store_result_cont(&stored, m, ready); });
  if (stored == nullptr) co_return lastError(where);
  result.reset(stored);
  co_return Error();
}

asio::awaitable<Error> Connection::queryEachRow(std::string_view sql, RowHandler onRow,
                                                std::source_location where) {
  MYSQL* m = mysql_;
  if (Error tooLarge = checkSendSize(1 + sql.size())) co_return tooLarge;
  int failed = 0;
  int status = mysql_real_query_start(&failed, m, sql.data(), sql.size());
  co_await drive(status, [&](int ready) { return mysql_real_query_cont(&failed, m, ready); });
  if (failed != 0) co_return lastError(where);
  if (mysql_field_count(m) == 0) co_return Error();
  // Reads no rows yet; mysql_use_result does no I/O.
  StoredResult result(mysql_use_result(m));
  if (result == nullptr) co_return lastError(where);
  MYSQL_RES* r = result.get();
  for (;;) {
    MYSQL_ROW row = nullptr;
    status = mysql_fetch_row_start(&row, r);
    // Most rows are already buffered: no coroutine frame for those.
    if (status != 0) {
      co_await drive(status, [&](int ready) { return mysql_fetch_row_cont(&row, r, ready); });
    }
    if (row == nullptr) break;
    onRow(r, row);
  }
  // The end of the rows or a failure: either way nothing is left unread, so
  // freeing the result does no I/O.
  if (mysql_errno(m) != 0) co_return lastError(where);
  co_return Error();
}

asio::awaitable<Error> Connection::execute(std::string_view sql, std::source_location where) {
  StoredResult ignored;
  Error error = co_await query(sql, ignored, where);
  co_return error;
}

asio::awaitable<Error> Connection::queryText(std::string_view sql, std::string& value,
                                             std::source_location where) {
  StoredResult result;
  Error error = co_await query(sql, result, where);
  if (error) co_return error;
  // The result is stored whole: reading its row does no I/O.
  MYSQL_ROW row = nullptr;
  if (result != nullptr && mysql_num_fields(result.get()) == 1) row = mysql_fetch_row(result.get());
  if (row == nullptr || row[0] == nullptr) {
    co_return Error::make("unexpected answer to " + std::string(sql));
  }
  value.assign(row[0], mysql_fetch_lengths(result.get())[0]);
  co_return Error();
}

asio::awaitable<Error> Connection::ping(std::source_location where) {
  MYSQL* m = mysql_;
  int failed = 0;
  int status = mysql_ping_start(&failed, m);
  co_await drive(status, [&](int ready) { return mysql_ping_cont(&failed, m, ready); });
  if (failed != 0) co_return lastError(where);
  co_return Error();
}

Error Connection::lastError(std::source_location where) {
  unsigned n = mysql_errno(mysql_);
  if (n == 0) {
    // A call failed and the library names no cause: what the server still
    // owes on this connection is unknown.
    broken_ = true;
    writeClientLine("a call failed without an error from the client library", where);
    return Error::make("invalid connection");
  }
  if (isClientErrno(n)) broken_ = true;
  return callError(n, mysql_sqlstate(mysql_), mysql_error(mysql_), where);
}

Error Connection::lastError(MYSQL_STMT* stmt, std::source_location where) {
  unsigned n = mysql_stmt_errno(stmt);
  // A fetch that reads the server's error packet leaves it on the
  // connection alone.
  if (n == 0) return lastError(where);
  if (isClientErrno(n)) broken_ = true;
  return callError(n, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), where);
}

bool Connection::watch(int fd) {
  // Only while connecting may the library close its socket and open another
  // under the same number; afterwards the number alone identifies it.
  if (watched_ && watchedSource_ == fd && !connecting_) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (watched_ && watchedSource_ == fd && watchedInode_ == st.st_ino) return true;
  watched_.reset();
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  watched_.emplace(*executor_);
  boost::system::error_code ec;
  watched_->assign(copy, ec);
  if (ec) {
    ::close(copy);
    watched_.reset();
    return false;
  }
  watchedSource_ = fd;
  watchedInode_ = st.st_ino;
  return true;
}

bool Connection::peerConnected() const {
  int fd = mysql_get_socket(mysql_);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Decides what becomes of a server packet before the library sees it: false
// when the library must not see it at all. A greeting may be rewritten.
bool Connection::admitServerPacket(const ServerPacket& p, std::string& packet, Handshake& seen,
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

asio::awaitable<int> Connection::relayHandshake(MYSQL*& connected, int status, Handshake& seen,
                                                bool nativeFirst) {
  MYSQL* m = mysql_;
  int fd = mysql_get_socket(m);
  int fdFlags = ::fcntl(fd, F_GETFD);
  int pair[2];
  if (fdFlags < 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    while (status != 0) status = mysql_real_connect_cont(&connected, m, MYSQL_WAIT_TIMEOUT);
    co_return 0;
  }
  int dupFlags = (fdFlags & FD_CLOEXEC) ? O_CLOEXEC : 0;
  asio::posix::stream_descriptor server(*executor_);
  asio::posix::stream_descriptor library(*executor_);
  boost::system::error_code ec;
  library.assign(pair[1], ec);
  if (ec) ::close(pair[1]);
  int serverFd = ec ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (serverFd >= 0) server.assign(serverFd, ec);
  if (serverFd >= 0 && ec) ::close(serverFd);
  bool swapped = serverFd >= 0 && !ec && ::dup3(pair[0], fd, dupFlags) == fd;
  ::close(pair[0]);
  if (!swapped) {
    while (status != 0) status = mysql_real_connect_cont(&connected, m, MYSQL_WAIT_TIMEOUT);
    co_return 0;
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
    status = mysql_real_connect_cont(&connected, m, ready);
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
      status = mysql_real_connect_cont(&connected, m, MYSQL_WAIT_TIMEOUT);
    }
  }
  // Connected: the server's socket goes back under the library's number.
  // Otherwise the library has closed, or will close, its own number.
  if (connected != nullptr) {
    if (::dup3(server.native_handle(), fd, dupFlags) != fd) co_return -1;
    setClientSocketOptions(fd);
  }
  watched_.reset();
  co_return 0;
}

asio::awaitable<int> Connection::waitFor(int status) {
  int fd = mysql_get_socket(mysql_);
  bool wantsSocket = (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE)) != 0;
  // Never wait on -1 or without a reactor: a timeout makes the library give
  // up the operation and report it.
  if (!wantsSocket || fd < 0 || !executor_ || !watch(fd)) co_return MYSQL_WAIT_TIMEOUT;
  bool write = (status & MYSQL_WAIT_WRITE) != 0;
  auto wait =
      write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
  auto [ec] = co_await watched_->async_wait(wait, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return MYSQL_WAIT_TIMEOUT;
  co_return write ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
}
