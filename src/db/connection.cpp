#include "db/connection.h"

#include <arpa/inet.h>
#include <errmsg.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "base/ip_address.h"
#include "base/os_error.h"
#include "base/quote.h"
#include "base/socket_options.h"
#include "db/client_error.h"
#include "db/client_log.h"
#include "db/handshake_packet.h"
#include "db/handshake_relay.h"
#include "db/lookup_error.h"
#include "db/statement.h"
#include "db/statement_wire.h"

// From mysql/client_plugin.h, which cannot be included as packaged (it
// needs a header the development package leaves out).
extern "C" struct st_mysql_client_plugin* mysql_load_plugin(struct st_mysql* mysql,
                                                            const char* name, int type, int argc,
                                                            ...);

namespace db {

namespace asio = boost::asio;

namespace {

constexpr int kAuthenticationPlugin = 2;  // MYSQL_CLIENT_AUTHENTICATION_PLUGIN

// Auth plugins load and RSA runs on the library's own stack.
constexpr size_t kContextStack = 256 * 1024;
// The library's packet limit bounds what it reads as well as what it
// sends: rows are read up to the protocol's own limit, and what this client
// sends is held to its own bound by checkSendSize.
constexpr unsigned long kMaxReadPacket = 1024 * 1024 * 1024;

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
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

constexpr std::string_view kSetNames = "SET NAMES utf8mb4";

struct Resolved {
  boost::system::error_code ec;
  asio::ip::tcp::resolver::results_type results;
  bool timedOut = false;
};

// The name's addresses, looked up by the resolver's thread, within deadline.
asio::awaitable<Resolved> resolve(const asio::any_io_executor& executor, const std::string& host,
                                  const std::string& service, const Deadline& deadline) {
  asio::ip::tcp::resolver resolver(executor);
  Resolved out;
  if (!deadline) {
    std::tie(out.ec, out.results) =
        co_await resolver.async_resolve(host, service, asio::ip::resolver_base::numeric_service,
                                        asio::as_tuple(asio::use_awaitable));
    co_return out;
  }
  asio::steady_timer timer(executor, *deadline);
  auto [order, resolved, found, expired] =
      co_await asio::experimental::make_parallel_group(
          resolver.async_resolve(host, service, asio::ip::resolver_base::numeric_service,
                                 asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  out.timedOut = order[0] == 1 && !expired;
  out.ec = resolved;
  out.results = std::move(found);
  co_return out;
}

std::string connectTimeoutText(const ConnectTarget& target, const std::string& address) {
  return timeoutText("connecting to " + address, target.connectTimeout, "db.connect_timeout");
}

std::string refusedMethodText(std::string_view method) {
  std::string text = "Authentication plugin '";
  base::appendConsoleSafe(text, method);
  text += "' couldn't be found in restricted_auth plugin list.";
  return text;
}

}  // namespace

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
  // The kept statement is freed with the others once the handle is closed.
  if (kept_) abandon(kept_->release());
  kept_.reset();
  watched_.reset();
  // Orderly closes go through close(); this only frees what is left.
  if (mysql_ != nullptr) mysql_close(mysql_);
  freeAbandoned();
}

asio::awaitable<base::Result<std::unique_ptr<Connection>>> Connection::open(
    const ConnectTarget& target) {
  Deadline deadline = deadlineAfter(target.connectTimeout);
  std::vector<std::string> ips;
  std::string host = target.host.empty() ? "127.0.0.1" : target.host;
  if (base::isLiteralIp(host)) {
    ips.push_back(host);
  } else {
    auto executor = co_await asio::this_coro::executor;
    std::string service = std::to_string(target.port);
    auto [ec, results, timedOut] = co_await resolve(executor, host, service, deadline);
    if (timedOut) co_return base::Error::make(connectTimeoutText(target, host + ":" + service));
    if (ec || results.empty()) co_return lookupError(host, ec);
    for (const auto& entry : results) ips.push_back(entry.endpoint().address().to_string());
  }
  base::Error first;
  for (const std::string& ip : ips) {
    std::string address = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
                          std::to_string(target.port);
    bool unreachable = false;
    auto opened = co_await connect(target, ip, address, deadline, &unreachable);
    if (opened.ok() || !unreachable) co_return opened;
    if (first.ok()) first = opened.error;
  }
  co_return first;
}

asio::awaitable<base::Result<std::unique_ptr<Connection>>> Connection::connect(
    const ConnectTarget& target, const std::string& ip, const std::string& address,
    const Deadline& deadline, bool* unreachable, bool nativeFirst) {
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<Connection> c(new Connection());
  if (c->mysql_ == nullptr) co_return base::Error::make("out of memory");
  c->bind(executor);
  c->setDeadline(deadline, connectTimeoutText(target, address));
  MYSQL* m = c->mysql_;
  MYSQL* connected = nullptr;
  const char* schema = target.schema.empty() ? nullptr : target.schema.c_str();
  int status =
      mysql_real_connect_start(&connected, m, ip.c_str(), target.user.c_str(), target.pass.c_str(),
                               schema, target.port, nullptr, CLIENT_MULTI_RESULTS);
  HandshakeSeen seen;
  c->connecting_ = true;
  // The TCP connection first; once it stands, and before the library reads
  // anything, the handshake goes through the relay.
  while (status != 0 && !c->peerConnected()) {
    int ready = co_await c->waitFor(status);
    if (c->peerConnected()) break;
    status = mysql_real_connect_cont(&connected, m, ready);
  }
  RelayOptions relay;
  relay.nativeFirst = nativeFirst;
  relay.tls = target.tls.get();
  // The host as configured: a name, or the IP it is.
  relay.host = target.host.empty() ? ip : target.host;
  relay.deadline = deadline;
  if (status != 0) {
    bool handedBack = co_await relayHandshake(m, executor, connected, status, relay, seen, c->tls_);
    // The library's number stood for the socket pair for a while.
    c->watched_.reset();
    if (!handedBack) {
      writeClientLine("could not hand the server's socket back to the client library");
      co_await c->close();
      co_return base::Error::make("invalid connection");
    }
  }
  c->connecting_ = false;
  if (connected == nullptr && seen.oversizedPacket != 0) {
    writeClientLine("handshake packet of " + std::to_string(seen.oversizedPacket) +
                    " bytes is larger than the " + std::to_string(kMaxHandshakePacket) +
                    " bytes taken before the connection stands");
    co_await c->close();
    co_return base::Error::make("invalid connection");
  }
  if (connected == nullptr && (seen.timedOut || c->timedOut_)) {
    co_await c->close();
    co_return base::Error::make(connectTimeoutText(target, address));
  }
  if (connected == nullptr && seen.tlsNotOffered) {
    co_await c->close();
    co_return base::Error::make("the server at " + address +
                                " does not offer TLS, which db.tls requires");
  }
  if (connected == nullptr && !seen.tlsFailure.empty()) {
    co_await c->close();
    co_return base::Error::make("TLS with " + address + " failed: " + seen.tlsFailure);
  }
  if (connected == nullptr) {
    unsigned n = mysql_errno(m);
    // The greeting named a method unusable here; nothing was sent on this
    // connection. Say so and authenticate again, on a new connection, with
    // mysql_native_password.
    bool unusableGreeting = seen.refusedGreeting;
    if (unusableGreeting && !nativeFirst) {
      std::string line = "could not use requested auth plugin '";
      base::appendConsoleSafe(line, seen.greetingMethod);
      line += "': the client does not use this authentication method";
      co_await c->close();
      writeClientLine(line);
      co_return co_await connect(target, ip, address, deadline, unreachable, true);
    }
    base::Error error;
    if (seen.refusedSwitch || n == CR_PLUGIN_NOT_ALLOWED) {
      // Never the library's text: it names the method from stale memory.
      bool greetingRefused = unusableGreeting && !seen.refusedSwitch;
      error = base::Error::make(
          refusedMethodText(greetingRefused ? seen.greetingMethod : seen.switchMethod));
    } else {
      *unreachable = n == CR_CONNECTION_ERROR || n == CR_CONN_HOST_ERROR;
      // The library reads HY000 where the server's error packet had none.
      bool noState = seen.error && seen.error->errorNumber == n && !seen.error->sqlstate;
      error = connectError(n, noState ? "" : mysql_sqlstate(m), mysql_error(m), address);
    }
    co_await c->close();
    co_return error;
  }
  if (!c->tls_) base::setKeepAlive(mysql_get_socket(m));
  // Its answer is read with the first statement's (settle(), or the
  // pipelined statement): one wait fewer for every new connection.
  std::string setNames;
  wire::appendQuery(setNames, kSetNames);
  base::Error error = co_await c->sendRaw(setNames);
  if (!error.ok()) {
    co_await c->close();
    co_return error;
  }
  c->owesSetNames_ = true;
  c->clearDeadline();
  c->openedAt_ = std::chrono::steady_clock::now();
  co_return base::Result<std::unique_ptr<Connection>>(std::move(c));
}

asio::awaitable<void> Connection::close() {
  MYSQL* m = mysql_;
  if (m == nullptr) co_return;
  // The server drops the kept statement with the connection: no close for it.
  if (kept_) abandon(kept_->release());
  kept_.reset();
  int status = mysql_close_start(m);
  co_await drive(status, [m](int ready) { return mysql_close_cont(m, ready); });
  mysql_ = nullptr;
  if (tls_) {
    // The quit command sits in the pair; it goes out with TLS's goodbye.
    tls_->closeQuietly();
    tls_.reset();
  }
  freeAbandoned();
  watched_.reset();
}

void Connection::abandon(MYSQL_STMT* stmt) noexcept {
  broken_ = true;
  try {
    abandoned_.push_back(stmt);
  } catch (const std::bad_alloc&) {
    // Out of memory: the handle is lost rather than freed with blocking calls.
  }
}

void Connection::freeAbandoned() {
  // The closed handle has let go of them: freeing them does no I/O.
  for (MYSQL_STMT* stmt : abandoned_) mysql_stmt_close(stmt);
  abandoned_.clear();
}

Statement* Connection::keptStatement(std::string_view sql) const {
  return kept_ && keptSql_ == sql ? kept_.get() : nullptr;
}

Statement* Connection::keep(std::unique_ptr<Statement> stmt, std::string sql) {
  kept_ = std::move(stmt);
  keptSql_ = std::move(sql);
  return kept_.get();
}

asio::awaitable<base::Error> Connection::dropKept() {
  std::unique_ptr<Statement> stmt = std::move(kept_);
  keptSql_.clear();
  if (!stmt) co_return base::Error();
  base::Error closed = co_await stmt->close();
  co_return closed;
}

void Connection::setDeadline(Deadline deadline, std::string text) {
  deadline_ = deadline;
  timeoutText_ = std::move(text);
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
  if (tls_) return tls_->idleProblem();
  int fd = mysql_ == nullptr ? -1 : mysql_get_socket(mysql_);
  if (fd < 0) return "invalid connection";
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return base::osErrorText(errno);
  }
  if (n == 0) return "EOF";
  return "unexpected read from socket";
}

base::Error Connection::checkSendSize(size_t payload) const {
  if (payload <= kMaxSendPacket) return base::Error();
  // The client library's own text for this error (CR_NET_PACKET_TOO_LARGE).
  return base::Error::make("Got packet bigger than 'max_allowed_packet' bytes");
}

asio::awaitable<base::Error> Connection::settle(std::source_location where) {
  // A broken connection is closed, not read.
  if (!owesSetNames_ || broken_) co_return base::Error();
  owesSetNames_ = false;
  wire::PacketReader in;
  std::optional<std::string_view> answer;
  while (!(answer = in.next())) {
    size_t received = 0;
    base::Error error = co_await receiveRaw(in.space(64), received, where);
    if (!error.ok()) co_return error;
    in.commit(received);
  }
  // Nothing else was asked: anything more is out of turn.
  base::Error error = setNamesAnswer(*answer, where);
  if (error.ok() && !in.empty()) {
    broken_ = true;
    error = callError(CR_MALFORMED_PACKET, "HY000", "Malformed packet", where);
  }
  co_return error;
}

base::Error Connection::setNamesAnswer(std::string_view payload, std::source_location where) {
  owesSetNames_ = false;
  if (!payload.empty() && payload[0] == '\0') return base::Error();
  // The connection is not what the service expects of it.
  broken_ = true;
  if (wire::isError(payload)) {
    wire::ServerError e = wire::parseError(payload);
    return callError(e.number, e.sqlstate, e.message, where);
  }
  return callError(CR_MALFORMED_PACKET, "HY000", "Malformed packet", where);
}

asio::awaitable<base::Error> Connection::sendQuery(std::string_view sql, bool& rows,
                                                   std::source_location where) {
  MYSQL* m = mysql_;
  rows = false;
  if (base::Error tooLarge = checkSendSize(1 + sql.size()); !tooLarge.ok()) co_return tooLarge;
  if (owesSetNames_) {
    if (base::Error unsettled = co_await settle(where); !unsettled.ok()) co_return unsettled;
  }
  int failed = 0;
  int status = mysql_real_query_start(&failed, m, sql.data(), sql.size());
  co_await drive(status, [&](int ready) { return mysql_real_query_cont(&failed, m, ready); });
  if (failed != 0) co_return lastError(where);
  rows = mysql_field_count(m) != 0;
  co_return base::Error();
}

asio::awaitable<base::Error> Connection::query(std::string_view sql, StoredResult& result,
                                               std::source_location where) {
  MYSQL* m = mysql_;
  result.reset();
  bool rows = false;
  base::Error error = co_await sendQuery(sql, rows, where);
  if (!error.ok() || !rows) co_return error;
  MYSQL_RES* stored = nullptr;
  int status = mysql_store_result_start(&stored, m);
  co_await drive(status, [&](int ready) { return mysql_store_result_cont(&stored, m, ready); });
  if (stored == nullptr) co_return lastError(where);
  result.reset(stored);
  co_return base::Error();
}

asio::awaitable<base::Error> Connection::queryEachRow(std::string_view sql, RowHandler onRow,
                                                      std::source_location where) {
  MYSQL* m = mysql_;
  bool rows = false;
  base::Error error = co_await sendQuery(sql, rows, where);
  if (!error.ok() || !rows) co_return error;
  // Reads no rows yet; mysql_use_result does no I/O.
  StoredResult result(mysql_use_result(m));
  if (result == nullptr) co_return lastError(where);
  MYSQL_RES* r = result.get();
  for (;;) {
    MYSQL_ROW row = nullptr;
    int status = mysql_fetch_row_start(&row, r);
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
  co_return base::Error();
}

asio::awaitable<base::Error> Connection::execute(std::string_view sql, std::source_location where) {
  StoredResult ignored;
  base::Error error = co_await query(sql, ignored, where);
  co_return error;
}

asio::awaitable<base::Error> Connection::queryText(std::string_view sql, std::string& value,
                                                   std::source_location where) {
  StoredResult result;
  base::Error error = co_await query(sql, result, where);
  if (!error.ok()) co_return error;
  // The result is stored whole: reading its row does no I/O.
  MYSQL_ROW row = nullptr;
  if (result != nullptr && mysql_num_fields(result.get()) == 1) row = mysql_fetch_row(result.get());
  if (row == nullptr || row[0] == nullptr) {
    co_return base::Error::make("unexpected answer to " + std::string(sql));
  }
  value.assign(row[0], mysql_fetch_lengths(result.get())[0]);
  co_return base::Error();
}

asio::awaitable<base::Error> Connection::ping(std::source_location where) {
  if (owesSetNames_) {
    if (base::Error unsettled = co_await settle(where); !unsettled.ok()) co_return unsettled;
  }
  MYSQL* m = mysql_;
  int failed = 0;
  int status = mysql_ping_start(&failed, m);
  co_await drive(status, [&](int ready) { return mysql_ping_cont(&failed, m, ready); });
  if (failed != 0) co_return lastError(where);
  co_return base::Error();
}

base::Error Connection::lastError(std::source_location where) {
  // The library's text for a call it gave up would be a lost connection.
  if (timedOut_) return base::Error::make(timeoutText_);
  unsigned n = mysql_errno(mysql_);
  if (n == 0) {
    // A call failed and the library names no cause: what the server still
    // owes on this connection is unknown.
    broken_ = true;
    writeClientLine("a call failed without an error from the client library", where);
    return base::Error::make("invalid connection");
  }
  if (isClientErrno(n)) broken_ = true;
  return callError(n, mysql_sqlstate(mysql_), mysql_error(mysql_), where);
}

base::Error Connection::lastError(MYSQL_STMT* stmt, std::source_location where) {
  if (timedOut_) return base::Error::make(timeoutText_);
  unsigned n = mysql_stmt_errno(stmt);
  // A fetch that reads the server's error packet leaves it on the
  // connection alone.
  if (n == 0) return lastError(where);
  // New columns: the statement is out of date, not the connection; closing
  // the statement reads the rest of the answer.
  if (isClientErrno(n) && n != CR_NEW_STMT_METADATA) broken_ = true;
  return callError(n, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), where);
}

asio::awaitable<base::Error> Connection::sendRaw(std::string_view bytes,
                                                 std::source_location where) {
  while (!bytes.empty()) {
    int fd = mysql_ == nullptr ? -1 : mysql_get_socket(mysql_);
    if (fd < 0) co_return rawFailure(where);
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return rawFailure(where);
    if (co_await waitFor(MYSQL_WAIT_WRITE) == MYSQL_WAIT_TIMEOUT) co_return rawFailure(where);
  }
  co_return base::Error();
}

asio::awaitable<base::Error> Connection::receiveRaw(std::span<char> into, size_t& received,
                                                    std::source_location where) {
  for (;;) {
    int fd = mysql_ == nullptr ? -1 : mysql_get_socket(mysql_);
    if (fd < 0) co_return rawFailure(where);
    ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<size_t>(n);
      co_return base::Error();
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return rawFailure(where);
    if (co_await waitFor(MYSQL_WAIT_READ) == MYSQL_WAIT_TIMEOUT) co_return rawFailure(where);
  }
}

base::Error Connection::rawFailure(std::source_location where) {
  broken_ = true;
  if (timedOut_) return base::Error::make(timeoutText_);
  return callError(CR_SERVER_LOST, "HY000", "Lost connection to server during query", where);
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

asio::awaitable<void> Connection::flushPending() {
  if (!tls_) co_return;
  for (;;) {
    TlsNeed need = tls_->sendFromLibrary();
    if (need == TlsNeed::Nothing) co_return;
    bool waitable = need == TlsNeed::Read || need == TlsNeed::Write;
    if (waitable && co_await awaitSocket(tls_->serverFd(), need == TlsNeed::Write)) continue;
    noteLinkFailure();
    broken_ = true;
    co_return;
  }
}

asio::awaitable<bool> Connection::awaitSocket(int fd, bool write) {
  // Never without a reactor or past the deadline.
  if (timedOut_ || fd < 0 || !executor_ || !watch(fd)) co_return false;
  auto what =
      write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
  WaitOutcome waited = co_await waitUntil(*watched_, what, deadline_);
  if (waited == WaitOutcome::TimedOut) {
    timedOut_ = true;
    broken_ = true;
  }
  co_return waited == WaitOutcome::Ready;
}

void Connection::noteLinkFailure() {
  if (linkFailureNoted_ || !tls_ || tls_->failure().empty()) return;
  linkFailureNoted_ = true;
  writeClientLine("TLS: " + tls_->failure());
}

asio::awaitable<int> Connection::pumpFor(int status) {
  bool read = (status & MYSQL_WAIT_READ) != 0;
  TlsNeed need = tls_->sendFromLibrary();
  bool sending = need != TlsNeed::Nothing;
  // A command just sent has no answer yet: wait for it before reading.
  if (!sending && read && tls_->sentSomething() && !tls_->holdsUnread()) need = TlsNeed::Read;
  for (;;) {
    if (need == TlsNeed::Nothing && read) {
      sending = false;
      need = tls_->receiveForLibrary();
    }
    noteLinkFailure();
    // A failed link has shut the pair: the library reads the end.
    if (need == TlsNeed::Nothing || need == TlsNeed::Failed || need == TlsNeed::Ended) {
      co_return read ? MYSQL_WAIT_READ : MYSQL_WAIT_WRITE;
    }
    if (!co_await awaitSocket(tls_->serverFd(), need == TlsNeed::Write)) {
      co_return MYSQL_WAIT_TIMEOUT;
    }
    need = sending ? tls_->sendFromLibrary() : TlsNeed::Nothing;
    sending = need != TlsNeed::Nothing;
  }
}

asio::awaitable<int> Connection::waitFor(int status) {
  if (tls_) co_return co_await pumpFor(status);
  // A wait that cannot be made or ends otherwise than ready reaches the
  // library as a timeout: it gives up the operation and reports it.
  if ((status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE)) == 0) co_return MYSQL_WAIT_TIMEOUT;
  bool write = (status & MYSQL_WAIT_WRITE) != 0;
  if (!co_await awaitSocket(mysql_get_socket(mysql_), write)) co_return MYSQL_WAIT_TIMEOUT;
  co_return write ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
}

}  // namespace db
