/*
 * Connects the process to the pure parser: the arguments go to parseArgs, and only a Run result
 * returns to the caller.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include "base/console.h"

namespace cli {

void printUsage(std::string_view program) {
  base::writeStderr(usageText(program));
}

Options commandLine(int argc, char** argv) {
  std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // These are views into argv; parseArgs copies the config text, so the returned Options do not
  // depend on them.
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  ParsedArgs parsed = parseArgs(args);
  switch (parsed.kind) {
    case ParsedArgs::Kind::Run:
      return parsed.options;
    case ParsedArgs::Kind::Help:
      printUsage(program);
      ::_exit(0);
    case ParsedArgs::Kind::Error:
      base::writeStderr(parsed.error + "\n");
      printUsage(program);
      ::_exit(2);
  }
  ::_exit(2);
}

}  // namespace cli
