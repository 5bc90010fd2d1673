/*
 * Parses the arguments in one pass from left to right and builds the usage text, without printing
 * or exiting. Each argument is checked for dashes, split into name and value, then matched by
 * name; the first error or help request ends the pass, so what stands after it is never looked at.
 * Repeated options overwrite earlier ones.
 */
#include "cli/options.h"

#include "base/quote.h"

namespace cli {

namespace {

ParsedArgs failure(std::string message) {
  ParsedArgs r;
  r.kind = ParsedArgs::Kind::Error;
  r.error = std::move(message);
  return r;
}

// Returns 1 for on, 0 for off, -1 for anything else.
int switchValue(std::string_view v) {
  // Only these spellings count: "tRUE" or "yes" gives -1.
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == on) return 1;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == off) return 0;
  }
  return -1;
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string_view>& args) {
  ParsedArgs result;
  Options& o = result.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // The size test also covers an empty argument and makes arg[1] below valid to read.
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-"
    if (arg == "--") break;
    std::string_view rest = arg.substr(arg[1] == '-' ? 2 : 1);
    // One or two dashes are already gone, so "---debug" arrives here as "-debug" and is refused.
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = rest;
    std::string_view value;
    bool hasValue = false;
    // Splits at the first '=' only: "config=x=y" has the value "x=y".
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      hasValue = true;
    }

    if (name == "config") {
      if (!hasValue) {
        if (i + 1 == args.size()) return failure("flag needs an argument: -config");
        // Moving i on keeps the loop from reading the value as an option of its own.
        value = args[++i];
      }
      o.config = std::string(value);
    } else if (name == "debug" || name == "version") {
      // A bare switch means on. It leaves the next argument alone, so in "-debug false" the word
      // "false" is a non-option and ends the parsing.
      bool on = true;
      if (hasValue) {
        int v = switchValue(value);
        if (v < 0) {
          std::string msg = "invalid boolean value ";
          base::appendQuoted(msg, value);
          msg += " for -";
          msg += name;
          msg += ": parse error";
          return failure(std::move(msg));
        }
        on = v == 1;
      }
      (name == "debug" ? o.debug : o.version) = on;
    } else if (name == "help" || name == "h") {
      // Any value is ignored: "-help=no" still asks for help.
      result.kind = ParsedArgs::Kind::Help;
      return result;
    } else {
      return failure("flag provided but not defined: -" + std::string(name));
    }
  }
  return result;
}

std::string usageText(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text +=
      " [options]\n\n"
      "  -config string\n"
      "    \tconfig file path\n"
      "  -debug\n"
      "    \trun in debug mode (default release)\n"
      "  -version\n"
      "    \tprint version and exit\n";
  return text;
}

}  // namespace cli
