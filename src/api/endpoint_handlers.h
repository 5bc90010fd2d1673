// The two routes over ps_endpoints: GET /api/v1/endpoints lists every
// record, GET /api/v1/endpoints/:id returns one. Each builder takes the
// shared database handle, which the returned handler keeps for the life of
// the process. Handlers keep nothing between requests and may run on any
// number of connections at once.
#pragma once

#include <memory>

#include "db/database.h"
#include "web/context.h"

namespace api {

// 200 with {"code":0,"data":[{"id":...},...],"msg":"success"} ("data" is []
// for an empty table), or 500 with {"code":1,"msg":<error>}.
web::Handler listEndpoints(std::shared_ptr<db::Database> db);

// 200 with {"code":0,"data":{"id":...},"msg":"success"}, 404 with
// {"code":404,"msg":"not found"}, or 500 with {"code":1,"msg":<error>}.
web::Handler getEndpoint(std::shared_ptr<db::Database> db);

}  // namespace api
