// Large buffers taken and kept on two threads at once, each with an
// io_context of its own as the server's threads have. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/memory_policy.h"

namespace {

// Every take gets a buffer no one else holds, what is kept stays within
// the byte cap meanwhile, and once both threads are quiet one release
// drops what was kept.
TEST(KeptBuffers, TakenAndKeptOnTwoThreadsAtOnce) {
  boost::asio::io_context contexts[2];
  std::atomic<int> wrong{0};
  std::atomic<size_t> mostKept{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const char mine = static_cast<char>('a' + t);
      for (int i = 0; i < 20; ++i) {
        // Ten at once of 1 to 8 MiB, so that what both threads drop passes
        // the cap.
        std::vector<base::KeptBuffer> held;
        for (int j = 0; j < 10; ++j) {
          size_t size = base::kLargeBuffer * (8 + static_cast<size_t>(i * 7 + j * 3 + t) % 57);
          held.push_back(base::KeptBuffer::take(size, contexts[t].get_executor()));
          std::string& text = held.back().text();
          if (!text.empty()) ++wrong;
          text.assign(size, mine);
        }
        std::this_thread::yield();
        for (base::KeptBuffer& b : held) {
          const std::string& text = b.text();
          if (text[0] != mine || text[text.size() / 2] != mine || text.back() != mine) ++wrong;
        }
        held.clear();
        size_t kept = base::keptBytes();
        size_t most = mostKept.load();
        while (kept > most && !mostKept.compare_exchange_weak(most, kept)) {
        }
      }
      contexts[t].run();  // the release, if it was arranged here
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(mostKept.load(), base::kMostKeptBytes);
  EXPECT_GT(mostKept.load(), base::kMostKeptBytes / 2);
  EXPECT_EQ(base::keptBytes(), 0u);
}

}  // namespace
