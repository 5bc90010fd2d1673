#include "metrics/counters.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace metrics {

namespace {

// One count, written by its owning thread alone and read by any. The owner
// adds with a relaxed load and store: on x86-64 an ordinary add to memory,
// never a locked one; the atomics only make the readers' loads well-defined.
class Cell {
 public:
  void add(uint64_t n) {
    v_.store(v_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t get() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

// Where each count lives in a block: one flat array, so summing is one
// loop. A duration histogram is kDurationSlots counts and then its sum.
constexpr size_t kHistogramCells = kDurationSlots + 1;
constexpr size_t kRequests = 0;
constexpr size_t kRequestDurations = kRequests + kRoutes * kMethods * kStatusSlots;
constexpr size_t kOpened = kRequestDurations + kRoutes * kHistogramCells;
constexpr size_t kClosed = kOpened + 1;
constexpr size_t kStatements = kClosed + kCloseReasons;
constexpr size_t kStatementDurations = kStatements + kQueries * kOutcomes;
constexpr size_t kPoolWaits = kStatementDurations + kQueries * kHistogramCells;
constexpr size_t kCells = kPoolWaits + kHistogramCells;

constexpr size_t requestCell(RouteId route, Method method, size_t statusSlot) {
  return kRequests +
         (static_cast<size_t>(route) * kMethods + static_cast<size_t>(method)) * kStatusSlots +
         statusSlot;
}
constexpr size_t statementCell(Query query, Outcome outcome) {
  return kStatements + static_cast<size_t>(query) * kOutcomes + static_cast<size_t>(outcome);
}

// Cache-line aligned, so no two threads' cells ever share a line.
struct alignas(64) Block {
  std::array<Cell, kCells> cells;
};

struct Registry {
  std::mutex mu;
  std::vector<Block*> live;                                     // guarded by mu
  std::vector<uint64_t> ended = std::vector<uint64_t>(kCells);  // guarded by mu
};

Registry& registry() {
  // Never destroyed: a thread may end (and hand in its counts) after the
  // static objects of the main thread are gone.
  static Registry* r = new Registry;
  return *r;
}

// Counts that come after a thread has handed in its block (from other
// thread-local destructors) land here and are never read.
Block& discarded() {
  static Block* b = new Block;
  return *b;
}

thread_local Block* tlsBlock = nullptr;

// Hands the thread's counts in when it ends.
struct Retire {
  Block* block;
  ~Retire() {
    Registry& r = registry();
    {
      std::lock_guard<std::mutex> lock(r.mu);
      for (size_t i = 0; i < kCells; ++i) r.ended[i] += block->cells[i].get();
      r.live.erase(std::find(r.live.begin(), r.live.end(), block));
    }
    tlsBlock = &discarded();
    delete block;
  }
};

[[gnu::noinline]] Block& attach() {
  auto* block = new Block;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.live.push_back(block);
  }
  thread_local Retire retire{block};
  tlsBlock = block;
  return *block;
}

inline Block& local() {
  Block* b = tlsBlock;
  if (b == nullptr) [[unlikely]]
    return attach();
  return *b;
}

void observe(Block& b, size_t base, std::chrono::nanoseconds elapsed) {
  b.cells[base + durationSlot(elapsed)].add(1);
  b.cells[base + kDurationSlots].add(static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0)));
}

}  // namespace

void enable() {
  detail::enabled.store(true, std::memory_order_relaxed);
}

void countRequest(RouteId route, Method method, int status, std::chrono::nanoseconds elapsed) {
  if (!enabled()) return;
  Block& b = local();
  b.cells[requestCell(route, method, statusSlot(status))].add(1);
  observe(b, kRequestDurations + static_cast<size_t>(route) * kHistogramCells, elapsed);
}

void countAnswer(RouteId route, Method method, int status) {
  if (!enabled()) return;
  local().cells[requestCell(route, method, statusSlot(status))].add(1);
}

void countConnectionOpened() {
  if (!enabled()) return;
  local().cells[kOpened].add(1);
}

void countConnectionClosed(CloseReason reason) {
  if (!enabled()) return;
  local().cells[kClosed + static_cast<size_t>(reason)].add(1);
}

void countStatement(Query query, Outcome outcome, std::chrono::nanoseconds elapsed) {
  if (!enabled()) return;
  Block& b = local();
  b.cells[statementCell(query, outcome)].add(1);
  observe(b, kStatementDurations + static_cast<size_t>(query) * kHistogramCells, elapsed);
}

void countPoolWait(std::chrono::nanoseconds elapsed) {
  if (!enabled()) return;
  observe(local(), kPoolWaits, elapsed);
}

uint64_t DurationTotals::count() const {
  uint64_t n = 0;
  for (uint64_t c : slots) n += c;
  return n;
}

uint64_t Totals::requests(RouteId route, Method method, size_t statusSlot) const {
  return cells_[requestCell(route, method, statusSlot)];
}

DurationTotals Totals::durations(size_t base) const {
  DurationTotals d;
  for (size_t i = 0; i < kDurationSlots; ++i) d.slots[i] = cells_[base + i];
  d.sumNanos = cells_[base + kDurationSlots];
  return d;
}

DurationTotals Totals::requestDurations(RouteId route) const {
  return durations(kRequestDurations + static_cast<size_t>(route) * kHistogramCells);
}

uint64_t Totals::connectionsOpened() const {
  return cells_[kOpened];
}

uint64_t Totals::connectionsClosed(CloseReason reason) const {
  return cells_[kClosed + static_cast<size_t>(reason)];
}

uint64_t Totals::statements(Query query, Outcome outcome) const {
  return cells_[statementCell(query, outcome)];
}

DurationTotals Totals::poolWaits() const {
  return durations(kPoolWaits);
}

DurationTotals Totals::statementDurations(Query query) const {
  return durations(kStatementDurations + static_cast<size_t>(query) * kHistogramCells);
}

Totals totals() {
  Totals t;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  t.cells_ = r.ended;
  for (const Block* b : r.live) {
    for (size_t i = 0; i < kCells; ++i) t.cells_[i] += b->cells[i].get();
  }
  return t;
}

}  // namespace metrics
