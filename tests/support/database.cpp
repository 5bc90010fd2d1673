/*
 * Sets up and tears down what database tests run against: schemas with accounts of their own,
 * configuration files and whole servers. Schema sends its SQL through a root session that it owns,
 * and its destructor drops what the constructor made. Names carry the process id and a counter, so
 * test processes running side by side do not collide. Failures are recorded with ADD_FAILURE,
 * which does not leave the function, so the code after it still runs. ScratchServer works through
 * a shell script instead and learns its port from the script's output.
 */
#include "support/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace testdb {

namespace {

// Unset and empty variables both come back as "", and available() relies on that.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string uniqueSuffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

std::string randomPassword() {
  static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string p;
  // sizeof counts the terminating NUL, so the index runs from 0 to 61. Letters and digits alone
  // let the password stand between SQL quotes unescaped.
  for (int i = 0; i < 20; ++i) p += chars[rd() % (sizeof chars - 1)];
  return p;
}

}  // namespace

bool available() {
  return !env("TEST_DB_PORT").empty();
}
std::string port() {
  return env("TEST_DB_PORT");
}

RootSession::RootSession() : mysql_(mysql_init(nullptr)) {
  std::string socket = env("TEST_DB_SOCKET");
  unsigned protocol = MYSQL_PROTOCOL_SOCKET;
  mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  // CLIENT_MULTI_STATEMENTS lets exec() take several statements in one string, which Schema
  // depends on.
  if (mysql_real_connect(mysql_, "localhost", "root", nullptr, nullptr, 0, socket.c_str(),
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    ADD_FAILURE() << "root session through " << socket << ": " << mysql_error(mysql_);
  }
}

RootSession::~RootSession() {
  mysql_close(mysql_);
}

void RootSession::exec(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
    return;
  }
  // Every result has to be fetched and freed before the connection accepts another query, even
  // when nobody wants the rows.
  do {
    if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
  } while (mysql_next_result(mysql_) == 0);
}

std::vector<Row> RootSession::query(std::string_view sql) {
  std::vector<Row> rows;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
    return rows;
  }
  MYSQL_RES* r = mysql_store_result(mysql_);
  if (r == nullptr) return rows;
  unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    // The lengths belong to the current row only, and they keep values with embedded NUL bytes
    // whole.
    unsigned long* lengths = mysql_fetch_lengths(r);
    Row out;
    for (unsigned i = 0; i < n; ++i) {
      // SQL NULL becomes an empty optional, distinct from an empty string.
      if (row[i] == nullptr) {
        out.emplace_back();
      } else {
        out.emplace_back(std::string(row[i], lengths[i]));
      }
    }
    rows.push_back(std::move(out));
  }
  mysql_free_result(r);
  return rows;
}

std::string RootSession::literal(std::string_view text) {
  // Escaping can double each byte, plus one for the NUL. For a'b the buffer is 7 bytes, 4 are
  // written (a\'b), and resize drops the rest.
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(mysql_, out.data(), text.data(), text.size());
  out.resize(n);
  return "'" + out + "'";
}

// user_ is built from name_, so name_ must stay declared before it: t_812_0 gives u_812_0. root_
// comes before both and so is ready for the body.
Schema::Schema(std::string_view tableSql)
    : name_("t_" + uniqueSuffix()), user_("u_" + name_.substr(2)), password_(randomPassword()) {
  std::string sql = "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4;";
  // An account is a user and host pair, so TCP and socket logins each get one, with read access
  // only.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string account = "'" + user_ + "'@'" + host + "'";
    sql += "CREATE USER " + account + " IDENTIFIED BY '" + password_ + "';";
    sql += "GRANT SELECT ON `" + name_ + "`.* TO " + account + ";";
  }
  if (!tableSql.empty()) {
    sql += "CREATE TABLE `" + name_ + "`.ps_endpoints " + std::string(tableSql) + ";";
  }
  root_.exec(sql);
}

Schema::~Schema() {
  // IF EXISTS lets the cleanup run even when the setup stopped halfway.
  root_.exec("DROP DATABASE IF EXISTS `" + name_ + "`; DROP USER IF EXISTS '" + user_ +
             "'@'127.0.0.1', '" + user_ + "'@'localhost'");
}

void Schema::exec(std::string_view sql) {
  root_.exec("USE `" + name_ + "`; " + std::string(sql));
}

void Schema::insertIds(const std::vector<std::string>& ids) {
  // VALUES with no rows after it would be a syntax error.
  if (ids.empty()) return;
  std::string sql = "INSERT INTO ps_endpoints (id) VALUES ";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) sql += ',';
    sql += "(" + root_.literal(ids[i]) + ")";
  }
  exec(sql);
}

