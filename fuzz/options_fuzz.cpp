// The option parser over any argument vector: the input is split at NUL
// bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!input.empty()) {
    size_t nul = input.find('\0');
    args.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  cli::ParsedArgs r = cli::parseArgs(args);
  // An error always says what went wrong; only an error carries a message.
  if ((r.kind == cli::ParsedArgs::Kind::Error) != !r.error.empty()) __builtin_trap();
  // Parsing is a pure function of the arguments.
  cli::ParsedArgs again = cli::parseArgs(args);
  if (again.kind != r.kind || again.error != r.error || again.options.config != r.options.config) {
    __builtin_trap();
  }
  return 0;
}
