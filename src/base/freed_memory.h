// Freed memory goes back to the system once a burst is over.
//
// Connections' buffers and stacks, and list answers of megabytes, come from
// the heap (main fixes its mmap and trim thresholds at start-up), so that
// the next ones reuse the pages instead of mapping and faulting in fresh
// ones. What a burst of them leaves free would stay resident: a second
// after the last call here, it is handed back (malloc_trim). A steady
// stream of calls keeps its memory; once they stop, one release follows,
// and a quiet process is never woken for it.
//
// Large buffers are kept whole between answers: freed to the heap,
// the top of a thread's arena would be trimmed at once and the next answer
// would fault every page in again (a quarter of the CPU of a list of
// 100,000 rows). The kept ones go back with the release.
//
// Thread safety: called from any thread at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <string>

namespace base {

// After a burst of large or many buffers was freed: arranges the release,
// on executor, for when no call has come for a second.
void releaseFreedMemoryWhenQuiet(const boost::asio::any_io_executor& executor);

// Buffers with at least this much room are worth keeping: freed at the top
// of an arena, any larger than the heap's trim threshold (128 KiB) would go
// back to the system at once.
inline constexpr size_t kLargeBuffer = 128 * 1024;

// Keeps a buffer of at least kLargeBuffer bytes for the next large answer,
// up to a few of them, and arranges the release as above; smaller ones are
// freed.
void keepLargeBuffer(std::string buffer, const boost::asio::any_io_executor& executor);

// An empty buffer with room for size bytes: a kept one where there is one.
std::string takeLargeBuffer(size_t size);

}  // namespace base
