/*
 * Runs a prepared statement through the client library's non-blocking calls. Each step that talks
 * to the server starts an operation, then gives its status and a continuation to the connection's
 * drive(), and reads the outcome once that returns. The order is prepare, execute, bindResult for
 * a statement with rows, fetchRow through fetchAll, then close. The handle stays in stmt_ until
 * close, release or the destructor gives it up.
 */
#include "db/statement.h"

#include <array>

#include "db/statement_wire.h"

namespace db {

namespace asio = boost::asio;

Statement::Statement(Connection& connection) : connection_(connection) {
  // Null when the library is out of memory; prepare, close and the destructor test for it, the
  // other methods rely on a successful prepare.
  stmt_ = mysql_stmt_init(connection.handle());
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Dropped part-way: whatever the server still owes makes the connection
  // unusable, and mysql_stmt_close would read it, blocking. The connection
  // frees the handle once it is closed.
  connection_.abandon(stmt_);
}

asio::awaitable<base::Error> Statement::prepare(std::string_view sql, std::source_location where) {
  if (stmt_ == nullptr) co_return connection_.lastError(where);
  // Checked before anything is sent, so a statement that is too large costs no exchange with the
  // server.
  if (base::Error tooLarge = connection_.checkSendSize(wire::preparePayloadSize(sql));
      !tooLarge.ok()) {
    co_return tooLarge;
  }
  if (connection_.owesSetNames()) {
    base::Error unsettled = co_await connection_.settle(where);
    if (!unsettled.ok()) co_return unsettled;
  }
  MYSQL_STMT* s = stmt_;
  // Captured by reference in the continuation: it lives in the coroutine frame and so stays valid
  // while drive() is suspended.
  int failed = 0;
  int status = mysql_stmt_prepare_start(&failed, s, sql.data(), sql.size());
  co_await connection_.drive(status,
                             [&](int ready) { return mysql_stmt_prepare_cont(&failed, s, ready); });
  if (failed != 0) co_return connection_.lastError(s, where);
  co_return base::Error();
}

asio::awaitable<base::Error> Statement::execute(std::span<const std::string_view> args,
                                                std::source_location where) {
  MYSQL_STMT* s = stmt_;
  // The library reads one bind per placeholder, whatever was passed.
  if (args.size() > kMaxArgs || args.size() != mysql_stmt_param_count(s)) {
    co_return base::Error::make("statement arguments do not match its placeholders");
  }
  if (base::Error tooLarge = connection_.checkSendSize(wire::executePayloadSize(args));
      !tooLarge.ok()) {
    co_return tooLarge;
  }
  // Read by the library until the execute has been sent.
  std::array<MYSQL_BIND, kMaxArgs> params{};
  // Each bind points at its own entry here, so this array has to live as long as params.
  std::array<unsigned long, kMaxArgs> lengths{};
  for (size_t i = 0; i < args.size(); ++i) {
    lengths[i] = args[i].size();
    params[i].buffer_type = MYSQL_TYPE_STRING;
    // The bind structure serves results too and wants a writable pointer; for a parameter the
    // library only reads it.
    params[i].buffer = const_cast<char*>(args[i].data());
    params[i].buffer_length = args[i].size();
    params[i].length = &lengths[i];
  }
  if (mysql_stmt_bind_param(s, params.data()) != 0) co_return connection_.lastError(s, where);
  int failed = 0;
  int status = mysql_stmt_execute_start(&failed, s);
  co_await connection_.drive(status,
                             [&](int ready) { return mysql_stmt_execute_cont(&failed, s, ready); });
  if (failed != 0) co_return connection_.lastError(s, where);
  co_return base::Error();
}

Connection::StoredResult Statement::resultMetadata() {
  if (mysql_stmt_field_count(stmt_) == 0) return nullptr;
  return Connection::StoredResult(mysql_stmt_result_metadata(stmt_));
}

base::Error Statement::bindResult(MYSQL_BIND* binds, std::source_location where) {
  if (mysql_stmt_bind_result(stmt_, binds) != 0) return connection_.lastError(stmt_, where);
  return base::Error();
}

asio::awaitable<base::Error> Statement::fetchRow(bool& row, std::source_location where) {
  row = false;
  MYSQL_STMT* s = stmt_;
  // A statement without columns, such as an INSERT, has nothing to fetch. Returning with row false
  // lets fetchAll end at once without an error.
  if (mysql_stmt_field_count(s) == 0) co_return base::Error();
  int fetched = 0;
  int status = mysql_stmt_fetch_start(&fetched, s);
  co_await connection_.drive(status,
                             [&](int ready) { return mysql_stmt_fetch_cont(&fetched, s, ready); });
  if (fetched == MYSQL_NO_DATA) co_return base::Error();
  // A truncated value still counts as a fetched row, as bindResult promises for buffers that are
  // too small.
  if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) co_return connection_.lastError(s, where);
  row = true;
  co_return base::Error();
}

asio::awaitable<base::Error> Statement::close() {
  MYSQL_STMT* s = stmt_;
  if (s == nullptr) co_return base::Error();
  // Read before the close, because the close itself may break the connection, and that failure has
  // to be reported.
  bool wasBroken = connection_.broken();
  my_bool failed = 0;
  int status = mysql_stmt_close_start(&failed, s);
  co_await connection_.drive(status,
                             [&](int ready) { return mysql_stmt_close_cont(&failed, s, ready); });
  // Freed even when closing failed.
  stmt_ = nullptr;
  // The statement handle is gone by now, so the error is taken from the connection.
  if (failed != 0 && !wasBroken) co_return connection_.lastError();
  co_return base::Error();
}

}  // namespace db
