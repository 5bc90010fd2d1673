#include "base/freed_memory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

namespace base {
namespace {

std::string withRoom(size_t size) {
  std::string s;
  s.reserve(size);
  s = "left over";
  return s;
}

// One test, since what is kept is the process's own: a large buffer comes
// back empty to the next large answer, a small one is not kept, no more
// than a few are kept, and none outlives the release a second after the
// last one was kept.
TEST(FreedMemory, LargeBuffersAreKeptUntilTheRelease) {
  boost::asio::io_context io;
  std::string large = withRoom(kLargeBuffer);
  const char* pages = large.data();
  keepLargeBuffer(std::move(large), io.get_executor());
  std::string again = takeLargeBuffer(100);
  EXPECT_EQ(again.data(), pages);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kLargeBuffer);

  keepLargeBuffer(withRoom(kLargeBuffer / 2), io.get_executor());
  EXPECT_LT(takeLargeBuffer(100).capacity(), kLargeBuffer);

  for (int i = 0; i < 20; ++i) keepLargeBuffer(withRoom(kLargeBuffer), io.get_executor());
  int taken = 0;
  while (takeLargeBuffer(100).capacity() >= kLargeBuffer) ++taken;
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 20);

  keepLargeBuffer(std::move(again), io.get_executor());
  io.run();  // the release, a second after the last keep
  EXPECT_LT(takeLargeBuffer(100).capacity(), kLargeBuffer);
}

}  // namespace
}  // namespace base
