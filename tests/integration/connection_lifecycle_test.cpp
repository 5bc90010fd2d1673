// Clients that close, half-close or reset at any moment leave the service
// holding nothing: after each kind, from several threads at once, its open
// descriptors come back to where they started and none of its sockets is
// left in CLOSE-WAIT. Each kind runs once against a service that reads as
// the bytes come, and once against one held still (SIGSTOP) while the
// client's last bytes and its close queue up together, so that both arrive
// in one read's reach.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/closing_clients.h"
#include "support/database.h"
#include "support/http_service.h"
#include "support/process_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 4;

// Sockets whose local port is port in CLOSE-WAIT: the client has closed and
// the service has not.
int closeWaits(pid_t pid, uint16_t port) {
  int n = 0;
  for (const TcpSocket& s : tcpSockets(pid)) n += s.localPort == port && s.state == "08";
  return n;
}

// Waits (up to 5 s) for the service to hold no more descriptors than
// before and no socket in CLOSE-WAIT; "" then, else what it still holds.
std::string settled(pid_t pid, uint16_t port, int descriptorsBefore) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    int extra = openDescriptors(pid) - descriptorsBefore;
    int waiting = closeWaits(pid, port);
    if (extra <= 0 && waiting == 0) return {};
    if (Clock::now() > deadline) {
      return std::to_string(extra) + " descriptor(s) more than before and " +
             std::to_string(waiting) + " socket(s) in CLOSE-WAIT after 5 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs body(thread) on kThreads threads and joins them; each returns its
// failures, which are gathered in the order of the threads.
template <typename Body>
std::vector<std::string> onThreads(Body body) {
  std::vector<std::vector<std::string>> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&found, &body, t] { found[t] = body(t); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> all;
  for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

std::string firstOf(const std::vector<std::string>& failures) {
  return failures.empty() ? "" : failures.front();
}

// Runs clients on kThreads threads, each picking its next pattern with
// pick(thread, i) for i below perThread. A client the service fails costs
// the client's time-out, so all threads stop after kEnoughFailures.
constexpr int kEnoughFailures = 8;
template <typename Pick>
std::vector<std::string> runClients(uint16_t port, int perThread, Pick pick) {
  std::atomic<int> failed{0};
  return onThreads([&](int t) {
    std::vector<std::string> wrong;
    for (int i = 0; i < perThread && failed.load() < kEnoughFailures; ++i) {
      const closing::Pattern& p = pick(t, i);
      std::string w = closing::runOnce(p, port);
      if (w.empty()) continue;
      wrong.push_back(std::string(p.name) + ": " + w);
      failed.fetch_add(1);
    }
    return wrong;
  });
}

// Keeps the service stopped while alive; continues it when dropped, also
// when an assertion ends the test early.
class Held {
 public:
  explicit Held(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Held() { ::kill(pid_, SIGCONT); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  pid_t pid_;
};

}  // namespace

namespace closing {
// Names the pattern in gtest's messages instead of dumping its bytes.
void PrintTo(const Pattern& pattern, std::ostream* out) {
  *out << pattern.name;
}
}  // namespace closing

namespace {

std::string testName(const testing::TestParamInfo<closing::Pattern>& info) {
  return std::string(info.param.name);
}

// A service of its own for each test, so that what one kind of client
// leaves behind is never counted against another.
class ConnectionLifecycle : public testing::TestWithParam<closing::Pattern> {
 protected:
  void SetUp() override {
    if (!testdb::available()) GTEST_SKIP() << "no test database";
    service_ = std::make_unique<HttpService>();
    ASSERT_TRUE(service_->ready()) << service_->process().errSoFar();
    ASSERT_EQ(service_->get("/health").status, 200);
    pid_ = service_->process().pid();
    port_ = service_->port();
    before_ = openDescriptors(pid_);
    ASSERT_GT(before_, 0);
  }

  std::unique_ptr<HttpService> service_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int before_ = 0;
};

TEST_P(ConnectionLifecycle, ServiceReadingAsTheBytesCome) {
  const closing::Pattern& pattern = GetParam();
  std::vector<std::string> failures =
      runClients(port_, 100, [&](int, int) -> const closing::Pattern& { return pattern; });
  EXPECT_TRUE(failures.empty()) << failures.size() << " clients saw: " << firstOf(failures);
  EXPECT_EQ(settled(pid_, port_, before_), "");
  EXPECT_EQ(service_->get("/health").status, 200);
}

TEST_P(ConnectionLifecycle, ServiceHeldWhileTheClientsEnd) {
  const closing::Pattern& pattern = GetParam();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<std::unique_ptr<HttpClient>>> clients(kThreads);
    std::vector<std::string> failures = onThreads([&](int t) {
      std::vector<std::string> wrong;
      for (int i = 0; i < 16; ++i) {
        std::unique_ptr<HttpClient> c = closing::connect(port_);
        std::string w = c ? pattern.start(*c) : "could not connect";
        if (w.empty()) {
          clients[t].push_back(std::move(c));
        } else {
          wrong.push_back(w);
        }
      }
      return wrong;
    });
    ASSERT_TRUE(failures.empty()) << "before the hold: " << firstOf(failures);
    {
      Held held(pid_);
      onThreads([&](int t) {
        for (auto& c : clients[t]) pattern.finish(*c);
        return std::vector<std::string>();
      });
      // Let loopback deliver everything before the service runs again.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::atomic<int> failed{0};
    failures = onThreads([&](int t) {
      std::vector<std::string> wrong;
      for (auto& c : clients[t]) {
        if (failed.load() >= kEnoughFailures) break;  // the rest close unread
        std::string w = pattern.conclude(*c);
        if (w.empty()) continue;
        wrong.push_back(w);
        failed.fetch_add(1);
      }
      clients[t].clear();
      return wrong;
    });
    EXPECT_TRUE(failures.empty()) << "round " << round << ": " << failures.size()
                                  << " clients saw: " << firstOf(failures);
    EXPECT_EQ(settled(pid_, port_, before_), "") << "round " << round;
  }
  EXPECT_EQ(service_->get("/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Clients, ConnectionLifecycle, testing::ValuesIn(closing::patterns()),
                         testName);

// Every kind in turn, many times, against a service allowed few open
// files: a descriptor kept for any of them soon leaves it unable to accept,
// and /health then goes unanswered.
TEST(ConnectionLifecycleUnderAFileLimit, ThousandsOfClosingClientsLeaveTheServiceAnswering) {
  constexpr int kMaxFiles = 128;
  HttpService service({}, "127.0.0.1:{port}", kMaxFiles);
  REQUIRE_SERVICE(service);
  pid_t pid = service.process().pid();
  ASSERT_EQ(service.get("/health").status, 200);
  int before = openDescriptors(pid);
  const auto& patterns = closing::patterns();
  std::vector<std::string> failures =
      runClients(service.port(), 2500, [&](int t, int i) -> const closing::Pattern& {
        return patterns[static_cast<size_t>(i + t) % patterns.size()];
      });
  EXPECT_TRUE(failures.empty()) << failures.size() << " clients saw: " << firstOf(failures);
  EXPECT_EQ(settled(pid, service.port(), before), "");
  HttpResponse health = service.get("/health");
  EXPECT_EQ(health.status, 200) << health.raw;
}

}  // namespace
