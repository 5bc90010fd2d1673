// Freed memory goes back to the system once a burst is over.
//
// Connections' buffers and stacks, and list answers of megabytes, come from
// the heap, so that the next ones reuse the pages instead of mapping and
// faulting in fresh ones. What a burst of them leaves free would stay
// resident: a second after the last call here, it is handed back
// (malloc_trim). A steady stream of calls keeps its memory; once they stop,
// one release follows, and a quiet process is never woken for it.
//
// Thread safety: called from any thread at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>

// After a burst of large or many buffers was freed: arranges the release,
// on executor, for when no call has come for a second.
void releaseFreedMemoryWhenQuiet(const boost::asio::any_io_executor& executor);
