/*
 * Pins the edges of durationSlot() and the ordering of the bounds it scans.
 */
#include "metrics/duration_buckets.h"

#include <gtest/gtest.h>

namespace metrics {
namespace {

using std::chrono::nanoseconds;

TEST(DurationBuckets, ABoundBelongsToItsOwnBucket) {
  // A bound and the nanosecond after it fall in different slots: 200'000'000 gives 11, 200'000'001
  // gives 12.
  const struct {
    int64_t ns;
    size_t slot;
  } cases[] = {{0, 0},
               {-5, 0},
               {50'000, 0},
               {50'001, 1},
               {100'000, 1},
               {999'999, 4},
               {1'000'000, 4},
               {200'000'000, 11},
               {200'000'001, 12},
               {10'000'000'000, 16},
               {10'000'000'001, 17},
               {INT64_MAX, 17}};
  for (const auto& c : cases) EXPECT_EQ(durationSlot(nanoseconds(c.ns)), c.slot) << c.ns;
}

// The scan stops at the first bound not exceeded, so a misplaced bound would leave a slot
// unreachable.
TEST(DurationBuckets, BoundsAscend) {
  for (size_t i = 1; i < kDurationBounds.size(); ++i) {
    EXPECT_LT(kDurationBounds[i - 1], kDurationBounds[i]) << i;
  }
}

}  // namespace
}  // namespace metrics
