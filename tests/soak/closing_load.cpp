// Clients that close, half-close or reset at awkward moments, every kind in
// turn from several threads at full speed, while one more thread asks for
// /health on a new connection every 100 ms to show the service answering
// throughout. Plain blocking sockets; loopback only; stops by itself.
//
//   closing_load --port P [--connections N] [--threads T] [--seconds S]
//
// Runs N connections in all (default 100000) or until S seconds (default
// 600) have passed, and prints one "key=value ..." line last:
//   connections  clients run to their end
//   failed       clients that saw a wrong or missing answer
//   per_second   connections a second
//   probes, probes_failed, probe_max_ms  the /health probe
// The first failures are written to standard error. Exits 0 whatever it
// found; the caller judges the figures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/closing_clients.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  uint16_t port = 0;
  long connections = 100000;
  int threads = 4;
  double seconds = 600;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--port") {
      o.port = static_cast<uint16_t>(std::atoi(value));
    } else if (key == "--connections") {
      o.connections = std::atol(value);
    } else if (key == "--threads") {
      o.threads = std::atoi(value);
    } else if (key == "--seconds") {
      o.seconds = std::atof(value);
    } else {
      return false;
    }
  }
  return o.port != 0 && o.threads > 0 && o.connections > 0 && argc % 2 == 1;
}

std::mutex shownMutex;
int shown = 0;

void show(const std::string& what) {
  std::lock_guard<std::mutex> lock(shownMutex);
  if (shown++ < 10) std::fprintf(stderr, "closing_load: %s\n", what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: closing_load --port P [--connections N] [--threads T] [--seconds S]\n");
    return 2;
  }
  const auto& patterns = closing::patterns();
  auto begin = Clock::now();
  auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::atomic<long> next{0}, done{0}, failed{0};
  std::atomic<bool> over{false};

  std::vector<std::thread> clients;
  for (int t = 0; t < o.threads; ++t) {
    clients.emplace_back([&] {
      for (;;) {
        long i = next.fetch_add(1);
        if (i >= o.connections || Clock::now() > deadline) return;
        const closing::Pattern& p = patterns[static_cast<size_t>(i) % patterns.size()];
        std::string wrong = closing::runOnce(p, o.port);
        done.fetch_add(1);
        if (!wrong.empty()) {
          failed.fetch_add(1);
          show(std::string(p.name) + ": " + wrong);
        }
      }
    });
  }

  long probes = 0, probesFailed = 0;
  double probeMaxMs = 0;
  std::thread prober([&] {
    while (!over.load()) {
      auto sent = Clock::now();
      HttpClient client(o.port, "127.0.0.1", std::chrono::seconds(2));
      HttpResponse r = client.roundTrip("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      ++probes;
      if (ms > probeMaxMs) probeMaxMs = ms;
      if (r.status != 200) {
        ++probesFailed;
        show("/health probe: " + (r.raw.empty() ? std::string("no answer") : r.raw.substr(0, 80)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  for (std::thread& t : clients) t.join();
  over.store(true);
  prober.join();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf(
      "connections=%ld failed=%ld per_second=%.0f probes=%ld probes_failed=%ld "
      "probe_max_ms=%.1f\n",
      done.load(), failed.load(), done.load() / seconds, probes, probesFailed, probeMaxMs);
  return 0;
}
