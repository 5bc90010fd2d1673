// A TCP relay on loopback that holds every chunk it passes for a set time in
// each direction, so that a database on the same machine answers as one a
// round trip of twice that time away (this kernel has no netem).
//
//   delay_relay LISTEN_PORT TARGET_PORT DELAY_US
//
// Listens on 127.0.0.1:LISTEN_PORT and connects each client to
// 127.0.0.1:TARGET_PORT. Each chunk read is sent on DELAY_US microseconds
// later, in order; an end of stream follows the chunks before it. One
// thread, edge-triggered epoll, waits timed to the nanosecond with
// epoll_pwait2. Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the end of the stream
};

// One direction of one connection: what was read from `from`, waiting for
// its time to be written to `to`.
struct Direction {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  bool ended = false;  // the end of the stream has been read from `from`
  bool shut = false;   // and passed on to `to`
};

struct Pair {
  Direction up, down;  // client to server, server to client
};

Clock::duration delay;
int epfd;
std::unordered_map<int, std::shared_ptr<Pair>> byFd;

void nonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void watch(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLET | EPOLLRDHUP;
  ev.data.fd = fd;
  ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
}

void readInto(Direction& d) {
  char buf[64 * 1024];
  while (!d.ended) {
    ssize_t n = ::recv(d.from, buf, sizeof buf, 0);
    if (n > 0) {
      d.queue.push_back({Clock::now() + delay, std::string(buf, static_cast<size_t>(n))});
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      d.ended = true;
      d.queue.push_back({Clock::now() + delay, {}});
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

// Writes what is due, as far as the socket takes it now.
void writeDue(Direction& d, Clock::time_point now) {
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Chunk& c = d.queue.front();
    if (c.bytes.empty()) {
      ::shutdown(d.to, SHUT_WR);
      d.shut = true;
      d.queue.pop_front();
      continue;
    }
    ssize_t n = ::send(d.to, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN) return;  // EPOLLOUT comes back
      if (errno == EINTR) continue;
      d.queue.clear();
      d.shut = true;
      return;
    }
    c.bytes.erase(0, static_cast<size_t>(n));
    if (c.bytes.empty()) d.queue.pop_front();
  }
}

void closePair(const std::shared_ptr<Pair>& p) {
  for (int fd : {p->up.from, p->up.to}) {
    byFd.erase(fd);
    ::close(fd);
  }
}

void accept(int listener, int targetPort) {
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(targetPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    nonBlocking(client);
    nonBlocking(server);
    auto p = std::make_shared<Pair>();
    p->up.from = client;
    p->up.to = server;
    p->down.from = server;
    p->down.to = client;
    byFd[client] = p;
    byFd[server] = p;
    watch(client);
    watch(server);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: delay_relay LISTEN_PORT TARGET_PORT DELAY_US\n");
    return 2;
  }
  int listenPort = std::atoi(argv[1]);
  int targetPort = std::atoi(argv[2]);
  delay = std::chrono::microseconds(std::atol(argv[3]));
  // Timed waits end on time, not up to the default 50 µs late.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(listenPort));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 1024) != 0) {
    std::perror("delay_relay: listen");
    return 1;
  }
  epfd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(epfd, EPOLL_CTL_ADD, listener, &ev);

  epoll_event events[256];
  for (;;) {
    // Sleep until the next chunk is due, or for ever when none waits.
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [fd, p] : byFd) {
      for (Direction* d : {&p->up, &p->down}) {
        if (!d->queue.empty() && d->queue.front().due < next) next = d->queue.front().due;
      }
    }
    timespec wait{};
    timespec* timeout = nullptr;
    if (next != Clock::time_point::max()) {
      auto left = next > now ? next - now : Clock::duration::zero();
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = ns / 1000000000;
      wait.tv_nsec = ns % 1000000000;
      timeout = &wait;
    }
    int n = ::epoll_pwait2(epfd, events, 256, timeout, nullptr);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        accept(listener, targetPort);
        continue;
      }
      auto it = byFd.find(fd);
      if (it == byFd.end()) continue;
      std::shared_ptr<Pair> p = it->second;
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        readInto(fd == p->up.from ? p->up : p->down);
      }
    }
    now = Clock::now();
    std::deque<std::shared_ptr<Pair>> done;
    for (auto& [fd, p] : byFd) {
      if (fd != p->up.from) continue;  // each pair once
      writeDue(p->up, now);
      writeDue(p->down, now);
      if (p->up.shut && p->down.shut) done.push_back(p);
    }
    for (auto& p : done) closePair(p);
  }
}
