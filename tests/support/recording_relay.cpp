#include "support/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace testsupport {

RecordingRelay::RecordingRelay(uint16_t serverPort) : serverPort_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("relay: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

RecordingRelay::~RecordingRelay() {
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::vector<RecordingRelay::Chunk> RecordingRelay::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(chunks_, {});
}

void RecordingRelay::run() {
  // Pairs of (client, server) sockets.
  std::vector<std::pair<int, int>> pairs;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto [client, server] : pairs) {
      fds.push_back({client, POLLIN, 0});
      fds.push_back({server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    std::vector<std::pair<int, int>> open;
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto [client, server] = pairs[i];
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        if (fds[2 + 2 * i + side].revents == 0) continue;
        int from = side == 0 ? client : server;
        int to = side == 0 ? server : client;
        char buf[65536];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          ended = true;
          break;
        }
        {
          std::lock_guard lock(mutex_);
          chunks_.push_back({side == 0, std::string(buf, static_cast<size_t>(n))});
        }
        for (ssize_t sent = 0; sent < n;) {
          ssize_t m = ::write(to, buf + sent, static_cast<size_t>(n - sent));
          if (m <= 0) {
            ended = true;
            break;
          }
          sent += m;
        }
      }
      if (ended) {
        ::close(client);
        ::close(server);
      } else {
        open.emplace_back(client, server);
      }
    }
    if (fds[1].revents != 0) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(serverPort_);
      if (client >= 0 && server >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        open.emplace_back(client, server);
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
    }
    pairs = std::move(open);
  }
  for (auto [client, server] : pairs) {
    ::close(client);
    ::close(server);
  }
}

int serverTurns(const std::vector<RecordingRelay::Chunk>& chunks) {
  int turns = 0;
  bool serverSpeaking = false;
  for (const RecordingRelay::Chunk& c : chunks) {
    if (!c.fromClient && !serverSpeaking) ++turns;
    serverSpeaking = !c.fromClient;
  }
  return turns;
}

}  // namespace testsupport
