// One MariaDB connection driven by the event loop through Connector/C's
// non-blocking calls: every *_start/*_cont pair goes through drive(), which
// waits on the connection's socket with the reactor of the io_context the
// connection is bound to. No call here ever blocks a thread.
//
// While the connection opens, the handshake passes through the relay
// (db/handshake_relay.h), which reads the server's packets before the
// library does.
//
// The socket is watched through a duplicate descriptor that this object owns,
// so the library may close its own descriptor at any time without the
// reactor ever holding a number that could be reused elsewhere.
//
// Ownership: a Connection owns its MYSQL handle. It is used by one task at
// a time (the pool hands it over whole); bind() must name the executor of
// the task using it before the first wait. Not thread-safe.
#pragma once

#include <mysql.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/deadline.h"
#include "db/tls_context.h"
#include "db/tls_link.h"

namespace db {

class Statement;

// Where and as whom to connect. The host is looked up through the event
// loop; the library only ever sees a numeric IP and a non-zero port.
struct ConnectTarget {
  std::string host;  // a name or a literal IP, without brackets; empty: loopback
  unsigned port = 0;
  std::string user, pass, schema;
  // TLS to the server; none: plain text.
  std::shared_ptr<const TlsContext> tls{};
  // Bounds the whole open, from the name's lookup to the login's answer;
  // 0: none.
  std::chrono::nanoseconds connectTimeout{0};
};

class Connection {
 public:
  using Executor = boost::asio::any_io_executor;

  // Looks the host up, connects, authenticates and sends "SET NAMES
  // utf8mb4", whose answer is read with the first statement's; the
  // connection comes back bound to the calling task's executor. Addresses
  // are tried in turn while they refuse or cannot be reached; the first
  // such failure is the one reported. With TLS, the connection is encrypted
  // or not made at all.
  static boost::asio::awaitable<base::Result<std::unique_ptr<Connection>>> open(
      const ConnectTarget& target);

  ~Connection();  // last resort only: close() is the orderly way
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the quit command and closes. Never fails.
  boost::asio::awaitable<void> close();

  void bind(const Executor& executor);
  bool boundTo(const Executor& executor) const { return executor_ && *executor_ == executor; }
  // Drops the reactor registration (before that reactor goes away).
  void unbind();

  // The idle check: has the server closed the socket or sent something
  // unasked? Returns the cause, empty when the connection looks alive.
  std::string idleProblem() const;

  // Bounds every wait from now on: one past the deadline makes the library
  // give up the call, leaves the connection broken (what the server still
  // owes is unknown), and the call's error reads text. None: no bound.
  void setDeadline(Deadline deadline, std::string text);
  void clearDeadline() { deadline_.reset(); }

  // Sends what the library left in its pair for the server (a statement's
  // close, which has no answer); with TLS only, where the library's bytes
  // go out only when the connection waits.
  boost::asio::awaitable<void> flushPending();

  // Since the connection was opened.
  std::chrono::steady_clock::duration age() const {
    return std::chrono::steady_clock::now() - openedAt_;
  }

  // The statement kept on this connection (db.prepared_statements: cached)
  // if it was prepared from sql, else nullptr.
  Statement* keptStatement(std::string_view sql) const;
  // Keeps a prepared statement in place of the one kept before (which must
  // have been dropped); returns it.
  Statement* keep(std::unique_ptr<Statement> stmt, std::string sql);
  // Closes the kept statement, if any (its close has no answer). The error
  // is its close's, as Statement::close reports it.
  boost::asio::awaitable<base::Error> dropKept();

  // True once an operation failed part-way; such a connection is never reused.
  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }
  // For a prepared statement dropped part-way: marks the connection broken
  // and keeps the handle, to be freed once the connection is closed. Freed
  // now, it would read the rows the server still owes and send the
  // statement's close, blocking calls on the event loop's thread; once the
  // connection is closed the library has let go of it, and freeing it does
  // no I/O.
  void abandon(MYSQL_STMT* stmt) noexcept;

  MYSQL* handle() const { return mysql_; }

  struct FreeResult {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
  };
  // A result read to its end: freeing it does no I/O.
  using StoredResult = std::unique_ptr<MYSQL_RES, FreeResult>;

  // A plain text query; its rows, if any, are read whole into result.
  boost::asio::awaitable<base::Error> query(
      std::string_view sql, StoredResult& result,
      std::source_location where = std::source_location::current());
  // A plain text query whose rows are read one at a time as they arrive,
  // each handed to onRow(result, row) before the next is read, so a failure
  // part-way leaves the rows before it seen. The result is read to its end
  // (or its failure) before this returns.
  using RowHandler = std::function<void(MYSQL_RES*, MYSQL_ROW)>;
  boost::asio::awaitable<base::Error> queryEachRow(
      std::string_view sql, RowHandler onRow,
      std::source_location where = std::source_location::current());
  // The same for a statement whose rows nobody needs.
  boost::asio::awaitable<base::Error> execute(
      std::string_view sql, std::source_location where = std::source_location::current());
  // A plain text query whose answer must be one row of one non-NULL column;
  // its text goes into value.
  boost::asio::awaitable<base::Error> queryText(
      std::string_view sql, std::string& value,
      std::source_location where = std::source_location::current());
  // The protocol's ping command; the server must answer OK.
  boost::asio::awaitable<base::Error> ping(
      std::source_location where = std::source_location::current());

