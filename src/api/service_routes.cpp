/*
 * Fills ServiceHandlers by position, so the initialisers must follow the order of its fields.
 */
#include "api/service_routes.h"

#include "api/endpoint_handlers.h"
#include "api/service_handlers.h"

namespace api {

ServiceHandlers shippedHandlers(const std::shared_ptr<db::Database>& db) {
  return {listEndpoints(db), getEndpoint(db), getServerTime(), healthCheck};
}

}  // namespace api
