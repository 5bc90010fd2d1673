/*
 * Checks counting through the count* calls and totals() alone. Counts are process-wide and are not
 * reset between tests, so the summing test takes a snapshot before and after its own calls and
 * compares only the differences. The disabled state can't be restored once enable() has run, so
 * that test counts in a child process and hands back its verdict as an exit code.
 */
#include "metrics/counters.h"

#include <gtest/gtest.h>

#include <thread>

namespace metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Counting starts off: nothing is kept until enable(). Checked in a fresh
// process, since every other test here turns counting on.
TEST(MetricCountersDeathTest, NothingIsCountedBeforeEnable) {
  // This style runs the test binary afresh for the child instead of only forking, so an enable()
  // made earlier in this process isn't inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        countRequest(kNotFound, Method::Get, 404, microseconds(10));
        countStatement(Query::List, Outcome::Ok, microseconds(10));
        countConnectionOpened();
        Totals t = totals();
        bool none = t.requests(kNotFound, Method::Get, statusSlot(404)) == 0 &&
                    t.requestDurations(kNotFound).count() == 0 &&
                    t.statements(Query::List, Outcome::Ok) == 0 && t.connectionsOpened() == 0;
        std::_Exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Counts from several threads, one of which has ended before the read, all
// arrive, each in its own cell and bucket.
TEST(MetricCounters, TotalsSumEveryThreadIncludingEndedOnes) {
  enable();
  // Were the route slots already full, this would be kOtherRoute; the differences below would
  // still hold.
  RouteId route = routeId("/counters-test/:id");
  Totals before = totals();

  std::thread ended([&] {
    countRequest(route, Method::Get, 200, microseconds(40));   // first bucket
    countRequest(route, Method::Get, 200, milliseconds(300));  // the 500ms bucket
    countStatement(Query::Lookup, Outcome::NotFound, microseconds(70));
    countConnectionClosed(CloseReason::BadIdle);
  });
  // Joining waits for the thread's Retire destructor too, so by now its counts have moved from its
  // live block to the registry's ended sums. The calls that follow count in this thread's live
  // block, so the second totals() has to add up both sources.
  ended.join();
  countRequest(route, Method::Get, 200, microseconds(90));
  countRequest(route, Method::Head, 404, microseconds(90));
  countAnswer(kProtocolError, Method::Other, 400);
  countConnectionOpened();
  countStatement(Query::Lookup, Outcome::NotFound, microseconds(30));

  Totals after = totals();
  auto grew = [](uint64_t b, uint64_t a) { return a - b; };
  // Two from the ended thread and one from this one.
  EXPECT_EQ(grew(before.requests(route, Method::Get, statusSlot(200)),
                 after.requests(route, Method::Get, statusSlot(200))),
            3u);
  EXPECT_EQ(grew(before.requests(route, Method::Head, statusSlot(404)),
                 after.requests(route, Method::Head, statusSlot(404))),
            1u);
  // The 404 was counted under HEAD, so the GET cell for the same route and status must not move.
  EXPECT_EQ(grew(before.requests(route, Method::Get, statusSlot(404)),
                 after.requests(route, Method::Get, statusSlot(404))),
            0u);
  EXPECT_EQ(grew(before.requests(kProtocolError, Method::Other, statusSlot(400)),
                 after.requests(kProtocolError, Method::Other, statusSlot(400))),
            1u);
  // An answer without a duration leaves the histogram alone.
  EXPECT_EQ(after.requestDurations(kProtocolError).count(),
            before.requestDurations(kProtocolError).count());

  DurationTotals b = before.requestDurations(route), a = after.requestDurations(route);
  // Durations are kept per route, not per method or status: three GETs and the HEAD make four.
  EXPECT_EQ(a.count() - b.count(), 4u);
  EXPECT_EQ(a.slots[0] - b.slots[0], 1u);  // 40µs
  EXPECT_EQ(a.slots[1] - b.slots[1], 2u);  // 90µs twice
  // 300ms is above the 200ms bound and within the 500ms one, which is slot 12.
  EXPECT_EQ(a.slots[durationSlot(milliseconds(300))] - b.slots[durationSlot(milliseconds(300))],
            1u);
  EXPECT_EQ(a.sumNanos - b.sumNanos, 40'000u + 300'000'000u + 90'000u + 90'000u);

  EXPECT_EQ(after.statements(Query::Lookup, Outcome::NotFound) -
                before.statements(Query::Lookup, Outcome::NotFound),
            2u);
  EXPECT_EQ(after.statements(Query::Lookup, Outcome::Ok),
            before.statements(Query::Lookup, Outcome::Ok));
  DurationTotals sb = before.statementDurations(Query::Lookup),
                 sa = after.statementDurations(Query::Lookup);
  // 70µs on the ended thread plus 30µs here; the first falls in slot 1, the second in slot 0.
  EXPECT_EQ(sa.sumNanos - sb.sumNanos, 100'000u);
  EXPECT_EQ(sa.slots[0] - sb.slots[0], 1u);
  EXPECT_EQ(sa.slots[1] - sb.slots[1], 1u);
  EXPECT_EQ(after.statementDurations(Query::List).count(),
            before.statementDurations(Query::List).count());

  EXPECT_EQ(after.connectionsOpened() - before.connectionsOpened(), 1u);
  EXPECT_EQ(after.connectionsClosed(CloseReason::BadIdle) -
                before.connectionsClosed(CloseReason::BadIdle),
            1u);
  // A neighbouring reason's cell stays put, so the BadIdle close landed in its own.
  EXPECT_EQ(after.connectionsClosed(CloseReason::Surplus),
            before.connectionsClosed(CloseReason::Surplus));
}

}  // namespace
}  // namespace metrics
