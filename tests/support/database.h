// The throwaway MariaDB of the test run (scripts/test.sh exports
// TEST_DB_PORT, TEST_DB_SOCKET and TEST_DB_DIR): root sessions through the
// socket, and schemas with a user of their own for one test each, so tests
// running side by side never see each other's tables or connections.
//
// Test code only: it uses the client library's blocking calls.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testdb {

// False when the run has no database; tests then GTEST_SKIP().
bool available();
std::string port();

using Row = std::vector<std::optional<std::string>>;

// A root session through the server's socket. Fails the test on errors.
class RootSession {
 public:
  RootSession();
  ~RootSession();
  RootSession(const RootSession&) = delete;
  RootSession& operator=(const RootSession&) = delete;

  void exec(std::string_view sql);  // may hold several statements
  std::vector<Row> query(std::string_view sql);
  // The text as a quoted SQL string literal.
  std::string literal(std::string_view text);

 private:
  MYSQL* mysql_;
};

// A schema and a user allowed to read it, both dropped at the end. The
// table ps_endpoints is created from tableSql (columns and options after
// the table name), or not at all when tableSql is empty.
class Schema {
 public:
  static constexpr std::string_view kDefaultTable =
      "(id VARCHAR(255) NOT NULL PRIMARY KEY) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";

  explicit Schema(std::string_view tableSql = kDefaultTable);
  ~Schema();

  const std::string& name() const { return name_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // Runs sql as root with this schema selected.
  void exec(std::string_view sql);
  void insertIds(const std::vector<std::string>& ids);
  // Connections the server holds open for this schema's user.
  int userConnections();
  // Makes ps_endpoints a view of 20,000 rows (ids 1 to 20000, from the table
  // "source") whose row 15001 sleeps for 10 s, and kills the first list that
  // reaches it from another thread. Join the returned thread after the list.
  std::thread killListAtRow15001();
  // From another thread: waits (up to 5 s) for a statement of this schema's
  // user matching the PROCESSLIST condition, then runs "KILL <what> <its
  // id>" in a session of its own. False when no such statement came.
  bool killWhen(std::string_view condition, std::string_view what);
  RootSession& root() { return root_; }

 private:
  RootSession root_;
  std::string name_, user_, password_;
};

// A YAML configuration for the service: listening on 127.0.0.1:listenPort,
// reading the schema as its user. Written to a new file in a fresh folder
// under /tmp; returns the file's path.
std::string writeServiceConfig(uint16_t listenPort, const std::string& dbHost,
                               const std::string& dbPort, const std::string& user,
                               const std::string& pass, const std::string& name);
std::string writeServiceConfig(uint16_t listenPort, const Schema& schema);

// A MariaDB of the test's own (scripts/mariadb.sh in a fresh folder), for
// tests that stop and restart the server. Seeded with schema "endpoints",
// user "endpoints" and three rows. Stopped, by its pid, when destroyed.
class ScratchServer {
 public:
  ScratchServer();
  ~ScratchServer();
  bool started() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  std::string password() const;
  bool stop();
  bool start();  // again, on the same port

 private:
  std::string dir_, port_;
};

}  // namespace testdb
