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

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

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

  // Lookups in one round trip (db/pipelined_statement.h) need a server that
  // takes the id of the statement prepared last (its version is read when
  // the handle opens), and id columns whose text is made here as the client
  // library makes it: a FLOAT or DOUBLE one sends every later lookup the
  // library's way.
  void noteServerVersion(std::string_view version);
  void noteIdColumnsNeedLibrary() { idColumnsNeedLibrary_.store(true, std::memory_order_relaxed); }
  bool pipelinesLookups() const {
    return serverTakesLastStatement_ && !idColumnsNeedLibrary_.load(std::memory_order_relaxed);
  }

 private:
  Pool pool_;
  const bool keepStatements_;
  bool serverTakesLastStatement_ = false;  // set before the handle is shared
  std::atomic<bool> idColumnsNeedLibrary_{false};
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
