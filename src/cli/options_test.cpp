/*
 * Runs parseArgs over a table of whole command lines and compares the outcome, then checks the
 * usage text character by character. Since the parser neither prints nor exits, help and error
 * cases run in the same process as the others.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using Kind = ParsedArgs::Kind;

// One command line and its expected outcome. The config and the two switches are compared for Run
// rows only, and the error for Error rows only; in the remaining rows those fields are just filled
// in.
struct Case {
  std::vector<std::string_view> args;
  Kind kind;
  std::string config;  // Run
  bool debug;
  bool version;
  std::string error;  // Error
};

// Order matters in many rows. "-debug=0" then "-debug=T" ends with debug on, as the last one wins.
// "-version" then "-x" is an error although the first option was fine, while "-debug", "x",
// "-nope" is a Run because "x" ends the parsing before the unknown option is seen. The row with
// the value "a\b and a newline after it shows the message quoting what was typed: the quote, the
// backslash and the newline all come out escaped.
TEST(ParseArgs, Table) {
  const Case cases[] = {
      {{}, Kind::Run, "", false, false, ""},
      {{"-version"}, Kind::Run, "", false, true, ""},
      {{"-debug", "-config", "a.yaml", "-version"}, Kind::Run, "a.yaml", true, true, ""},
      {{"--config=app.yaml"}, Kind::Run, "app.yaml", false, false, ""},
      {{"-config="}, Kind::Run, "", false, false, ""},
      {{"-config", "a=b"}, Kind::Run, "a=b", false, false, ""},
      {{"-config=x=y"}, Kind::Run, "x=y", false, false, ""},
      // the text option takes the next argument whatever it looks like
      {{"-config", "-debug"}, Kind::Run, "-debug", false, false, ""},
      {{"-config", "--"}, Kind::Run, "--", false, false, ""},
      {{"-config", ""}, Kind::Run, "", false, false, ""},
      // a switch never takes the next argument; "false" ends parsing
      {{"-debug", "false"}, Kind::Run, "", true, false, ""},
      {{"--debug=FALSE"}, Kind::Run, "", false, false, ""},
      {{"-debug=1", "-debug=f"}, Kind::Run, "", false, false, ""},
      {{"-debug=0", "-debug=T"}, Kind::Run, "", true, false, ""},
      {{"-debug=True", "-version=true"}, Kind::Run, "", true, true, ""},
      {{"-config", "a", "-config", "b"}, Kind::Run, "b", false, false, ""},
      // parsing ends at a non-option, a lone "-" and "--"
      {{"serve", "-debug"}, Kind::Run, "", false, false, ""},
      {{"-", "-debug"}, Kind::Run, "", false, false, ""},
      {{"--", "-debug"}, Kind::Run, "", false, false, ""},
      {{"", "-debug"}, Kind::Run, "", false, false, ""},
      {{"-debug", "x", "-nope"}, Kind::Run, "", true, false, ""},
      // help, whatever value follows
      {{"-h"}, Kind::Help, "", false, false, ""},
      {{"--help"}, Kind::Help, "", false, false, ""},
      {{"-h=1"}, Kind::Help, "", false, false, ""},
      {{"-help=no", "-nope"}, Kind::Help, "", false, false, ""},
      {{"-debug=yes", "-h"},
       Kind::Error,
       "",
       false,
       false,
       "invalid boolean value \"yes\" for -debug: parse error"},
      // errors
      {{"-x"}, Kind::Error, "", false, false, "flag provided but not defined: -x"},
      {{"-x=1"}, Kind::Error, "", false, false, "flag provided but not defined: -x"},
      {{"-Debug"}, Kind::Error, "", false, false, "flag provided but not defined: -Debug"},
      {{"-x", "-version"}, Kind::Error, "", false, false, "flag provided but not defined: -x"},
      {{"-version", "-x"}, Kind::Error, "", false, false, "flag provided but not defined: -x"},
      {{"---debug"}, Kind::Error, "", false, false, "bad flag syntax: ---debug"},
      {{"-=x"}, Kind::Error, "", false, false, "bad flag syntax: -=x"},
      {{"--=x"}, Kind::Error, "", false, false, "bad flag syntax: --=x"},
      {{"-debug="},
       Kind::Error,
       "",
       false,
       false,
       "invalid boolean value \"\" for -debug: parse error"},
      {{"-version=\"a\\b\n"},
       Kind::Error,
       "",
       false,
       false,
       "invalid boolean value \"\\\"a\\\\b\\n\" for -version: parse error"},
      {{"-config"}, Kind::Error, "", false, false, "flag needs an argument: -config"},
      {{"-debug", "--config"}, Kind::Error, "", false, false, "flag needs an argument: -config"},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets keep empty arguments visible in a failure message: an empty one followed by
    // "-debug" shows as "[][-debug]".
    for (auto a : c.args) label += "[" + std::string(a) + "]";
    SCOPED_TRACE(label);
    ParsedArgs r = parseArgs(c.args);
    // A wrong kind ends the whole test here, because the fields compared below have a meaning only
    // for the expected kind; later rows are then not run.
    ASSERT_EQ(r.kind, c.kind);
    if (c.kind == Kind::Run) {
      EXPECT_EQ(r.options.config, c.config);
      EXPECT_EQ(r.options.debug, c.debug);
      EXPECT_EQ(r.options.version, c.version);
    }
    if (c.kind == Kind::Error) {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

// The program path is printed as given, directory included, and the tab after four spaces in the
// description lines is part of the expected text.
TEST(UsageText, ExactLinesWithProgramPathAsGiven) {
  EXPECT_EQ(usageText("./bin/endpoints-api"),
            "Usage: ./bin/endpoints-api [options]\n"
            "\n"
            "  -config string\n"
            "    \tconfig file path\n"
            "  -debug\n"
            "    \trun in debug mode (default release)\n"
            "  -version\n"
            "    \tprint version and exit\n");
  // With an empty path both spaces around it remain. The 18 characters are "Usage:", two spaces,
  // "[options]" and the newline: 6 + 2 + 9 + 1.
  EXPECT_EQ(usageText("").substr(0, 18), "Usage:  [options]\n");
}

}  // namespace
}  // namespace cli
