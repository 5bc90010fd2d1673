/*
 * Relays TCP bytes between clients and one server port and logs each chunk as it is passed on. The
 * constructor listens and starts a thread; run() polls the sockets, moves the bytes and appends to
 * chunks_, which take() empties under the same mutex. A byte in the wake_ pipe, written by the
 * destructor, ends the loop. serverTurns() counts the server's answers in such a log.
 */
#include "support/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

namespace testsupport {

RecordingRelay::RecordingRelay(uint16_t serverPort, std::chrono::milliseconds holdServer)
    : serverPort_(serverPort), holdServer_(holdServer) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // Binding to port 0 lets the system choose; getsockname writes the choice into a.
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
  // The join comes before the closes, as run() still polls these descriptors until it sees the
  // byte.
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
  using Clock = std::chrono::steady_clock;
  struct Held {
    Clock::time_point due;
    int client;
    std::string bytes;
  };
  // Pairs of (client, server) sockets, and the server's chunks on hold.
  std::vector<std::pair<int, int>> pairs;
  // The hold is the same for each chunk, so the queue is in order of due and the front is the next
  // to go.
  std::deque<Held> held;
  auto record = [this](bool fromClient, std::string bytes) {
    std::lock_guard lock(mutex_);
    chunks_.push_back({fromClient, std::move(bytes)});
  };
  auto writeAll = [](int to, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t m = ::write(to, bytes.data() + sent, bytes.size() - sent);
      if (m <= 0) return false;
      sent += static_cast<size_t>(m);
    }
    return true;
  };
  for (;;) {
    // Slots 0 and 1 are the pipe and the listener; pair i has its client at 2 + 2 * i and its
    // server right after, so pair 1 uses 4 and 5.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto [client, server] : pairs) {
      fds.push_back({client, POLLIN, 0});
      fds.push_back({server, POLLIN, 0});
    }
    int timeout = -1;
    if (!held.empty()) {
      // Rounded up, as 0.4 ms cut to 0 would make poll return early and spin; the floor of 0
      // matters because a negative timeout waits without end.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents != 0) break;
    // Held chunks whose time has come, in order; a client gone drops its own.
    while (!held.empty() && held.front().due <= Clock::now()) {
      Held h = std::move(held.front());
      held.pop_front();
      bool open = false;
      for (auto [client, server] : pairs) open = open || client == h.client;
      if (open) {
        record(false, h.bytes);
        writeAll(h.client, h.bytes);
      }
    }
    // pairs must not change while its indexes are matched against fds, so survivors are collected
    // apart and moved in at the end of the round.
    std::vector<std::pair<int, int>> stillOpen;
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto [client, server] = pairs[i];
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        if (fds[2 + 2 * i + side].revents == 0) continue;
        int from = side == 0 ? client : server;
        char buf[65536];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          ended = true;
          break;
        }
        std::string bytes(buf, static_cast<size_t>(n));
        if (side == 1 && holdServer_.count() > 0) {
          held.push_back({Clock::now() + holdServer_, client, std::move(bytes)});
          continue;
        }
        record(side == 0, bytes);
        ended = !writeAll(side == 0 ? server : client, bytes);
      }
      if (ended) {
        ::close(client);
        ::close(server);
      } else {
        stillOpen.emplace_back(client, server);
      }
    }
    // A new pair has no slot in fds yet and is first polled in the next round.
    if (fds[1].revents != 0) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(serverPort_);
      if (client >= 0 && server >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        stillOpen.emplace_back(client, server);
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
    }
    pairs = std::move(stillOpen);
  }
  for (auto [client, server] : pairs) {
    ::close(client);
    ::close(server);
  }
}

// A turn starts when a server chunk follows a client chunk or opens the log: client, client,
// server, server, client, server gives 2.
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
