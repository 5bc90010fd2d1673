/*
 * Starts a service as a child process on a loopback port, from the built binary or from a forked
 * copy of the test, and talks HTTP to it. Each constructor settles the port, then starts the
 * child; ready() must succeed before get() has anything to talk to. The destructor ends the child
 * before its directory and schema go.
 */
#include "http_service.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

HttpService::HttpService(std::vector<std::string> flags, std::string addr, int maxFiles,
                         std::vector<std::string> env, int closedFd)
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
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(dir_ + "/config.yaml") << config;
  std::vector<std::string> argv = {apiBinary(), "-config", dir_ + "/config.yaml"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  std::string prelude;
  // With maxFiles 64 and closedFd 0 the shell runs: ulimit -n 64 && exec 0<&- && exec "$@". The
  // last exec keeps the pid, so signals reach the service itself; the final "sh" fills $0 and
  // leaves argv whole in "$@".
  if (maxFiles > 0) prelude += "ulimit -n " + std::to_string(maxFiles) + " && ";
  if (closedFd >= 0) prelude += "exec " + std::to_string(closedFd) + "<&- && ";
  if (!prelude.empty()) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", prelude + "exec \"$@\"", "sh"});
  }
  env.push_back("TZ=UTC");
  process_ = std::make_unique<BackgroundProcess>(argv, env, dir_);
}

HttpService::HttpService(const std::string& configPath, uint16_t port,
                         std::vector<std::string> flags)
    : port_(port) {
  std::vector<std::string> argv = {apiBinary(), "-config", configPath};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<BackgroundProcess>(argv);
}

HttpService::HttpService(InChild, const std::function<void(const std::string&)>& serve)
    : port_(freePort()) {
  std::string address = "127.0.0.1:" + std::to_string(port_);
  // The fork happens inside this constructor call, so the captured references are still alive in
  // the copy.
  process_ = std::make_unique<BackgroundProcess>([&serve, &address] {
    serve(address);
    return 3;  // serving is not meant to end
  });
}

HttpService::~HttpService() {
  process_.reset();
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

bool HttpService::ready() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_->running()) return false;
    if (waitUntilListening(port_, std::chrono::milliseconds(100))) return true;
  }
  return false;
}

HttpResponse HttpService::get(std::string_view target) {
  HttpClient client(port_);
  return client.roundTrip("GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n");
}
