// The command line: the three options, the help request and the option
// errors, as a pure function over the arguments that follow the program path,
// so every case can be tested and fuzzed without ending a process.
// commandLine() in command_line.h is the thin layer that prints and exits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr std::string_view kVersion = "1.0.1";

struct Options {
  std::string config;  // -config; empty when not given
  bool debug = false;
  bool version = false;
};

struct ParsedArgs {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Run;
  Options options;    // Run
  std::string error;  // Error: the message, without a newline
};

// args are the arguments after the program path.
ParsedArgs parseArgs(const std::vector<std::string_view>& args);

// The usage text for the program path exactly as given.
std::string usageText(std::string_view program);

}  // namespace cli
