// The label values of the service's metrics. Each label is a small closed
// set, so a count is a slot in a fixed array and no request text ever
// becomes a label value.
//
// Route ids are registered during start-up (the router registers its
// patterns); lookups of labels are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {

// Request methods, exactly as received: "get" is Other, as it is to the
// router.
enum class Method : uint8_t { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch, Other };
inline constexpr size_t kMethods = 10;
Method methodOf(std::string_view method);
std::string_view methodLabel(Method method);

// Statuses: each code of the HTTP status registry has a slot of its own,
// any other code counts under its class ("2xx"), and anything outside
// 100-599 under "other".
inline constexpr size_t kStatusSlots = 68;
size_t statusSlot(int status);
std::string_view statusLabel(size_t slot);

// Routes: a matched route is labelled with its pattern
// ("/api/v1/endpoints/:id"); the answers no pattern gave have fixed labels.
using RouteId = uint8_t;
inline constexpr size_t kRoutes = 16;
inline constexpr RouteId kNotFound = 0;         // "not_found": no route matched
inline constexpr RouteId kRedirect = 1;         // "redirect": the trailing-slash redirect
inline constexpr RouteId kProtocolError = 2;    // "protocol_error": refused before routing
inline constexpr RouteId kAsteriskOptions = 3;  // "*": OPTIONS *, answered before routing
inline constexpr RouteId kFirstPattern = 4;
inline constexpr RouteId kOtherRoute = kRoutes - 1;  // "other": patterns past the last slot
// The id of a route pattern, registered on first use; the same pattern
// always gets the same id.
RouteId routeId(std::string_view pattern);
// The label of an id; empty for an id no pattern has taken yet.
std::string routeLabel(RouteId id);

// The database side.
enum class Query : uint8_t { List, Lookup };
inline constexpr size_t kQueries = 2;
std::string_view queryLabel(Query query);

enum class Outcome : uint8_t { Ok, NotFound, Error };
inline constexpr size_t kOutcomes = 3;
std::string_view outcomeLabel(Outcome outcome);

// Why the pool closed a connection: more idle ones than it keeps, an idle
// one that failed its check, or one that broke during an operation.
// Expired: older than db.max_lifetime.
enum class CloseReason : uint8_t { Surplus, BadIdle, Broken, Expired };
inline constexpr size_t kCloseReasons = 4;
std::string_view closeReasonLabel(CloseReason reason);

}  // namespace metrics
