#include "admin/process_stats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

namespace admin {
namespace {

double epochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Taken while this test program loads: the process started a little before.
const double kLoaded = epochSeconds();

TEST(ProcessStats, DescriptorsCountEachOpenFile) {
  double before = readProcessStats().openDescriptors;
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  double during = readProcessStats().openDescriptors;
  ::close(a);
  ::close(b);
  EXPECT_GE(before, 3);  // at least the standard three
  EXPECT_EQ(during, before + 2);
  EXPECT_EQ(readProcessStats().openDescriptors, before);
}

TEST(ProcessStats, ResidentMemoryIsInBytes) {
  constexpr size_t kBlock = 64 << 20;
  double before = readProcessStats().residentBytes;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::memset(block.get(), 1, kBlock);  // touched, so resident
  // The compiler may not drop the stores of a block nobody reads.
  asm volatile("" : : "r"(block.get()) : "memory");
  double during = readProcessStats().residentBytes;
  EXPECT_GE(during - before, 0.9 * kBlock);
  EXPECT_LT(during - before, 4.0 * kBlock);
}

TEST(ProcessStats, StartTimeIsWhenThisProcessStarted) {
  ProcessStats s = readProcessStats();
  // Boot time comes in whole seconds and start in clock ticks.
  EXPECT_LE(s.startTimeSeconds, kLoaded + 1.0);
  EXPECT_GE(s.startTimeSeconds, kLoaded - 30.0);
}

TEST(ProcessStats, CpuTimeAgreesWithTheKernelsUsageReport) {
  // Some work first, so the figure is many clock ticks.
  volatile uint64_t spin = 0;
  std::clock_t until = std::clock() + CLOCKS_PER_SEC / 5;
  while (std::clock() < until) spin = spin + 1;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  double kernel = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  double ours = readProcessStats().cpuSeconds;
  EXPECT_GE(ours, 0.19);
  EXPECT_NEAR(ours, kernel, 0.05);
}

}  // namespace
}  // namespace admin
