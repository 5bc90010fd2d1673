// The built binary's command line and start-up up to the configuration:
// exact standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "cli/options.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by
// another. Running inside the scratch directory keeps file names relative and the expected
// messages exact.
class Startup : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) { scratch_.write(name, content); }

  // Runs the binary in the scratch directory, with CONFIG_FILE removed
  // unless env sets it.
  ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The path of the binary becomes argv[0], which the usage text repeats.
    args.insert(args.begin(), apiBinary());
    // A bare name removes the variable. It goes in front so that a "CONFIG_FILE=..." entry from
    // the caller is applied after the removal.
    env.insert(env.begin(), "CONFIG_FILE");
    return runProcess(args, env, dir_);
  }

  // Must stay declared before dir_, which refers to its path; members are initialised in order of
  // declaration.
  ScratchDir scratch_{"startup_test"};
  const std::string& dir_ = scratch_.path();
};

// "YYYY/MM/DD HH:MM:SS message\n" and exit status 1.
void expectFatal(const ProcessResult& r, const std::string& message) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(r.err, stamp)) << r.err;
  // The stamp takes 20 characters: 10 for the date, 8 for the time and two spaces. Shorter output
  // is compared whole, since substr(20) would throw on it.
  EXPECT_EQ(r.err.size() > 20 ? r.err.substr(20) : r.err, message + "\n");
}

// The configuration files named here do not exist, so exit status 0 shows that the version is
// printed before any file is opened.
TEST_F(Startup, VersionPrintsOnlyTheVersion) {
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"-version"},
                                             {"--version=true"},
                                             {"-debug", "-config", "missing.yaml", "-version"},
                                             {"-version", "-config=nothing.txt"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << args.back();
    EXPECT_EQ(r.out, "1.0.1\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Startup, HelpPrintsTheUsageWithTheProgramPathAsGiven) {
  // Running from the binary's own directory makes the relative path resolve, and the usage must
  // then show that path instead of the full one.
  std::string dir = apiBinary().substr(0, apiBinary().rfind('/'));
  for (std::string flag : {"-h", "--help", "-h=1", "-help"}) {
    ProcessResult r = runProcess({"./endpoints-api", flag}, {}, dir);
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_EQ(r.out, "");
    // The text itself is pinned by cli/options_test.cpp.
    EXPECT_EQ(r.err, cli::usageText("./endpoints-api"));
  }
}

// Options are read from left to right, so in the row "-x", "-version" the unknown option is
// reported before the version is reached. "-config" fails only because nothing follows it.
TEST_F(Startup, OptionErrorsPrintMessageThenUsageAndExit2) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"-x", "-version"}, "flag provided but not defined: -x"},
      {{"---debug"}, "bad flag syntax: ---debug"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
      {{"-config"}, "flag needs an argument: -config"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n" + cli::usageText(apiBinary()));
  }
}

// The rows fix the precedence: -config, then CONFIG_FILE, then config.yaml, with an empty value
// treated as not given. "serve" ends the options, so the -config after it is ignored. The type is
// checked before the file is opened, and by exact case: app.YAML does not exist, yet the complaint
// is about its type.
TEST_F(Startup, ConfigurationPathAndItsErrors) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{}, {}, "failed to load config: open config.yaml: no such file or directory"},
      {{}, {"CONFIG_FILE="}, "failed to load config: open config.yaml: no such file or directory"},
      {{},
       {"CONFIG_FILE=env.yml"},
       "failed to load config: open env.yml: no such file or directory"},
      {{"-config=", "-debug"},
       {"CONFIG_FILE=env.yml"},
       "failed to load config: open env.yml: no such file or directory"},
      {{"-config", "opt.yaml"},
       {"CONFIG_FILE=env.yml"},
       "failed to load config: open opt.yaml: no such file or directory"},
      // -config takes -debug as its path
      {{"-config", "-debug"}, {}, "failed to load config: Unsupported Config Type \"\""},
      {{"-config=app.YAML"}, {}, "failed to load config: Unsupported Config Type \"YAML\""},
      {{"serve", "-config=x.txt"},
       {},
       "failed to load config: open config.yaml: no such file or directory"},
      {{"-config", "."}, {}, "failed to load config: Unsupported Config Type \"\""},
      {{"-config", "sub.yaml"}, {}, "failed to load config: read sub.yaml: is a directory"},
      {{"-config", "bad.yaml"},
       {},
       "failed to load config: While parsing config: line 2, column 1: "
       "flow sequence without a closing bracket"},
      {{"-config", "two.yaml"},
       {},
       "failed to load config: 2 error(s) decoding:\n\n"
       "* 'db' expected a map, got 'string'\n"
       "* 'server.addr' expected type 'string', got unconvertible type 'slice', value: '[a]'"},
      {{"-config", "pool.yaml"},
       {},
       "failed to load config: 1 error(s) decoding:\n\n"
       "* 'db.max_open' (4) must not be below 'db.max_idle' (8)"},
  };
  // A directory with a valid extension gets past the type check and the open, and fails only on
  // the read.
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/sub.yaml'").c_str()), 0);
  write("bad.yaml", "db: [\n");
  write("two.yaml", "server:\n  addr: [a]\ndb: localhost\n");
  write("pool.yaml", "db:\n  max_idle: 8\n  max_open: 4\n");
  for (const auto& c : cases) {
    // The checks sit in expectFatal, so a failure would point there; the trace adds which row was
    // running.
    SCOPED_TRACE(c.message);
    expectFatal(run(c.args, c.env), c.message);
  }
}

TEST_F(Startup, EmptyArgumentVectorStartsWithoutOptions) {
  // Bypasses run(), which would insert argv[0]. The path to execute is passed separately, as the
  // argument vector is empty.
  ProcessResult r = runProcess({}, {"CONFIG_FILE"}, dir_, std::chrono::seconds(20), apiBinary());
  expectFatal(r, "failed to load config: open config.yaml: no such file or directory");
}

}  // namespace
