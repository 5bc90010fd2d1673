// Pass-through stand-ins for the access-log and recovery middleware, so the
// chain has its final shape before they exist. Delete this file when the
// real ones land.
#include "api/middleware.h"

namespace {
boost::asio::awaitable<void> passThrough(Context& c) { co_await c.next(); }
}  // namespace

Handler accessLogMiddleware() { return passThrough; }
Handler recoveryMiddleware() { return passThrough; }
