// The service's settings and the one call that reads them.
//
// loadConfig reads the file once, in the syntax its extension names (see
// syntax.h), applies the two defaults (server.addr ":9090", db.port "3306")
// and decodes the result. admin.addr has no default: absent or empty, there
// is no admin listener. db.max_idle and db.max_open are whole numbers;
// absent or empty, the pool keeps 2 idle connections and opens without
// bound. server.drain_seconds and server.drain_wait_seconds are whole
// numbers of seconds up to an hour; absent or empty, a stop does not drain.
// The database's TLS and time settings (db.tls and its files,
// db.connect_timeout, db.statement_timeout, db.pool_wait_timeout,
// db.max_lifetime) are off when absent or empty (the times also at 0); the
// times are seconds with up to nine decimals. The Config it returns is a plain value: no hidden
// state, safe to read from any thread once built.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/defaults.h"
#include "base/error.h"
#include "base/tls_mode.h"

namespace config {

struct Config {
  struct ServerSection {
    std::string Addr;
    // How long a SIGTERM waits for requests in flight; 0: it does not.
    size_t DrainSeconds = 0;
    // How long serving goes on after SIGTERM, /ready answering 503, before
    // the drain; 0: none.
    size_t DrainWaitSeconds = 0;
  } Server;
  struct DBSection {
    std::string Host, Port, User, Pass, Name;
    // The pool's size: absent or empty, the defaults (2 idle, no bound).
    size_t MaxIdle = base::kDefaultMaxIdle;
    size_t MaxOpen = base::kDefaultMaxOpen;  // 0: no bound
    // TLS to the server, and the files it uses; empty: none given.
    base::TlsMode Tls = base::TlsMode::Off;
    std::string TlsCa, TlsCert, TlsKey;
    // Time bounds; zero: none.
    std::chrono::nanoseconds ConnectTimeout{0}, StatementTimeout{0}, PoolWaitTimeout{0};
    // How long a connection is kept, from its opening; zero: for ever.
    std::chrono::nanoseconds MaxLifetime{0};
    // db.prepared_statements "cached": each connection keeps the lookup's
    // prepared statement; absent or empty: prepared and closed per lookup.
    bool KeepStatements = false;
  } DB;
  struct AdminSection {
    std::string Addr;  // the admin listener's host:port; empty: none
  } Admin;
};

// On failure the error's text is what start-up prints after
// "failed to load config: ".
base::Result<Config> loadConfig(const std::string& path);

// Everything loadConfig does after reading the file: parse the content in
// the syntax the extension names, apply the defaults, decode.
base::Result<Config> configFromContent(std::string_view extension, std::string_view content);

}  // namespace config
