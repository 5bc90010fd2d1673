// Console output: every line or entry is built whole, then handed to one of
// these helpers, which writes it under a lock so that entries never mix.
// Each stream takes one entry at a time, under its own lock, or under one
// lock for both when standard output and standard error are the same file
// (`2>&1`, one pipe). A short write is finished in a loop (EINTR retried,
// EAGAIN waited for); any other error drops the rest. Safe from any thread.
//
// A thread may hold entries back (holdStdout) and write them later in one
// write (flushStdout): the HTTP layer holds each access-log line until the
// turn of its event loop ends and writes it before the request's answer
// leaves (http/held_output.h). Whatever a thread holds goes out ahead of
// anything it writes to standard output afterwards, so its entries keep
// their order; once it holds 64 KiB, it is written at once.
//
// Writes block: a reader of standard output slower than the service holds
// up the thread that writes, and with it the answers whose lines wait to go
// out first. Nothing is dropped for a slow reader.
#pragma once

#include <string_view>

namespace base {

// Points each of descriptors 0, 1 and 2 that is closed at /dev/null. Called
// first thing in main: otherwise the next file or socket opened takes the
// free number and console lines are written into it.
void openStandardDescriptors();

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Entries held by this thread for standard output, and their writing.
void holdStdout(std::string_view text);
bool stdoutHeld();
void flushStdout();

// Writes "YYYY/MM/DD HH:MM:SS message" (adding "\n" unless the message ends
// with one) to standard error, then ends the process at once with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace base
