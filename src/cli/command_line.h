// Reads the process's command line. Help and option errors end the process
// here: help writes the usage text to standard error and exits 0; an error
// writes its message, a newline and the usage text there and exits 2.
#pragma once

#include <string_view>

#include "cli/options.h"

namespace cli {

// Writes the usage text for the program path to standard error.
void printUsage(std::string_view program);

// argc may be 0: the program path is then empty and there are no options.
Options commandLine(int argc, char** argv);

}  // namespace cli
