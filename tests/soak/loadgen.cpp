// Load generator for the reliability runs: many keep-alive connections on
// one epoll thread, each sending GET requests from a fixed mix in turn and
// checking every answer against what that request must get.
//
//   loadgen --port P [--conns N] [--seconds S] [--requests R] [--pipeline K]
//           [--watch PID] [--ramp N] [--drain S] --get PATH STATUS MATCH [--alt PATH STATUS
//           MATCH]...
//
// MATCH is "=text" (exact body), "^text" (body starts with it) or "~text"
// (body contains it). --alt names a further answer that a path may get (the
// outage answer of a database route); it is counted apart. The run stops
// sending after S seconds or R requests, whichever comes first, then waits
// up to --drain seconds (15) for the answers still due; those that never
// come are lost. --ramp: connections opened per 20 ms. Loopback only.
//
// The last line on standard output is "key=value ..." for the caller:
// sent, ok, alt, wrong, lost, refused, conn_errors, max_ms, p99_ms, and with
// --watch the peak resident memory (KiB) and descriptors of that process.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Holds one --get or --alt triple. An alternative is tied to a request by having the same path.
struct Expectation {
  std::string path;
  int status = 200;
  std::string match;  // with its leading '=', '^' or '~'
};

// Needs a non-empty match, which the option parsing ensures. For "^ab" the view is "ab"; a body of
// "a" is shorter than that, compares unequal and does not match.
bool bodyMatches(const std::string& match, const std::string& body) {
  std::string_view want(match.data() + 1, match.size() - 1);
  switch (match[0]) {
    case '=':
      return body == want;
    case '^':
      return body.compare(0, want.size(), want) == 0;
    case '~':
      return body.find(want) != std::string::npos;
  }
  return false;
}

// A descriptor of -1 marks a connection that is closed or was not opened. HTTP/1.1 answers arrive
// in the order of the requests, so the front of due belongs to the next answer.
struct Conn {
  int fd = -1;
  bool connecting = true;
  std::string in;
  std::string out;
  // Bytes of out before this offset are already sent; the buffer is cleared only once all of it
  // has gone.
  size_t outOff = 0;
  std::deque<std::pair<size_t, Clock::time_point>> due;  // index into the mix, send time
  size_t next = 0;                                       // next request of the mix
  bool wantOut = false;                                  // EPOLLOUT is in the interest set
};

// Every request sent ends up in exactly one of ok, alt, wrong or lost, so these four add up to
// sent when the run is over.
struct Stats {
  long sent = 0, ok = 0, alt = 0, wrong = 0, lost = 0, refused = 0, connErrors = 0;
  std::vector<float> latencyMs;
  std::map<std::string, long> causes;  // connection failures by cause
  long peakRssKb = 0, peakFds = 0;
  int wrongShown = 0;
};

