// The two middleware every route runs behind: the access log first, then
// recovery. Each is created once at start-up and shared by all requests.
#pragma once

#include "web/context.h"

namespace web {

Handler accessLogMiddleware();
Handler recoveryMiddleware();

}  // namespace web
