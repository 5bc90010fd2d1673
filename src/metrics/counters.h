// What the service counts while it serves, kept per thread and summed when
// read.
//
// Each thread that counts gets a block of cells of its own the first time
// it counts; only that thread ever writes them, with a plain load and store
// (no locked instruction, no lock, no allocation), so counting costs the
// request path next to nothing and threads never contend. totals() takes
// one mutex, which counting never touches, and sums every live block and
// what threads that have ended left behind. A total read while threads
// count is a moment's view: each cell is exact, but cells read a moment
// apart may differ by the requests in between.
//
// Counting is off until enable() is called (start-up does so when the
// admin listener is configured); while off, every count* call returns at
// once, and callers skip taking the time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "metrics/duration_buckets.h"
#include "metrics/labels.h"

namespace metrics {

namespace detail {
inline std::atomic<bool> enabled{false};
}

inline bool enabled() {
  return detail::enabled.load(std::memory_order_relaxed);
}
void enable();

// A request the router answered: a matched route, the not-found answer or
// the redirect. elapsed: from taking the request to its answer being ready.
void countRequest(RouteId route, Method method, int status, std::chrono::nanoseconds elapsed);
// An answer the HTTP layer gave by itself (a protocol error, OPTIONS *):
// counted, with no duration.
void countAnswer(RouteId route, Method method, int status);

void countConnectionOpened();
void countConnectionClosed(CloseReason reason);
void countStatement(Query query, Outcome outcome, std::chrono::nanoseconds elapsed);
// A take that waited for a connection at the pool's bound, and how long.
void countPoolWait(std::chrono::nanoseconds elapsed);

// A histogram's counts per slot (not cumulative) and the sum of what it saw.
struct DurationTotals {
  std::array<uint64_t, kDurationSlots> slots{};
  uint64_t sumNanos = 0;
  uint64_t count() const;
};

// Every count, summed over all threads.
class Totals {
 public:
  uint64_t requests(RouteId route, Method method, size_t statusSlot) const;
  DurationTotals requestDurations(RouteId route) const;
  uint64_t connectionsOpened() const;
  uint64_t connectionsClosed(CloseReason reason) const;
  uint64_t statements(Query query, Outcome outcome) const;
  DurationTotals statementDurations(Query query) const;
  DurationTotals poolWaits() const;

 private:
  friend Totals totals();
  DurationTotals durations(size_t base) const;
  std::vector<uint64_t> cells_;
};

Totals totals();

}  // namespace metrics
