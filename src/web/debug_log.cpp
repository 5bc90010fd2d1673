#include "web/debug_log.h"

#include <string>

#include "base/console.h"
#include "web/run_mode.h"

namespace web {

namespace {
std::string debugLine(std::string_view text) {
  std::string line = "[API-debug] ";
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}
}  // namespace

void debugPrint(std::string_view text) {
  if (debugMode()) base::writeStdout(debugLine(text));
}

void debugPrintError(std::string_view text) {
  if (debugMode()) base::writeStderr(debugLine(text));
}

void debugListening(std::string_view addr) {
  // Every peer counts as a trusted proxy: the client address only feeds the
  // access log.
  debugPrint(
      "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
      "See docs/operations.md, \"Client addresses\", for what the access log's address column "
      "shows.");
  debugPrint("Listening and serving HTTP on " + std::string(addr) + "\n");
}

}  // namespace web
