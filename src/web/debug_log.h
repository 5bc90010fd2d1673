// Debug lines: "[API-debug] " and the text, with a line feed added when the
// text has none; written in debug mode only, each with one write.
#pragma once

#include <string_view>

namespace web {

void debugPrint(std::string_view text);       // standard output
void debugPrintError(std::string_view text);  // standard error

// Before the public listener binds to addr: the trusted-proxies warning and
// "Listening and serving HTTP on addr".
void debugListening(std::string_view addr);

}  // namespace web
