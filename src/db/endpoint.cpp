#include "db/endpoint.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "db/column_text.h"
#include "db/pipelined_statement.h"
#include "db/query_log.h"
#include "db/statement.h"
#include "metrics/counters.h"

namespace db {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kIdColumn = "id";
constexpr std::string_view kIdField = "ID";

bool fillsID(const MYSQL_FIELD& field) {
  std::string_view name(field.name, field.name_length);
  return name == kIdColumn || name == kIdField;
}

base::Error joinErrors(const base::Error& first, const base::Error& then) {
  if (first.ok()) return then;
  if (then.ok()) return first;
  return base::Error::make(first.text() + "; " + then.text());
}

metrics::Outcome outcomeOf(const base::Error& error) {
  if (error.ok()) return metrics::Outcome::Ok;
  return error.is(recordNotFound()) ? metrics::Outcome::NotFound : metrics::Outcome::Error;
}

std::string tableName() {
  return "`" + std::string(Endpoint::TableName()) + "`";
}

struct IdColumn {
  unsigned index;
  bool time;
};

asio::awaitable<base::Error> readIds(Connection& c, const std::string& sql,
                                     const EndpointIdVisitor& onId, int64_t& count) {
  std::vector<IdColumn> idColumns;
  bool described = false;
  std::string converted;
  base::Error error = co_await c.queryEachRow(sql, [&](MYSQL_RES* r, MYSQL_ROW row) {
    if (!described) {
      MYSQL_FIELD* fields = mysql_fetch_fields(r);
      for (unsigned i = 0; i < mysql_num_fields(r); ++i) {
        if (fillsID(fields[i])) idColumns.push_back({i, isTimeColumn(fields[i].type)});
      }
      described = true;
    }
    unsigned long* lengths = mysql_fetch_lengths(r);
    // A record whose id columns are all NULL keeps the empty id; with two id
    // columns the later one wins.
    std::string_view id;
    for (const IdColumn& column : idColumns) {
      if (row[column.index] == nullptr) continue;
      id = std::string_view(row[column.index], lengths[column.index]);
      if (!column.time) continue;
      if (std::optional<std::string> time = timeTextFromRow(id)) {
        converted = std::move(*time);
        id = converted;
      }
    }
    ++count;
    onId(id);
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

// Executes a prepared lookup and reads its rows to the end, so the
// connection goes back clean; the first row fills the record.
asio::awaitable<base::Error> runLookup(Statement& stmt, std::string_view id, Endpoint& endpoint,
                                       int64_t& count) {
  const std::string_view args[] = {id};
  base::Error error = co_await stmt.execute(args);
  std::optional<ResultBinds> binds;
  if (error.ok()) {
    // Its fields belong to the statement: used here, while it is open.
    Connection::StoredResult meta = stmt.resultMetadata();
    if (meta) binds.emplace(meta.get());
    if (binds) error = stmt.bindResult(binds->binds.data());
  }
  if (error.ok()) {
    error = co_await stmt.fetchAll([&] {
      if (count == 0 && binds) binds->fill(stmt.handle(), endpoint);
      ++count;
    });
  }
  if (error.ok() && count == 0) error = recordNotFound();
  co_return error;
}

// Prepare, execute, close: the statement lives for one lookup.
asio::awaitable<base::Error> readOne(Connection& c, const std::string& sql, std::string_view id,
                                     Endpoint& endpoint, int64_t& count) {
  Statement stmt(c);
  base::Error error = co_await stmt.prepare(sql);
  if (error.ok()) error = co_await runLookup(stmt, id, endpoint, count);
  base::Error closed = co_await stmt.close();
  co_return joinErrors(error, closed);
}

// The same three commands in one round trip. An id column whose text only
// the library makes leaves the record unfilled and unfilled true: the
// lookup is then made again the library's way, as every later one is.
asio::awaitable<base::Error> readOnePipelined(Database& db, Connection& c, const std::string& sql,
                                              std::string_view id, Endpoint& endpoint,
                                              int64_t& count, bool& unfilled) {
  const std::string_view args[] = {id};
  base::Error error = co_await runPipelined(
      c, sql, args,
      [&](std::span<const wire::Column> columns,
          std::span<const std::optional<std::string_view>> values) {
        if (count++ > 0) return;
        // With two id columns the later one wins; NULL leaves the id as it is.
        for (size_t i = 0; i < columns.size(); ++i) {
          const wire::Column& column = columns[i];
          std::string_view name = column.name;
          if (name != kIdColumn && name != kIdField) continue;
          if (!values[i]) continue;
          if (isTimeColumn(column.type)) {
            if (std::optional<MYSQL_TIME> t = wire::timeValue(column, *values[i])) {
              endpoint.ID = timeText(*t);
            }
          } else if (std::optional<std::string> text = wire::valueText(column, *values[i])) {
            endpoint.ID = std::move(*text);
          } else {
            unfilled = true;
          }
        }
      });
  if (unfilled) {
    db.noteIdColumnsNeedLibrary();
    co_return error;
  }
  if (error.ok() && count == 0) error = recordNotFound();
  co_return error;
}

// The server no longer has the statement or must prepare it again, or it
// prepared it again itself and its columns changed (the table did).
bool needsPrepareAgain(MYSQL_STMT* stmt) {
  unsigned n = mysql_stmt_errno(stmt);
  return n == ER_UNKNOWN_STMT_HANDLER || n == ER_NEED_REPREPARE || n == CR_NEW_STMT_METADATA;
}

// The statement kept on the connection, prepared on its first lookup and
// executed again by the next ones. A failure drops it (its close goes with
// it); one the server no longer knows is prepared again, once.
asio::awaitable<base::Error> readOneKept(Connection& c, const std::string& sql, std::string_view id,
                                         Endpoint& endpoint, int64_t& count) {
  for (int attempt = 0;; ++attempt) {
    Statement* stmt = c.keptStatement(sql);
    bool fresh = stmt == nullptr;
    if (fresh) {
      auto made = std::make_unique<Statement>(c);
      base::Error error = co_await made->prepare(sql);
      if (!error.ok()) {
        base::Error closed = co_await made->close();
        co_return joinErrors(error, closed);
      }
      stmt = c.keep(std::move(made), sql);
    }
    base::Error error = co_await runLookup(*stmt, id, endpoint, count);
    if (error.ok() || error.is(recordNotFound())) co_return error;
    bool again =
        !fresh && attempt == 0 && count == 0 && !c.broken() && needsPrepareAgain(stmt->handle());
    base::Error closed = co_await c.dropKept();
    if (!again) co_return joinErrors(error, closed);
    count = 0;
  }
}

}  // namespace

const base::Error& recordNotFound() {
  static const base::Error notFound = base::Error::make("record not found");
  return notFound;
}

asio::awaitable<base::Error> listEndpointIds(Database& db, const EndpointIdVisitor& onId,
                                             std::source_location where) {
  auto start = Clock::now();
  const std::string sql = "SELECT * FROM " + tableName();
  int64_t count = 0;
  auto elapsed = Clock::duration::zero();
  base::Error error =
      co_await db.pool().withConnection([&](Connection& c) { return readIds(c, sql, onId, count); },
                                        [&] { elapsed = Clock::now() - start; });
  traceStatement(where, elapsed, count, error, sql, std::nullopt);
  metrics::countStatement(metrics::Query::List, outcomeOf(error), elapsed);
  co_return error;
}

asio::awaitable<base::Error> findEndpoint(Database& db, Endpoint& endpoint,
                                          std::string_view condition, std::string_view id,
                                          std::source_location where) {
  auto start = Clock::now();
  const std::string table = tableName();
  std::string sql = "SELECT * FROM " + table + " WHERE ";
  sql += condition;
  sql += " ORDER BY " + table + ".`" + std::string(kIdColumn) + "` LIMIT 1";
  int64_t count = 0;
  auto elapsed = Clock::duration::zero();
  bool kept = db.keepsStatements();
  const Endpoint original = endpoint;
  base::Error error = co_await db.pool().withConnection(
      [&](Connection& c) -> asio::awaitable<base::Error> {
        if (kept) co_return co_await readOneKept(c, sql, id, endpoint, count);
        if (db.pipelinesLookups()) {
          bool unfilled = false;
          base::Error error = co_await readOnePipelined(db, c, sql, id, endpoint, count, unfilled);
          if (!unfilled) co_return error;
          endpoint = original;
          count = 0;
        }
        co_return co_await readOne(c, sql, id, endpoint, count);
      },
      [&] { elapsed = Clock::now() - start; });
  traceStatement(where, elapsed, count, error, sql, id);
  metrics::countStatement(metrics::Query::Lookup, outcomeOf(error), elapsed);
  co_return error;
}

}  // namespace db
