#include "db/endpoint.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "db/column_text.h"
#include "db/query_log.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kIdColumn = "id";
constexpr std::string_view kIdField = "ID";

bool fillsID(const MYSQL_FIELD& field) {
  std::string_view name(field.name, field.name_length);
  return name == kIdColumn || name == kIdField;
}

Error joinErrors(const Error& first, const Error& then) {
  if (!first) return then;
  if (!then) return first;
  return Error::make(first.text() + "; " + then.text());
}

std::string tableName() {
  return "`" + std::string(Endpoint::TableName()) + "`";
}

asio::awaitable<Error> readAll(Connection& c, const std::string& sql, std::vector<Endpoint>& rows,
                               int64_t& count) {
  MYSQL_FIELD* fields = nullptr;
  std::vector<unsigned> idColumns;
  Error error = co_await c.queryEachRow(sql, [&](MYSQL_RES* r, MYSQL_ROW row) {
    if (fields == nullptr) {
      fields = mysql_fetch_fields(r);
      for (unsigned i = 0; i < mysql_num_fields(r); ++i) {
        if (fillsID(fields[i])) idColumns.push_back(i);
      }
    }
    unsigned long* lengths = mysql_fetch_lengths(r);
    Endpoint& e = rows.emplace_back();
    for (unsigned i : idColumns) {
      if (row[i] == nullptr) continue;
      std::string_view value(row[i], lengths[i]);
      std::optional<std::string> time;
      if (isTimeColumn(fields[i].type)) time = timeTextFromRow(value);
      if (time) {
        e.ID = std::move(*time);
      } else {
        e.ID.assign(value);
      }
    }
    ++count;
  });
  co_return error;
}

// Result buffers for the prepared lookup: only the id columns get room;
// the rest come back truncated, which is not an error.
struct ResultBinds {
  static constexpr size_t kInline = 256;
  std::vector<MYSQL_BIND> binds;
  std::vector<char> inline_;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls, errors;
  std::vector<unsigned> idColumns;

  explicit ResultBinds(MYSQL_RES* meta) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    binds.resize(n);
    std::memset(binds.data(), 0, n * sizeof(MYSQL_BIND));
    inline_.resize(n * kInline);
    times.resize(n);
    lengths.resize(n);
    nulls.resize(n);
    errors.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      b.length = &lengths[i];
      b.is_null = &nulls[i];
      b.error = &errors[i];
      b.buffer_type = MYSQL_TYPE_STRING;
      if (!fillsID(fields[i])) continue;
      idColumns.push_back(i);
      if (isTimeColumn(fields[i].type)) {
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
        b.buffer_length = sizeof(MYSQL_TIME);
      } else {
        b.buffer = &inline_[i * kInline];
        b.buffer_length = kInline;
      }
    }
  }

  // The fetched row's id, longer values fetched whole from the row buffer.
  void fill(MYSQL_STMT* stmt, Endpoint& e) {
    for (unsigned i : idColumns) {
      if (nulls[i]) continue;
      if (binds[i].buffer_type == MYSQL_TYPE_DATETIME) {
        e.ID = timeText(times[i]);
      } else if (lengths[i] <= kInline) {
        e.ID.assign(&inline_[i * kInline], lengths[i]);
      } else {
        std::string whole(lengths[i], '\0');
        MYSQL_BIND b{};
        unsigned long length = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = whole.data();
        b.buffer_length = whole.size();
        b.length = &length;
        mysql_stmt_fetch_column(stmt, &b, i, 0);
        whole.resize(std::min<unsigned long>(length, whole.size()));
        e.ID = std::move(whole);
      }
    }
  }
};

