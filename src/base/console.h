// Console output: every line or entry is built whole, then handed to one of
// these helpers, which writes it with one write(2) so that entries never mix.
// Entries of at most PIPE_BUF bytes go out side by side; a longer one holds
// its stream alone. A short write is finished in a loop (EINTR retried,
// EAGAIN waited for); any other error drops the rest. Nothing is buffered in
// the process. Safe from any thread.
#pragma once

#include <string_view>

// Points each of descriptors 0, 1 and 2 that is closed at /dev/null. Called
// first thing in main: otherwise the next file or socket opened takes the
// free number and console lines are written into it.
void openStandardDescriptors();

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Writes "YYYY/MM/DD HH:MM:SS message" (adding "\n" unless the message ends
// with one) to standard error, then ends the process at once with status 1.
[[noreturn]] void fatal(std::string_view message);
