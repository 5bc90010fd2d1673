// The buckets of every duration histogram: upper bounds from 50µs to 10s,
// with 200ms among them (the query log's slow-statement line), so the
// shares under the thresholds operators ask about can be read directly.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace metrics {

// Inclusive upper bounds in nanoseconds, ascending.
inline constexpr std::array<int64_t, 17> kDurationBounds = {
    50'000,      100'000,       250'000,       500'000,       1'000'000,     2'500'000,
    5'000'000,   10'000'000,    25'000'000,    50'000'000,    100'000'000,   200'000'000,
    500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};
// One slot per bound, and one for everything above the last.
inline constexpr size_t kDurationSlots = kDurationBounds.size() + 1;

// The slot of a duration: the first bound it does not exceed. Most
// requests take well under a millisecond, so the scan starts at the small
// end. A negative duration counts as zero.
inline size_t durationSlot(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  size_t i = 0;
  while (i < kDurationBounds.size() && ns > kDurationBounds[i]) ++i;
  return i;
}

}  // namespace metrics
