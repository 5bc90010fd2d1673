// The access log: one line per request that the router runs through its
// chain (routed or not found), written to standard output with one write.
//
// The line is formatted by hand into a per-thread buffer that is reused, so
// a line allocates nothing once the buffer has grown; the time stamp text is
// cached per thread for the current second. Colour is decided once, when the
// middleware is created.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

struct AccessLogLine {
  std::chrono::system_clock::time_point end;
  int status = 0;
  std::chrono::nanoseconds latency{0};
  std::string_view clientIP;
  std::string_view method;
  std::string_view path;   // decoded
  std::string_view query;  // raw, without "?"
  std::span<const base::Error> errors;
};

// Appends the whole line, tag to the last error line, each ending in "\n".
void appendAccessLogLine(std::string& out, const AccessLogLine& line, bool colour);

// The latency column's text: over a minute it is cut to whole seconds.
void appendLatency(std::string& out, std::chrono::nanoseconds latency);

// Colour is on when standard output is a terminal and TERM is not "dumb".
bool accessLogColour();

}  // namespace web
