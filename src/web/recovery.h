// The recovery middleware (created through recoveryMiddleware() in
// api/middleware.h) guards the rest of the chain: an exception that escapes a
// later handler becomes a 500 with an empty body, and one report goes to
// standard error in a single write, with the request dump in debug mode and
// the frames where the exception was thrown. The connection goes on serving.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace web {

// The whole report entry: "\n\n" ESC "[31m", the log stamp, a space, then
// "[Recovery] <stamp> panic recovered:\n", the dump and "\n" when there is
// one (debug mode), the failure text, "\n", the trace, the reset sequence
// and a final "\n".
std::string recoveryReport(std::chrono::system_clock::time_point now, const std::string* dump,
                           std::string_view failure, std::string_view trace);

}  // namespace web