int Schema::userConnections() {
  auto rows = root_.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" +
                          user_ + "'");
  // -1 means the count could not be read, as opposed to 0 connections.
  return rows.empty() || !rows[0][0] ? -1 : std::stoi(*rows[0][0]);
}

std::thread Schema::killListAtRow15001() {
  // The view takes the name ps_endpoints, so the schema must have been made with an empty
  // tableSql. The long sleep gives killWhen() time to see the statement in the process list.
  exec(
      "CREATE TABLE source (id INT PRIMARY KEY); "
      "INSERT INTO source SELECT seq FROM seq_1_to_20000; "
      "CREATE VIEW ps_endpoints AS "
      "SELECT id, SLEEP(IF(id = 15001, 10, 0)) AS pause FROM source ORDER BY id");
  // The thread uses this object, so the Schema must outlive it.
  return std::thread([this] { EXPECT_TRUE(killWhen("STATE = 'User sleep'", "QUERY")); });
}

bool Schema::killWhen(std::string_view condition, std::string_view what) {
  // A separate session, because root_ may be in use on the calling thread and one connection
  // cannot serve two threads at once.
  RootSession root;
  // 250 looks, 20 ms apart, make up the 5 s.
  for (int i = 0; i < 250; ++i) {
    auto rows = root.query("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" + user_ +
                           "' AND " + std::string(condition));
    if (!rows.empty() && rows[0][0]) {
      root.exec("KILL " + std::string(what) + " " + *rows[0][0]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// Folders made for configuration files, removed when the test program ends.
std::vector<std::string>& madeFolders() {
  static std::vector<std::string> folders;
  return folders;
}

void removeMadeFolders() {
  for (const std::string& f : madeFolders()) {
    // The error_code overload reports failures without throwing, as an exception leaving an atexit
    // handler would end the program.
    std::error_code ec;
    std::filesystem::remove_all(f, ec);
  }
}

std::string makeTempDir(const char* prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return tmpl;
}

std::string makeConfigDir() {
  std::string dir = makeTempDir("endpoints-db-");
  // The list is empty only for the first folder, so the handler is registered once. Calling
  // madeFolders() beforehand matters: exit work runs in reverse order, so the handler runs before
  // the list is destroyed.
  if (madeFolders().empty()) std::atexit(removeMadeFolders);
  madeFolders().push_back(dir);
  return dir;
}

std::string yamlQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Inside double quotes YAML gives these two characters a meaning: a"b is written as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int runScript(const std::string& args, std::string* out = nullptr) {
  std::string cmd = "bash " SOURCE_DIR "/scripts/mariadb.sh " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[256];
  std::string text;
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // This is a wait status, not an exit code: a script that exits with 1 gives 256. Callers only
  // compare it with 0.
  int status = ::pclose(p);
  if (out != nullptr) *out = text;
  return status;
}

}  // namespace

std::string writeServiceConfig(uint16_t listenPort, const std::string& dbHost,
                               const std::string& dbPort, const std::string& user,
                               const std::string& pass, const std::string& name) {
  std::string path = makeConfigDir() + "/config.yaml";
  std::string text = "server:\n  addr: \"127.0.0.1:" + std::to_string(listenPort) +
                     "\"\ndb:\n  host: " + yamlQuoted(dbHost) + "\n  port: " + yamlQuoted(dbPort) +
                     "\n  user: " + yamlQuoted(user) + "\n  pass: " + yamlQuoted(pass) +
                     "\n  name: " + yamlQuoted(name) + "\n";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << path;
    return path;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

std::string writeServiceConfig(uint16_t listenPort, const Schema& schema) {
  return writeServiceConfig(listenPort, "127.0.0.1", port(), schema.user(), schema.password(),
                            schema.name());
}

ScratchServer::ScratchServer() : dir_(makeTempDir("endpoints-scratch-db-")) {
  std::string out;
  // Seeding needs a running server, so it is skipped when the start fails. port_ then stays empty,
  // which is what started() checks.
  if (runScript("start " + dir_, &out) != 0 || runScript("seed " + dir_) != 0) {
    ADD_FAILURE() << "scratch MariaDB did not start in " << dir_ << ": " << out;
    return;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  port_ = out;
}

ScratchServer::~ScratchServer() {
  // The server has to be down before its folder is deleted.
  runScript("stop " + dir_);
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

std::string ScratchServer::password() const {
  FILE* f = std::fopen((dir_ + "/password").c_str(), "r");
  if (f == nullptr) return {};
  char buf[128];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::string p(buf, n);
  while (!p.empty() && p.back() == '\n') p.pop_back();
  return p;
}

bool ScratchServer::stop() {
  return runScript("stop " + dir_) == 0;
}
bool ScratchServer::start() {
  std::string out;
  // Passing the old port keeps configurations written earlier valid after a restart.
  return runScript("start " + dir_ + " " + port_, &out) == 0;
}

}  // namespace testdb
