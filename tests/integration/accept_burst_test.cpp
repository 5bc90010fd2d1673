// A burst of new connections while the I/O threads are busy: the kernel's
// accept queue must not overflow, since an overflowed queue drops handshakes
// the clients believe complete and they see their requests reset.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/http_service.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kAnswerStart = "HTTP/1.1 200 OK\r\n";

int connectNonBlocking(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keep-alive clients that pipeline requests as fast as the service answers,
// so both I/O threads (the accepting one included) always have work queued.
void keepBusy(uint16_t port, const std::atomic<bool>* stop) {
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) fds.push_back(connectNonBlocking(port));
  std::string batch;
  for (int i = 0; i < 20; ++i) batch += kRequest;
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLOUT | POLLIN, 0});
  char buf[65536];
  while (!stop->load()) {
    if (::poll(p.data(), p.size(), 50) <= 0) continue;
    for (pollfd& x : p) {
      if (x.revents & POLLIN) {
        while (::recv(x.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
      }
      if (x.revents & POLLOUT) ::send(x.fd, batch.data(), batch.size(), MSG_NOSIGNAL);
    }
  }
  for (int fd : fds) ::close(fd);
}

TEST(AcceptBurst, EveryConnectionOfABurstIsServed) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized service takes so long per turn of its event loop that a
  // full-speed burst overflows any queue; this runs in plain builds.
  GTEST_SKIP() << "needs an unsanitized build";
#endif
  // More connections than the listening queue holds (net.core.somaxconn,
  // 4096 here), on both sides of the loopback.
  constexpr int kBurst = 6000;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);  // the service inherits it
  if (lim.rlim_cur < 2 * kBurst + 1000) GTEST_SKIP() << "open-file limit too low for the burst";

  testdb::Schema schema;
  uint16_t port = freePort();
  HttpService service(testdb::writeServiceConfig(port, schema), port);
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();

  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i) busy.emplace_back(keepBusy, port, &stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<int> fds;
  for (int i = 0; i < kBurst; ++i) fds.push_back(connectNonBlocking(port));
  std::vector<std::string> got(kBurst);
  std::vector<bool> sent(kBurst, false), done(kBurst, false);
  int answered = 0, reset = 0, failed = 0;
  std::vector<pollfd> p(kBurst);
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (answered + reset + failed < kBurst && Clock::now() < deadline) {
    for (int i = 0; i < kBurst; ++i) {
      p[i] = {done[i] || fds[i] < 0 ? -1 : fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT),
              0};
    }
    if (::poll(p.data(), p.size(), 100) <= 0) continue;
    for (int i = 0; i < kBurst; ++i) {
      if (p[i].revents == 0) continue;
      if (!sent[i]) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || ::send(fds[i], kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0) {
          ++failed;
          done[i] = true;
          continue;
        }
        sent[i] = true;
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got[i].append(buf, static_cast<size_t>(n));
        if (got[i].find("\r\n\r\n") != std::string::npos) {
          done[i] = true;
          if (got[i].rfind(kAnswerStart, 0) == 0)
            ++answered;
          else
            ++failed;
        }
      } else if (n == 0) {
        done[i] = true;
        ++failed;
      } else if (errno != EAGAIN) {
        done[i] = true;
        ++(errno == ECONNRESET ? reset : failed);
      }
    }
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  // Loopback loses nothing, so a retransmission means a handshake or a
  // request was dropped at the full accept queue.
  long retransmitted = 0;
  for (int fd : fds) {
    if (fd < 0) continue;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
      retransmitted += info.tcpi_total_retrans > 0;
    }
    ::close(fd);
  }
  EXPECT_EQ(retransmitted, 0) << "connections that had to retransmit";
  EXPECT_EQ(answered, kBurst) << "reset " << reset << ", failed " << failed << ", unanswered "
                              << kBurst - answered - reset - failed;
  EXPECT_TRUE(service.process().running());
}

}  // namespace
