// A prepared statement on one Connection, owned from prepare to close.
//
// Every call that talks to the server goes through the connection's drive()
// loop, so nothing here blocks. The rows of an execute are read to their end
// by fetchAll before anything else runs on the connection; close() is the
// orderly end and never leaves the statement behind, even when it fails.
//
// Ownership: a Statement owns its MYSQL_STMT handle and borrows the
// Connection, which must outlive it. The destructor is the last resort for a
// statement that was never closed: it makes no client call (freeing the
// handle would read what the server still owes, blocking), but hands the
// handle to the connection, which is marked broken, so the pool never
// reuses it, and frees the handle once closed. Used by one task; not
// thread-safe.
#pragma once

#include <mysql.h>

#include <boost/asio/awaitable.hpp>
#include <source_location>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace db {

class Statement {
 public:
  // Allocates the handle; no I/O. A failure shows in prepare().
  explicit Statement(Connection& connection);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  boost::asio::awaitable<base::Error> prepare(
      std::string_view sql, std::source_location where = std::source_location::current());

  // Executes with each argument bound as a string, its bytes as given: one
  // argument per placeholder, at most kMaxArgs.
  static constexpr size_t kMaxArgs = 4;
  boost::asio::awaitable<base::Error> execute(
      std::span<const std::string_view> args,
      std::source_location where = std::source_location::current());

  // The columns of the result, read to its end (freeing it does no I/O);
  // nullptr when the statement gives no rows.
  Connection::StoredResult resultMetadata();
  // Where fetched rows go: one MYSQL_BIND per column, kept valid until the
  // rows are read. A buffer too small for its value is not an error.
  base::Error bindResult(MYSQL_BIND* binds,
                         std::source_location where = std::source_location::current());

  // Reads every row to the end, calling onRow() after each has been fetched
  // into the bound buffers; stops at the first failure.
  template <typename OnRow>
  boost::asio::awaitable<base::Error> fetchAll(
      OnRow onRow, std::source_location where = std::source_location::current()) {
    for (;;) {
      bool row = false;
      base::Error error = co_await fetchRow(row, where);
      if (!error.ok() || !row) co_return error;
      onRow();
    }
  }

  // Sends the close command and frees the handle. A failure is reported only
  // when the connection was still sound before: otherwise its cause was
  // reported when it broke.
  boost::asio::awaitable<base::Error> close();

  MYSQL_STMT* handle() const { return stmt_; }
  // Gives up the handle without a word to the server: for a connection
  // about to close, which frees it then.
  MYSQL_STMT* release() {
    MYSQL_STMT* s = stmt_;
    stmt_ = nullptr;
    return s;
  }

 private:
  boost::asio::awaitable<base::Error> fetchRow(bool& row, std::source_location where);

  Connection& connection_;
  MYSQL_STMT* stmt_ = nullptr;
};

}  // namespace db
