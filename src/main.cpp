// endpoints-api: the start-up sequence, and nothing else.
#include <csignal>
#include <cstdlib>
#include <string>

#include "api/run_mode.h"
#include "base/console.h"
#include "base/local_time.h"
#include "cli/command_line.h"
#include "config/config.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  settleLocalZone();

  Options options = commandLine(argc, argv);
  if (options.version) {
    writeStdout(std::string(kVersion) + "\n");
    return 0;
  }
  setRunMode(options.debug ? RunMode::Debug : RunMode::Release);

  std::string path = options.config;
  if (path.empty()) {
    const char* env = std::getenv("CONFIG_FILE");
    path = env != nullptr && *env != '\0' ? env : "config.yaml";
  }
  Result<Config> config = loadConfig(path);
  if (!config.ok()) fatal("failed to load config: " + config.error.text());

  // ---- Later start-up steps go here, in this order: setupDB(config.value)
  // ("failed to connect database: "), the router with its middleware and
  // routes, then serving on Server.Addr or ":9090" ("failed to run server: ").
  fatal("failed to run server: serving is not built yet");
}
