// Console output: every line or entry is built whole, then handed to one of
// these helpers, which writes it with write(2) under the stream's own mutex.
// A short write is finished in a loop (EINTR retried, EAGAIN waited for);
// any other error drops the rest. Nothing is buffered in the process.
#pragma once

#include <string_view>

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Writes "YYYY/MM/DD HH:MM:SS message" (adding "\n" unless the message ends
// with one) to standard error, then ends the process at once with status 1.
[[noreturn]] void fatal(std::string_view message);
