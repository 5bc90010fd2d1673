// The built service on a loopback port of its own, for the HTTP tests:
// a scratch directory with a configuration file, a schema of the test
// database for start-up to connect to, and the running process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/process.h"

class HttpService {
 public:
  // addr: what server.addr says; "{port}" is replaced by a free port.
  // maxFiles > 0 starts the service with that limit on open descriptors;
  // closedFd >= 0 starts it with that descriptor closed.
  explicit HttpService(std::vector<std::string> flags = {}, std::string addr = "127.0.0.1:{port}",
                       int maxFiles = 0, std::vector<std::string> env = {}, int closedFd = -1)
      : port_(freePort()) {
    char tmpl[] = "/tmp/http_test.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    size_t at = addr.find("{port}");
    if (at != std::string::npos) addr.replace(at, 6, std::to_string(port_));
    std::string config = "server:\n  addr: \"" + addr + "\"\n";
    if (testdb::available()) {
      schema_ = std::make_unique<testdb::Schema>();
      config += "db:\n  host: 127.0.0.1\n  port: \"" + testdb::port() + "\"\n  user: \"" +
                schema_->user() + "\"\n  pass: \"" + schema_->password() + "\"\n  name: \"" +
                schema_->name() + "\"\n";
    }
    std::ofstream(dir_ + "/config.yaml") << config;
    std::vector<std::string> argv = {apiBinary(), "-config", dir_ + "/config.yaml"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    std::string prelude;
    if (maxFiles > 0) prelude += "ulimit -n " + std::to_string(maxFiles) + " && ";
    if (closedFd >= 0) prelude += "exec " + std::to_string(closedFd) + "<&- && ";
    if (!prelude.empty()) {
      argv.insert(argv.begin(), {"/bin/sh", "-c", prelude + "exec \"$@\"", "sh"});
    }
    env.push_back("TZ=UTC");
    process_ = std::make_unique<BackgroundProcess>(argv, env, dir_);
  }
  ~HttpService() {
    process_.reset();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Waits until the service accepts connections; false when it ended first.
  bool ready() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!process_->running()) return false;
      if (waitUntilListening(port_, std::chrono::milliseconds(100))) return true;
    }
    return false;
  }
  uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_; }
  BackgroundProcess& process() { return *process_; }
  testdb::Schema& schema() { return *schema_; }  // only with a test database

 private:
  uint16_t port_;
  std::string dir_;
  std::unique_ptr<testdb::Schema> schema_;
  std::unique_ptr<BackgroundProcess> process_;
};

// Skips the test when the run has no database: start-up needs one.
#define REQUIRE_SERVICE(service)                                        \
  do {                                                                  \
    if (!testdb::available()) GTEST_SKIP() << "no test database";      \
    ASSERT_TRUE((service).ready()) << (service).process().errSoFar();  \
  } while (0)