// A line such as "VmRSS:   5120 kB" gives 5120, as atol skips the blanks and stops at the unit. A
// process that has gone yields 0, which cannot lower a recorded peak.
long rssKb(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

long fdCount(int pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return 0;
  long n = 0;
  while (dirent* e = ::readdir(d)) {
    // Leaves out "." and ".."; the other entries are one for each open descriptor.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// One response from the front of in: false when it is not complete yet;
// bad set when what arrived is not a response we can frame.
bool takeResponse(std::string& in, int& status, std::string& body, bool& bad) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  // The prefix is 9 characters and the status code 3 more, hence the minimum of 12.
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 || in.size() < 12) {
    bad = true;
    return false;
  }
  status = std::atoi(in.c_str() + 9);
  size_t length = 0;
  bool haveLength = false;
  // The blank line was found, so a line end exists. With no header fields pos lands at end + 2 and
  // the loop is skipped.
  size_t pos = in.find("\r\n") + 2;
  while (pos < end) {
    // The last field's line end is the start of the blank line, at end itself, so this search
    // succeeds for each field and the step below then leaves the loop.
    size_t eol = in.find("\r\n", pos);
    if (strncasecmp(in.c_str() + pos, "Content-Length:", 15) == 0) {
      length = std::strtoul(in.c_str() + pos + 15, nullptr, 10);
      haveLength = true;
    }
    pos = eol + 2;
  }
  if (!haveLength) {  // every answer of the mix fits the response buffer
    bad = true;
    return false;
  }
  // With the head ending at 80 and a length of 20, 104 bytes are needed. Until they are there
  // nothing is removed, and the next call parses the head again.
  if (in.size() < end + 4 + length) return false;
  body.assign(in, end + 4, length);
  // Bytes beyond this answer belong to the next pipelined one and stay in the buffer.
  in.erase(0, end + 4 + length);
  return true;
}

// Does not return, so the parsing code after a call can rely on valid arguments.
void usage() {
  std::fprintf(
      stderr,
      "usage: loadgen --port P [--conns N] [--seconds S] [--requests R] [--pipeline K]\n"
      "               [--watch PID] [--ramp N] [--drain S] --get PATH STATUS MATCH [--alt ...]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, conns = 100, pipeline = 1, watch = 0, ramp = 500;
  double seconds = 10, drainSeconds = 15;
  long maxRequests = -1;
  std::vector<Expectation> mix, alts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Runs before the values are read, thanks to the comma expressions below. With argc 3 and the
    // option at index 2, 2 + 1 >= 3 means its value is missing.
    auto need = [&](int n) {
      if (i + n >= argc) usage();
    };
    if (a == "--port")
      need(1), port = std::atoi(argv[++i]);
    else if (a == "--conns")
      need(1), conns = std::atoi(argv[++i]);
    else if (a == "--seconds")
      need(1), seconds = std::atof(argv[++i]);
    else if (a == "--drain")
      need(1), drainSeconds = std::atof(argv[++i]);
    else if (a == "--requests")
      need(1), maxRequests = std::atol(argv[++i]);
    else if (a == "--pipeline")
      need(1), pipeline = std::max(1, std::atoi(argv[++i]));
    else if (a == "--watch")
      need(1), watch = std::atoi(argv[++i]);
    else if (a == "--ramp")
      need(1), ramp = std::max(1, std::atoi(argv[++i]));
    else if (a == "--get" || a == "--alt") {
      need(3);
      Expectation e{argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3]};
      i += 3;
      // The test for empty comes first because strchr also finds the terminating null, so an empty
      // match would otherwise be accepted.
      if (e.match.empty() || std::strchr("=^~", e.match[0]) == nullptr) usage();
      (a == "--get" ? mix : alts).push_back(e);
    } else
      usage();
  }
  // An empty mix would also make the modulus in queue zero.
  if (port == 0 || mix.empty()) usage();

  // Runs parallel to mix: the index stored in due selects both the text to send and the expected
  // answer.
  std::vector<std::string> requests;
  for (const Expectation& e : mix) {
    requests.push_back("GET " + e.path +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: loadgen\r\n\r\n");
  }

  Stats st;
  // Reserves room for 1048576 samples, so the vector does not have to move its contents during the
  // timed loop until that many have arrived.
  st.latencyMs.reserve(1 << 20);
  int ep = ::epoll_create1(0);
  // The size stays fixed, so the index kept in the epoll data and the references to elements
  // remain valid.
  std::vector<Conn> cs(conns);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const Clock::time_point start = Clock::now();
  const auto stopAt =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Asked before each request is queued, so a request limit is met exactly even in the middle of a
  // pipeline.
  auto sending = [&] {
    return Clock::now() < stopAt && (maxRequests < 0 || st.sent < maxRequests);
  };

  // Repeated calls do nothing, as the descriptor is already -1. The open counter is left alone, so
  // callers inside the event loop must lower it themselves. Closing the descriptor also takes it
  // out of the epoll set.
  auto closeConn = [&](int i, bool countLost) {
    Conn& c = cs[i];
    if (c.fd < 0) return;
    if (countLost) st.lost += static_cast<long>(c.due.size());
    c.due.clear();
    ::close(c.fd);
    c.fd = -1;
  };

  // Only appends to the buffer; flush does the sending. The clock starts here, so time spent
  // waiting for a full socket counts towards latency. With a mix of 2, connection 3 starts at
  // request 1 and goes on with 0.
  auto queue = [&](int i) {
    Conn& c = cs[i];
    for (int k = 0; k < pipeline && sending(); ++k) {
      size_t r = c.next++ % requests.size();
      c.out += requests[r];
      c.due.emplace_back(r, Clock::now());
      ++st.sent;
    }
  };

  // False means the connection failed. True means that everything was sent or that the socket is
  // full, which the caller tells apart by comparing outOff with the buffer size. MSG_NOSIGNAL
  // turns a write to a closed peer into an error instead of a fatal signal.
  auto flush = [&](int i) -> bool {
    Conn& c = cs[i];
    while (c.outOff < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.outOff, c.out.size() - c.outOff, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN) return true;
        return false;
      }
      c.outOff += static_cast<size_t>(n);
    }
    c.out.clear();
    c.outOff = 0;
    return true;
  };

  auto sample = [&] {
    if (watch == 0) return;
    st.peakRssKb = std::max(st.peakRssKb, rssKb(watch));
    st.peakFds = std::max(st.peakFds, fdCount(watch));
  };

  // The first counts attempts, and a failed one is not repeated; the second counts connections now
  // held, and the drain ends early when it reaches zero.
  int opened = 0, open = 0;
  auto openSome = [&] {
    int batch = 0;
    while (opened < conns && batch < ramp && sending()) {
      int i = opened++;
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        ++st.connErrors;
        ++st.causes[std::string("socket:") + strerrorname_np(errno)];
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // A non-blocking connect normally reports EINPROGRESS; its outcome is read later in the
      // event loop.
      if (rc != 0 && errno != EINPROGRESS) {
        if (errno == ECONNREFUSED)
          ++st.refused;
        else
          ++st.connErrors;
        ::close(fd);
        continue;
      }
      cs[i].fd = fd;
      cs[i].next = static_cast<size_t>(i);  // neighbours start at different requests of the mix
      epoll_event ev{};
      // Writability is watched from the start because it signals that the connect has finished.
      ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
      ev.data.u32 = static_cast<uint32_t>(i);
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      ++open;
      ++batch;
    }
  };

  std::vector<epoll_event> events(4096);
  // Set one second back so that the first pass samples and opens connections at once.
  auto lastSample = Clock::now() - std::chrono::seconds(1);
  auto lastRamp = lastSample;
  char buf[65536];
  bool draining = false;
  Clock::time_point drainUntil{};
  for (;;) {
    auto now = Clock::now();
    if (now - lastSample >= std::chrono::milliseconds(250)) {
      sample();
      lastSample = now;
    }
    if (opened < conns && now - lastRamp >= std::chrono::milliseconds(20)) {
      openSome();
      lastRamp = now;
    }
    // Entered once. Connections with nothing due are closed here, including those still
    // connecting, because no answer would arrive later to trigger their closing.
    if (!draining && !sending()) {
      draining = true;
      drainUntil = now + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(drainSeconds));
      for (int i = 0; i < conns; ++i) {  // idle connections are done
        if (cs[i].fd >= 0 && cs[i].due.empty()) {
          closeConn(i, false);
          --open;
        }
      }
    }
    if (draining && (open == 0 || now >= drainUntil)) break;
    // The 20 ms limit keeps the ramp, the sampling and the deadlines moving when no socket has
    // anything to report.
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 20);
    for (int k = 0; k < n; ++k) {
      int i = static_cast<int>(events[k].data.u32);
      Conn& c = cs[i];
      if (c.fd < 0) continue;
      uint32_t ev = events[k].events;
      if (c.connecting && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        // Readiness does not say whether the connect succeeded; SO_ERROR does, with 0 for success.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          if (err == ECONNREFUSED)
            ++st.refused;
          else
            ++st.connErrors;
          closeConn(i, false);
          --open;
          continue;
        }
        c.connecting = false;
        epoll_event mod{};
        // Drops EPOLLOUT, since an idle socket is nearly always writable and would wake the loop
        // constantly.
        mod.events = EPOLLIN | EPOLLRDHUP;
        mod.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &mod);
        queue(i);
        // A limit may have been reached while connecting, in which case nothing was queued and the
        // connection has no further use.
        if (c.due.empty()) {
          closeConn(i, false);
          --open;
          continue;
        }
      }
      bool dead = false;
      std::string cause = "send";
      if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // Reads until the socket is empty before parsing. After an end of stream the answers
        // already received are still checked, because dead is acted on only further down.
        for (;;) {
          ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
          if (r > 0) {
            c.in.append(buf, static_cast<size_t>(r));
            continue;
          }
          if (r < 0 && errno == EAGAIN) break;
          dead = true;  // closed or reset by the server
          cause = r == 0 ? "recv:EOF" : std::string("recv:") + strerrorname_np(errno);
          break;
        }
        int status = 0;
        std::string body;
        bool bad = false;
        // Takes as many complete answers as have arrived, and stops when nothing is due, the next
        // one is incomplete or it cannot be framed.
        while (!c.due.empty() && takeResponse(c.in, status, body, bad)) {
          auto [r, sentAt] = c.due.front();
          c.due.pop_front();
          st.latencyMs.push_back(
              std::chrono::duration<float, std::milli>(Clock::now() - sentAt).count());
          const Expectation& e = mix[r];
          if (status == e.status && bodyMatches(e.match, body)) {
            ++st.ok;
            continue;
          }
          bool isAlt = false;
          for (const Expectation& a : alts) {
            // The path must match too, so an answer allowed for one route does not excuse another.
            if (a.path == e.path && a.status == status && bodyMatches(a.match, body)) isAlt = true;
          }
          if (isAlt) {
            ++st.alt;
            continue;
          }
          ++st.wrong;
          if (st.wrongShown++ < 5) {
            std::fprintf(stderr, "loadgen: %s answered %d %s\n", e.path.c_str(), status,
                         body.substr(0, 200).c_str());
          }
        }
        // Where the following answer would begin is unknown now, so the connection is given up.
        // This request counts as wrong and is removed from due, which keeps closeConn from
        // counting it as lost as well.
        if (bad) {
          ++st.wrong;
          if (st.wrongShown++ < 5) {
            std::fprintf(stderr, "loadgen: unframed answer: %s\n", c.in.substr(0, 200).c_str());
          }
          c.due.pop_front();
          dead = true;
        }
      }
      // The next batch waits until the whole pipeline has been answered. Once sending is over
      // nothing is queued, and the connection is closed.
      if (!dead && c.due.empty()) {
        if (sending()) {
          queue(i);
        }
        if (c.due.empty()) {
          closeConn(i, false);
          --open;
          continue;
        }
      }
      if (!dead && !flush(i)) dead = true;
      // Changes the interest set only when the need for EPOLLOUT changes: on when flush left bytes
      // behind, off when they have gone.
      if (!dead && (c.outOff < c.out.size()) != c.wantOut) {
        c.wantOut = !c.wantOut;
        epoll_event mod{};
        mod.events = EPOLLIN | EPOLLRDHUP | (c.wantOut ? EPOLLOUT : 0u);
        mod.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &mod);
      }
      if (dead) {
        // A close by the server counts as an error only while answers are due; those are then
        // added to lost.
        if (!c.due.empty()) {
          ++st.connErrors;
          ++st.causes[cause];
        }
        closeConn(i, true);
        --open;
      }
    }
  }
  // Whatever is still due after the drain time is counted as lost here.
  for (int i = 0; i < conns; ++i) closeConn(i, true);
  sample();

  std::vector<float>& l = st.latencyMs;
  float maxMs = 0, p99 = 0;
  if (!l.empty()) {
    // For 200 samples k is 198, the 199th smallest; for one sample it is 0, so the index stays in
    // range. nth_element reorders the samples, which is harmless as only the maximum is taken
    // afterwards.
    size_t k = l.size() * 99 / 100;
    std::nth_element(l.begin(), l.begin() + static_cast<long>(k), l.end());
    p99 = l[k];
    maxMs = *std::max_element(l.begin(), l.end());
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& [cause, n] : st.causes)
    std::fprintf(stderr, "loadgen: %ld connections: %s\n", n, cause.c_str());
  // The rate covers the answers received, divided by the whole running time with the drain
  // included.
  std::printf(
      "sent=%ld ok=%ld alt=%ld wrong=%ld lost=%ld refused=%ld conn_errors=%ld connections=%d "
      "max_ms=%.1f p99_ms=%.1f seconds=%.1f rps=%.0f peak_rss_kb=%ld peak_fds=%ld\n",
      st.sent, st.ok, st.alt, st.wrong, st.lost, st.refused, st.connErrors, opened, maxMs, p99,
      elapsed, static_cast<double>(st.ok + st.alt + st.wrong) / elapsed, st.peakRssKb, st.peakFds);
  return 0;
}
