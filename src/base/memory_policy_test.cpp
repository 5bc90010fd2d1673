#include "base/memory_policy.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

namespace base {
namespace {

KeptBuffer withRoom(size_t size, boost::asio::io_context& io) {
  std::string s;
  s.reserve(size);
  s = "left over";
  return KeptBuffer(std::move(s), io.get_executor());
}

// What is kept is the process's own, so each case measures against what
// the ones before left. No release runs here: the io_context never runs.
TEST(KeptBuffer, ALargeOneComesBackEmptyToTheNextTake) {
  boost::asio::io_context io;
  const char* pages = nullptr;
  {
    KeptBuffer large = withRoom(kLargeBuffer, io);
    pages = large.text().data();
  }
  EXPECT_EQ(keptBytes(), kLargeBuffer);
  KeptBuffer again = KeptBuffer::take(100, io.get_executor());
  EXPECT_EQ(again.text().data(), pages);
  EXPECT_TRUE(again.text().empty());
  EXPECT_EQ(keptBytes(), 0u);

  // Moved, it is returned once, by its last owner.
  { KeptBuffer moved(std::move(again)); }
  EXPECT_EQ(keptBytes(), kLargeBuffer);
  { KeptBuffer emptied(std::move(again)); }
  EXPECT_EQ(keptBytes(), kLargeBuffer);
}

TEST(KeptBuffer, ASmallOneIsFreed) {
  boost::asio::io_context io;
  const size_t before = keptBytes();
  { KeptBuffer small = withRoom(kLargeBuffer / 2, io); }
  EXPECT_EQ(keptBytes(), before);
}

TEST(KeptBuffer, WhatIsKeptStaysWithinTheByteCap) {
  boost::asio::io_context io;
  constexpr size_t kEach = 5 * 1024 * 1024;
  for (size_t i = 0; i < kMostKeptBytes / kEach + 4; ++i) withRoom(kEach, io);
  EXPECT_LE(keptBytes(), kMostKeptBytes);
  EXPECT_GT(keptBytes(), kMostKeptBytes - kEach);
  // A take picks a kept buffer with room enough over growing another.
  const size_t before = keptBytes();
  KeptBuffer taken = KeptBuffer::take(kEach, io.get_executor());
  EXPECT_GE(taken.text().capacity(), kEach);
  EXPECT_EQ(before - keptBytes(), taken.text().capacity());
}

}  // namespace
}  // namespace base
