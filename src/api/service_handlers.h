// The two routes that never touch the database: GET /health and
// GET /api/v1/time. Both keep no state and always answer 200.
#pragma once

#include <ctime>
#include <string>

#include "web/context.h"

namespace api {

// {"status":"ok"}.
web::Pending healthCheck(web::Context& c);

// The handler of GET /api/v1/time: {"code":0,"data":{"server_time":"..."},
// "msg":"success"} with the current time in the local zone.
web::Handler getServerTime();

// The server_time text: RFC 3339, whole seconds, local zone, "Z" for a zero
// offset.
std::string serverTimeText(std::time_t now);

}  // namespace api
