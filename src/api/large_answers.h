// Memory of large answers goes back to the system once they stop.
//
// A list's answer of megabytes comes from the heap, so that the next list
// reuses it instead of mapping and faulting in fresh pages. When lists of
// that size stop coming, what they left free in the heap is handed back
// (malloc_trim), a second after the last one ended: a steady stream of large
// lists keeps its memory, a burst of them does not keep it afterwards.
//
// Thread safety: called from any I/O thread at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>

// Answers at least this large count.
inline constexpr size_t kLargeAnswer = 1024 * 1024;

// After a large answer has gone out and its buffer is freed: arranges the
// hand-back, on executor, for when no other has ended for a second.
void releaseAfterLargeAnswers(const boost::asio::any_io_executor& executor);
