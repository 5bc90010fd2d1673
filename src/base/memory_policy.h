// The process's memory policy, in one place: how the heap is set up, which
// buffers are kept between answers, and when freed memory goes back to the
// system.
//
// configureHeap() fixes glibc's thresholds: blocks up to kMmapThreshold
// (connections' context stacks, large list answers) come from the heap,
// whose resident pages the next ones reuse, instead of each costing an
// mmap, its page faults and an munmap; free memory at the top of an arena
// goes back past kTrimThreshold. Both are fixed so glibc never moves them.
//
// A KeptBuffer with room of at least kLargeBuffer (the trim threshold: freed
// at the top of an arena, a larger one would go back to the system at once
// and the next answer would fault every page in again, a quarter of the CPU
// of a list of 100,000 rows) is kept whole when dropped, for the next large
// answer, up to kMostKeptBytes in all; beyond that it is freed.
//
// What a burst leaves free would stay resident: a second after the last
// call of releaseFreedMemoryWhenQuiet (a large KeptBuffer dropped counts as
// one), the kept buffers and whatever the heap holds free go back to the
// system (malloc_trim). A steady stream of calls keeps its memory; once they
// stop, one release follows, and a quiet process is never woken for it.
// Releases never overlap: a call that comes while one runs gets a release
// of its own, a second after it.
//
// Thread safety: configureHeap() before any thread starts; the rest from any
// thread at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <string>

namespace base {

inline constexpr size_t kMmapThreshold = 32 * 1024 * 1024;
inline constexpr size_t kTrimThreshold = 128 * 1024;
inline constexpr size_t kLargeBuffer = kTrimThreshold;
// A few large answers' worth: eight lists of 100,000 rows, two of a million.
inline constexpr size_t kMostKeptBytes = 64 * 1024 * 1024;

// Sets the heap's thresholds; process-wide, so call first thing in main.
void configureHeap();

// After a burst of large or many buffers was freed: arranges the release,
// on executor, for when no call has come for a second.
void releaseFreedMemoryWhenQuiet(const boost::asio::any_io_executor& executor);

// A text buffer that goes back to the kept ones when dropped, if it is large
// and the kept ones leave room; the release is arranged on its executor.
// Move-only: one owner returns it.
class KeptBuffer {
 public:
  // An empty buffer with room for size bytes: a kept one where there is one.
  static KeptBuffer take(size_t size, const boost::asio::any_io_executor& executor);
  KeptBuffer(std::string text, const boost::asio::any_io_executor& executor)
      : text_(std::move(text)), executor_(executor) {}
  ~KeptBuffer();
  KeptBuffer(KeptBuffer&& other) noexcept
      : text_(std::move(other.text_)), executor_(other.executor_) {
    other.text_ = std::string();
  }
  KeptBuffer& operator=(KeptBuffer&&) = delete;
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;

  std::string& text() { return text_; }

 private:
  std::string text_;
  boost::asio::any_io_executor executor_;
};

// The room of the buffers kept now, in bytes.
size_t keptBytes();

}  // namespace base
