#include "db/database.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "base/defaults.h"
#include "base/host_port.h"
#include "db/query_log.h"

namespace asio = boost::asio;

namespace {

// A NUL byte would silently cut the value short inside the client library.
Error checkSettings(const DatabaseSettings& s) {
  const std::pair<const char*, const std::string*> fields[] = {{"host", &s.Host},
                                                               {"port", &s.Port},
                                                               {"user", &s.User},
                                                               {"pass", &s.Pass},
                                                               {"name", &s.Name}};
  for (const auto& [key, value] : fields) {
    if (value->find('\0') != std::string::npos) {
      return Error::make(std::string("a NUL byte in db.") + key + " is not supported");
    }
  }
  // The client library would log in as the process's own account.
  if (s.User.empty()) return Error::make("an empty database user is not supported");
  return Error();
}

Result<ConnectTarget> makeTarget(const DatabaseSettings& s) {
  std::string hostPort = s.Host + ":" + s.Port;
  Result<HostPort> split = splitHostPort(hostPort);
  if (!split.ok()) return Error::make("dial tcp: " + split.error.text());
  // The client library would take port 0 for its own default.
  std::optional<uint16_t> port = parsePort(split.value.port);
  if (!port || *port == 0) return Error::make("dial tcp: address " + hostPort + ": invalid port");
  return ConnectTarget{split.value.host, *port, s.User, s.Pass, s.Name};
}

asio::awaitable<Error> readVersion(Connection& c, std::string& version) {
  Connection::StoredResult result;
  Error error = co_await c.query("SELECT VERSION()", result);
  if (error) co_return error;
  if (result == nullptr || mysql_num_fields(result.get()) != 1) {
    co_return Error::make("unexpected answer to SELECT VERSION()");
  }
  MYSQL_ROW row = mysql_fetch_row(result.get());
  if (row == nullptr || row[0] == nullptr)
    co_return Error::make("unexpected answer to SELECT VERSION()");
  version.assign(row[0], mysql_fetch_lengths(result.get())[0]);
  co_return Error();
}

asio::awaitable<Error> ping(Connection& c) {
  MYSQL* m = c.handle();
  int failed = 0;
  int status = mysql_ping_start(&failed, m);
  co_await c.drive(status, [&](int ready) { return mysql_ping_cont(&failed, m, ready); });
  if (failed != 0) co_return c.lastError();
  co_return Error();
}

// Takes a connection, runs step on it, gives it back.
template <typename Step>
asio::awaitable<Error> onPooledConnection(Pool& pool, Step step) {
  auto taken = co_await pool.take();
  if (!taken.ok()) co_return taken.error;
  std::unique_ptr<Connection> c = std::move(taken.value);
  Error error = co_await step(*c);
  co_await pool.giveBack(std::move(c));
  co_return error;
}

asio::awaitable<Error> openSteps(Database& db) {
  std::string version;
  Error error = co_await onPooledConnection(
      db.pool(), [&version](Connection& c) { return readVersion(c, version); });
  if (error) co_return error;
  error = co_await onPooledConnection(db.pool(), [](Connection& c) { return ping(c); });
  co_return error;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Database>>> openDatabase(DatabaseSettings settings) {
  // Also when the file set the key to empty text, which the configuration's
  // own default does not cover.
  if (settings.Port.empty()) settings.Port = kDefaultDBPort;
  Error error = checkSettings(settings);
  std::shared_ptr<Database> db;
  if (!error) {
    Result<ConnectTarget> target = makeTarget(settings);
    if (target.ok()) {
      db = std::make_shared<Database>(std::move(target.value));
      error = co_await openSteps(*db);
      // A handle that failed to open is dropped: its connections say goodbye.
      if (error) co_await db->pool().closeIdle();
    } else {
      error = target.error;
    }
  }
  if (error) {
    logOpenFailure(error, std::source_location::current());
    co_return error;
  }
  co_return Result<std::shared_ptr<Database>>(std::move(db));
}

Result<std::shared_ptr<Database>> setupDB(const DatabaseSettings& settings) {
  asio::io_context io(1);
  std::optional<Result<std::shared_ptr<Database>>> out;
  std::exception_ptr failure;
  asio::co_spawn(io, openDatabase(settings),
                 [&](std::exception_ptr e, Result<std::shared_ptr<Database>> r) {
                   failure = e;
                   out = std::move(r);
                 });
  io.run();
  if (failure) std::rethrow_exception(failure);
  // The idle connection was registered with io, which ends here.
  if (out->ok()) out->value->pool().unbindIdle();
  return std::move(*out);
}
