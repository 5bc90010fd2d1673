// endpoints-api: the start-up sequence, and nothing else.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "admin/admin_listener.h"
#include "api/service_routes.h"
#include "base/console.h"
#include "base/defaults.h"
#include "base/local_time.h"
#include "base/memory_policy.h"
#include "cli/command_line.h"
#include "config/config.h"
#include "db/database.h"
#include "http/server.h"
#include "metrics/counters.h"
#include "web/debug_log.h"
#include "web/middleware.h"
#include "web/router.h"
#include "web/run_mode.h"

// Runs the start-up in dependency order: the config decides whether counting is on and which
// database to open, the database feeds the handlers, and the handlers fill the router before its
// dispatcher is given to a listener. A step that fails is reported through base::fatal with its
// own prefix, so the message tells which step it was.
int main(int argc, char** argv) {
  base::openStandardDescriptors();
  // A write to a socket or pipe whose reader has gone then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  base::configureHeap();  // process-wide, so before any thread
  base::settleLocalZone();

  cli::Options options = cli::commandLine(argc, argv);
  // Answered before the config is read, so it works with no config file or database.
  if (options.version) {
    base::writeStdout(std::string(cli::kVersion) + "\n");
    return 0;
  }
  web::setRunMode(options.debug ? web::RunMode::Debug : web::RunMode::Release);

  std::string path = options.config;
  // The option wins, then CONFIG_FILE, then config.yaml; a variable set to nothing counts as
  // unset.
  if (path.empty()) {
    const char* env = std::getenv("CONFIG_FILE");
    path = env != nullptr && *env != '\0' ? env : "config.yaml";
  }
  base::Result<config::Config> config = config::loadConfig(path);
  if (!config.ok()) base::fatal("failed to load config: " + config.error.text());
  // Counting starts before the database opens, so its first connection counts.
  const std::string& adminAddr = config.value.Admin.Addr;
  if (!adminAddr.empty()) metrics::enable();

  base::Result<std::shared_ptr<db::Database>> db = db::setupDB(config.value);
  if (!db.ok()) base::fatal("failed to connect database: " + db.error.text());

  web::Router router;
  router.use(web::accessLogMiddleware(), web::recoveryMiddleware());
  api::addServiceRoutes(router, api::shippedHandlers(db.value));

  // Every listener, with its role: the admin one (when configured) binds
  // first, so its errors come before the public listener's debug lines.
  http::Server server(http::Drain{std::chrono::seconds(config.value.Server.DrainWaitSeconds),
                                  std::chrono::seconds(config.value.Server.DrainSeconds)});
  if (!adminAddr.empty()) {
    base::Error err =
        server.listen(adminAddr, http::Role::Admin,
                      admin::adminDispatcher(db.value, std::string(cli::kVersion), server));
    if (!err.ok()) base::fatal("failed to start admin listener: " + err.text());
  }
  std::string addr = config.value.Server.Addr.empty() ? std::string(base::kDefaultListenAddr)
                                                      : config.value.Server.Addr;
  web::debugListening(addr);
  base::Error err = server.listen(addr, http::Role::Public, router.dispatcher());
  // A failed listen skips run(), and both kinds of failure are reported by the two lines below.
  if (err.ok()) err = server.run();  // returns only when serving failed
  web::debugPrintError("[ERROR] " + err.text());
  base::fatal("failed to run server: " + err.text());
}