  // Reads the answer to SET NAMES if it is still owed; every call made
  // through the library does this first. A failure breaks the connection.
  boost::asio::awaitable<base::Error> settle(
      std::source_location where = std::source_location::current());
  // For a caller that read the owed answer with its own (the pipelined
  // statement): whether one is owed, and what it says.
  bool owesSetNames() const { return owesSetNames_; }
  base::Error setNamesAnswer(std::string_view payload,
                             std::source_location where = std::source_location::current());

  // Commands the library cannot pipeline (db/pipelined_statement.h) go
  // straight onto the library's socket while the library is idle between
  // calls, so it never sees them: sendRaw writes all of bytes, receiveRaw
  // takes what the server sent next. Both wait as the library's calls do
  // (deadline, TLS link); a failure breaks the connection and reads as the
  // library's would.
  boost::asio::awaitable<base::Error> sendRaw(
      std::string_view bytes, std::source_location where = std::source_location::current());
  // Fills the front of into with what the server sent next (at least one
  // byte); received says how much.
  boost::asio::awaitable<base::Error> receiveRaw(
      std::span<char> into, size_t& received,
      std::source_location where = std::source_location::current());

  // The largest command payload this client sends. A larger one is refused
  // before anything goes out, so the connection stays sound.
  static constexpr size_t kMaxSendPacket = 4 * 1024 * 1024;
  base::Error checkSendSize(size_t payload) const;

  // The error of the last failed call on this handle (or its statement: a
  // failed fetch may leave the server's error on the handle alone), marking
  // the connection broken when the failure was the client's or has no cause.
  base::Error lastError(std::source_location where = std::source_location::current());
  base::Error lastError(MYSQL_STMT* stmt,
                        std::source_location where = std::source_location::current());

  // The one start/cont loop: status is what a *_start call returned; cont
  // calls the matching *_cont with the ready events and returns its status.
  template <typename Cont>
  boost::asio::awaitable<void> drive(int status, Cont cont) {
    while (status != 0) {
      int ready = co_await waitFor(status);
      status = cont(ready);
    }
  }

 private:
  Connection();
  // nativeFirst: answer the greeting with mysql_native_password and the
  // scramble of its nonce, whatever method it names (the second attempt
  // after an unusable one).
  static boost::asio::awaitable<base::Result<std::unique_ptr<Connection>>> connect(
      const ConnectTarget& target, const std::string& ip, const std::string& address,
      const Deadline& deadline, bool* unreachable, bool nativeFirst = false);
  bool peerConnected() const;
  // Sends a plain text query and reads its answer up to the rows; rows says
  // whether a result set follows.
  boost::asio::awaitable<base::Error> sendQuery(std::string_view sql, bool& rows,
                                                std::source_location where);
  boost::asio::awaitable<int> waitFor(int status);
  // waitFor with TLS: moves the bytes the library waits for through the
  // link, waiting on the server's socket when the link needs it.
  boost::asio::awaitable<int> pumpFor(int status);
  // Waits for fd (through watch) until the deadline; false when the wait
  // cannot be made, fails, or times out (which breaks the connection).
  boost::asio::awaitable<bool> awaitSocket(int fd, bool write);
  void noteLinkFailure();
  // The error of a raw send or receive that could not go on.
  base::Error rawFailure(std::source_location where);
  bool watch(int fd);
  // Only once mysql_ is closed.
  void freeAbandoned();

  MYSQL* mysql_ = nullptr;
  std::optional<Executor> executor_;
  std::optional<boost::asio::posix::stream_descriptor> watched_;  // a dup of the library's socket
  int watchedSource_ = -1;
  unsigned long watchedInode_ = 0;
  bool broken_ = false;
  bool connecting_ = false;
  Deadline deadline_;
  std::string timeoutText_;  // the error of a call that ran past deadline_
  bool timedOut_ = false;
  std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();
  std::vector<MYSQL_STMT*> abandoned_;
  std::unique_ptr<TlsLink> tls_;     // with TLS: the library's bytes go through it
  std::unique_ptr<Statement> kept_;  // with db.prepared_statements: cached
  std::string keptSql_;
  bool linkFailureNoted_ = false;
  bool owesSetNames_ = false;
};

}  // namespace db
