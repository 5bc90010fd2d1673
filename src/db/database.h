// The database handle: the connection pool on one schema, shared by every
// request for the life of the process and never closed.
//
// setupDB opens it as start-up requires: it checks the settings, reads the
// server version and pings over one pooled connection, which stays idle;
// on failure it writes the query log's error entry and returns the error.
// It never blocks on the network: it runs its own io_context on the calling
// thread until the work is done.
//
// Thread safety: a Database is safe to use from any number of tasks on any
// threads at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <source_location>
#include <string>

#include "base/error.h"
#include "db/pool.h"

namespace db {

struct DatabaseSettings {
  std::string Host, Port, User, Pass, Name;
  std::chrono::nanoseconds ConnectTimeout{0};  // 0: none
  TlsSettings Tls{};                           // off: plain text
  // Keep the lookup's prepared statement on each connection rather than
  // prepare and close it per lookup.
  bool KeepStatements = false;
};

class Database {
 public:
  explicit Database(ConnectTarget target, PoolLimits limits = {}, bool keepStatements = false)
      : pool_(std::move(target), limits), keepStatements_(keepStatements) {}
  Pool& pool() { return pool_; }
  const Pool& pool() const { return pool_; }
  bool keepsStatements() const { return keepStatements_; }

 private:
  Pool pool_;
  const bool keepStatements_;
};

// The open sequence as a coroutine, on the caller's executor.
boost::asio::awaitable<base::Result<std::shared_ptr<Database>>> openDatabase(
    DatabaseSettings settings, PoolLimits limits = {});

base::Result<std::shared_ptr<Database>> setupDB(const DatabaseSettings& settings,
                                                PoolLimits limits = {});

// Accepts the service's Config (its DB section) without this module
// depending on the configuration module.
template <typename ConfigT>
requires requires(const ConfigT& c) {
  c.DB.Host;
}
base::Result<std::shared_ptr<Database>> setupDB(const ConfigT& config) {
  const auto& d = config.DB;
  return setupDB(
      DatabaseSettings{d.Host, d.Port, d.User, d.Pass, d.Name, d.ConnectTimeout,
                       TlsSettings{d.Tls, d.TlsCa, d.TlsCert, d.TlsKey}, d.KeepStatements},
      PoolLimits{d.MaxIdle, d.MaxOpen, d.PoolWaitTimeout, d.MaxLifetime, d.StatementTimeout});
}

}  // namespace db
