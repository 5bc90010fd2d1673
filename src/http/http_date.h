// The "Date" header value: "Sun, 06 Nov 1994 08:49:37 GMT". Formatted at most
// once a second per thread; safe from any thread.
#pragma once

#include <ctime>
#include <string>

namespace http {

void appendHttpDate(std::string& out, std::time_t now);
void appendHttpDateNow(std::string& out);

}  // namespace http
