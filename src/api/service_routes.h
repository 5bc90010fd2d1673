// The routes the service ships: their paths, their order and the names the
// debug lines show, in one place. The table is header-only over handlers
// the caller gives, so the router's tests and the request fuzzer route
// exactly this table with handlers of their own (the fuzz build cannot
// compile db/).
#pragma once

#include <memory>
#include <utility>

#include "web/router.h"

namespace db {
class Database;
}  // namespace db

namespace api {

struct ServiceHandlers {
  web::Handler listEndpoints;
  web::Handler getEndpoint;
  web::Handler getServerTime;
  web::Handler healthCheck;
};

// The handlers the service answers with, over the shared database handle.
ServiceHandlers shippedHandlers(const std::shared_ptr<db::Database>& db);

// Adds the routes behind the middleware router has by now.
inline void addServiceRoutes(web::Router& router, ServiceHandlers handlers) {
  web::RouterGroup v1 = router.group("/api/v1");
  v1.GET("/endpoints", std::move(handlers.listEndpoints), "listEndpoints");
  v1.GET("/endpoints/:id", std::move(handlers.getEndpoint), "getEndpoint");
  v1.GET("/time", std::move(handlers.getServerTime), "getServerTime");
  router.GET("/health", std::move(handlers.healthCheck), "healthCheck");
}

}  // namespace api
