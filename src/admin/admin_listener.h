// The admin listener: a second listener of the HTTP layer, for probes and
// Prometheus, apart from the public port. Its routes, GET only, and a 404
// for anything else:
//
//   /live     200 {"status":"ok"} while the process serves
//   /ready    200 {"status":"ok"} when a statement can run now: a pooled
//             connection, taken under the pool's own rules, answers a ping;
//             else 503 {"error":"<why>","status":"unavailable"}
//   /metrics  the metrics page (exposition.h)
//
// Its requests write no access-log line, never reach the public router and
// are not counted in the request metrics.
#pragma once

#include <memory>
#include <string>

#include "db/database.h"
#include "http/server.h"

namespace admin {

// The admin routes over the database handle, for an admin listener of
// server (whose stopping() turns /ready 503); version goes into the build
// series of the metrics page. The server outlives the dispatcher.
http::Dispatcher adminDispatcher(std::shared_ptr<db::Database> db, std::string version,
                                 const http::Server& server);

}  // namespace admin
