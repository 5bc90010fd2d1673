/*
 * Turns the settings into a live Database in three stages: the fields are checked, made into a
 * ConnectTarget, and the handle built from it is tried out through its own pool. openDatabase is
 * the coroutine that runs these stages and carries one error through them, so a failed stage skips
 * the later ones and there is a single place that logs. setupDB is the synchronous way in: it runs
 * that coroutine on a private io_context and detaches the pool's idle connections before that
 * context goes.
 */
#include "db/database.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "base/defaults.h"
#include "base/host_port.h"
#include "db/pipelined_statement.h"
#include "db/query_log.h"

namespace db {

namespace asio = boost::asio;

namespace {

// A NUL byte would silently cut the value short inside the client library.
base::Error checkSettings(const DatabaseSettings& s) {
  const std::pair<const char*, const std::string*> fields[] = {{"host", &s.Host},
                                                               {"port", &s.Port},
                                                               {"user", &s.User},
                                                               {"pass", &s.Pass},
                                                               {"name", &s.Name}};
  for (const auto& [key, value] : fields) {
    if (value->find('\0') != std::string::npos) {
      return base::Error::make(std::string("a NUL byte in db.") + key + " is not supported");
    }
  }
  // The client library would log in as the process's own account.
  if (s.User.empty()) return base::Error::make("an empty database user is not supported");
  // A default-made Error is the success value: ok() is true for it.
  return base::Error();
}

base::Result<ConnectTarget> makeTarget(const DatabaseSettings& s) {
  std::string hostPort = s.Host + ":" + s.Port;
  base::Result<base::HostPort> split = base::splitHostPort(hostPort);
  if (!split.ok()) return base::Error::make("dial tcp: " + split.error.text());
  // The client library would take port 0 for its own default.
  std::optional<uint16_t> port = base::parsePort(split.value.port);
  if (!port || *port == 0)
    return base::Error::make("dial tcp: address " + hostPort + ": invalid port");
  // Stays null with TLS off, which ConnectTarget takes as plain text. A context that cannot be
  // made ends the open here, so bad TLS settings never fall back to an unencrypted connection.
  std::shared_ptr<const TlsContext> tls;
  if (s.Tls.mode != base::TlsMode::Off) {
    base::Result<std::shared_ptr<const TlsContext>> made = TlsContext::make(s.Tls);
    if (!made.ok()) return made.error;
    tls = std::move(made.value);
  }
  // Filled by position: the order must follow ConnectTarget's fields. User, password and schema
  // are all strings, so swapping them would still compile.
  return ConnectTarget{split.value.host, *port,          s.User,          s.Pass,
                       s.Name,           std::move(tls), s.ConnectTimeout};
}

asio::awaitable<base::Error> openSteps(Database& db) {
  std::string version;
  base::Error error = co_await db.pool().withConnection(
      [&version](Connection& c) { return c.queryText("SELECT VERSION()", version); });
  if (!error.ok()) co_return error;
  // Sets a plain bool that pipelinesLookups() reads without a lock, so it has to happen here,
  // while no other task has the handle.
  db.noteServerVersion(version);
  error = co_await db.pool().withConnection([](Connection& c) { return c.ping(); });
  co_return error;
}

}  // namespace

void Database::noteServerVersion(std::string_view version) {
  serverTakesLastStatement_ = takesLastStatementId(version);
}

// Both parameters are taken by value, so the coroutine's frame keeps them across suspensions and
// the default port changes only this copy.
asio::awaitable<base::Result<std::shared_ptr<Database>>> openDatabase(DatabaseSettings settings,
                                                                      PoolLimits limits) {
  // Also when the file set the key to empty text, which the configuration's
  // own default does not cover.
  if (settings.Port.empty()) settings.Port = base::kDefaultDBPort;
  base::Error error = checkSettings(settings);
  std::shared_ptr<Database> db;
  if (error.ok()) {
    base::Result<ConnectTarget> target = makeTarget(settings);
    if (target.ok()) {
      db = std::make_shared<Database>(std::move(target.value), limits, settings.KeepStatements);
      error = co_await openSteps(*db);
      // A handle that failed to open is dropped: its connections say goodbye.
      if (!error.ok()) co_await db->pool().closeIdle();
    } else {
      error = target.error;
    }
  }
  if (!error.ok()) {
    logOpenFailure(error, std::source_location::current());
    co_return error;
  }
  co_return base::Result<std::shared_ptr<Database>>(std::move(db));
}

base::Result<std::shared_ptr<Database>> setupDB(const DatabaseSettings& settings,
                                                PoolLimits limits) {
  asio::io_context io(1);
  // Empty until the completion handler runs, which io.run() waits for; the handler may capture
  // locals by reference because run() returns within their scope.
  std::optional<base::Result<std::shared_ptr<Database>>> out;
  std::exception_ptr failure;
  asio::co_spawn(io, openDatabase(settings, limits),
                 [&](std::exception_ptr e, base::Result<std::shared_ptr<Database>> r) {
                   failure = e;
                   out = std::move(r);
                 });
  io.run();
  // Checked before out: after an exception, out holds only a default-made result that says nothing
  // about the open.
  if (failure) std::rethrow_exception(failure);
  // The idle connection was registered with io, which ends here.
  if (out->ok()) out->value->pool().unbindIdle();
  return std::move(*out);
}

}  // namespace db
