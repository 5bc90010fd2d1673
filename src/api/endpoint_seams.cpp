/*
 * Answers with a fixed error envelope and status 500, awaiting the send while the body is still
 * alive.
 */
#include "api/endpoint_seams.h"

#include "api/envelope.h"
#include "api/json.h"

namespace {
boost::asio::awaitable<void> notBuilt(Context& c) {
  std::string body;
  JsonWriter w(body);
  writeEnvelopeError(w, 1, "database access is not built yet");
  co_await c.json(500, w);
}
}  // namespace

Handler endpointsNotBuilt() { return notBuilt; }
