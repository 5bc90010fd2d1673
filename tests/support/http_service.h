// A service on a loopback port of its own for the HTTP tests, with its
// console captured and its process ended by pid when the object goes:
//
//   HttpService s;                          // the built binary over a test schema
//   HttpService s(configPath, port, {"-debug"});  // over a configuration of the test's
//   HttpService s(HttpService::InChild{}, [](const std::string& addr) {
//     Router r; ...; Server s; s.listen(addr, ...); s.run();  // a router built by
//   });                                     // the test, in a forked copy of the test process
//   ASSERT_TRUE(s.ready()) << s.process().errSoFar();
//   HttpResponse r = s.get("/health");
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/process.h"

class HttpService {
 public:
  // The built binary in a scratch directory with a configuration file of its
  // own and, when the run has a test database, a schema for start-up to
  // connect to. addr: what server.addr says; "{port}" is replaced by a free
  // port. maxFiles > 0 starts the service with that limit on open
  // descriptors; closedFd >= 0 starts it with that descriptor closed. env
  // entries are set on top of the test's environment, and TZ=UTC last.
  explicit HttpService(std::vector<std::string> flags = {}, std::string addr = "127.0.0.1:{port}",
                       int maxFiles = 0, std::vector<std::string> env = {}, int closedFd = -1);
  // The built binary with a configuration file the test wrote; it listens
  // on 127.0.0.1:port.
  HttpService(const std::string& configPath, uint16_t port, std::vector<std::string> flags = {});
  // serve("127.0.0.1:port") in a forked copy of the test process; it is
  // expected to serve until it is killed.
  struct InChild {};
  HttpService(InChild, const std::function<void(const std::string& address)>& serve);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Waits until the service accepts connections; false when it ended first.
  bool ready();
  // GET target on a fresh connection.
  HttpResponse get(std::string_view target);

  uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_; }  // empty unless the first form made one
  BackgroundProcess& process() { return *process_; }
  testdb::Schema& schema() { return *schema_; }  // only the first form, with a test database

 private:
  uint16_t port_;
  std::string dir_;
  std::unique_ptr<testdb::Schema> schema_;
  std::unique_ptr<BackgroundProcess> process_;
};

// Skips the test when the run has no database: start-up needs one.
#define REQUIRE_SERVICE(service)                                      \
  do {                                                                \
    if (!testdb::available()) GTEST_SKIP() << "no test database";     \
    ASSERT_TRUE((service).ready()) << (service).process().errSoFar(); \
  } while (0)