asio::awaitable<Error> readOne(Connection& c, const std::string& sql, std::string_view id,
                               Endpoint& endpoint, int64_t& count) {
  MYSQL_STMT* stmt = mysql_stmt_init(c.handle());
  if (stmt == nullptr) co_return c.lastError();
  Error error;
  int failed = 0;
  int status = mysql_stmt_prepare_start(&failed, stmt, sql.data(), sql.size());
  co_await c.drive(status,
                   [&](int ready) { return mysql_stmt_prepare_cont(&failed, stmt, ready); });
  if (failed != 0) error = c.lastError(stmt);

  MYSQL_BIND param{};
  unsigned long idLength = id.size();
  if (!error) {
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = const_cast<char*>(id.data());
    param.buffer_length = id.size();
    param.length = &idLength;
    if (mysql_stmt_bind_param(stmt, &param) != 0) error = c.lastError(stmt);
  }
  if (!error) {
    status = mysql_stmt_execute_start(&failed, stmt);
    co_await c.drive(status,
                     [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); });
    if (failed != 0) error = c.lastError(stmt);
  }
  if (!error && mysql_stmt_field_count(stmt) > 0) {
    Connection::StoredResult meta(mysql_stmt_result_metadata(stmt));
    std::optional<ResultBinds> binds;
    if (meta) binds.emplace(meta.get());
    if (binds && mysql_stmt_bind_result(stmt, binds->binds.data()) != 0) {
      error = c.lastError(stmt);
    }
    // Every row is read, so the connection goes back clean.
    while (!error) {
      int fetched = 0;
      status = mysql_stmt_fetch_start(&fetched, stmt);
      co_await c.drive(status,
                       [&](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt, ready); });
      if (fetched == MYSQL_NO_DATA) break;
      if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
        error = c.lastError(stmt);
        break;
      }
      if (count == 0 && binds) binds->fill(stmt, endpoint);
      ++count;
    }
  }
  if (!error && count == 0) error = recordNotFound();
  bool wasBroken = c.broken();
  my_bool closeFailed = 0;
  status = mysql_stmt_close_start(&closeFailed, stmt);
  co_await c.drive(status,
                   [&](int ready) { return mysql_stmt_close_cont(&closeFailed, stmt, ready); });
  // The statement is freed even when closing failed; the cause is the
  // connection's, already reported when it broke earlier.
  if (closeFailed != 0 && !wasBroken) error = joinErrors(error, c.lastError());
  co_return error;
}

// Runs one statement on a pooled connection, then hands the connection back.
// elapsed ends when the rows have been read, before the hand-back.
template <typename Statement>
asio::awaitable<Error> onPooledConnection(Database& db, Clock::time_point start,
                                          Clock::duration& elapsed, Statement statement) {
  auto taken = co_await db.pool().take();
  if (!taken.ok()) {
    elapsed = Clock::now() - start;
    co_return taken.error;
  }
  std::unique_ptr<Connection> c = std::move(taken.value);
  Error error = co_await statement(*c);
  elapsed = Clock::now() - start;
  co_await db.pool().giveBack(std::move(c));
  co_return error;
}

}  // namespace

const Error& recordNotFound() {
  static const Error notFound = Error::make("record not found");
  return notFound;
}

asio::awaitable<Error> listEndpointRows(Database& db, std::vector<Endpoint>& rows,
                                        std::source_location where) {
  auto start = Clock::now();
  rows.clear();
  const std::string sql = "SELECT * FROM " + tableName();
  int64_t count = 0;
  auto elapsed = Clock::duration::zero();
  Error error = co_await onPooledConnection(
      db, start, elapsed, [&](Connection& c) { return readAll(c, sql, rows, count); });
  // Rows read before a failure are no result.
  if (error) rows.clear();
  traceStatement(where, elapsed, count, error, sql, std::nullopt);
  co_return error;
}

asio::awaitable<Error> findEndpoint(Database& db, Endpoint& endpoint, std::string_view condition,
                                    std::string_view id, std::source_location where) {
  auto start = Clock::now();
  const std::string table = tableName();
  std::string sql = "SELECT * FROM " + table + " WHERE ";
  sql += condition;
  sql += " ORDER BY " + table + ".`" + std::string(kIdColumn) + "` LIMIT 1";
  int64_t count = 0;
  auto elapsed = Clock::duration::zero();
  Error error = co_await onPooledConnection(
      db, start, elapsed, [&](Connection& c) { return readOne(c, sql, id, endpoint, count); });
  traceStatement(where, elapsed, count, error, sql, id);
  co_return error;
}
