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

}  // namespace web
