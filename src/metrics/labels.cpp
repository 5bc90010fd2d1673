/*
 * Turns methods, statuses and route patterns into small array indices for the counters, and turns
 * the indices back into label text for readers. Methods and statuses use tables fixed at compile
 * time and need no lock. Route patterns are registered as they come, in one process-wide table
 * behind a mutex; entries are not removed, so an id keeps its meaning.
 */
#include "metrics/labels.h"

#include <array>
#include <mutex>

namespace metrics {

namespace {

// In the order of the Method enum, since methodOf() and methodLabel() cast between index and
// enumerator.
constexpr std::array<std::string_view, kMethods> kMethodLabels = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "other"};

// The registered codes (RFC 9110 and the codes it points to), ascending.
constexpr std::array<int, 62> kCodes = {
    100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
    302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
    410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424, 425, 426, 428,
    429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
constexpr std::array<std::string_view, 5> kClassLabels = {"1xx", "2xx", "3xx", "4xx", "5xx"};
// Slots 0-61 are the codes, 62-66 the classes and 67 is "other".
constexpr size_t kClassSlot = kCodes.size();
constexpr size_t kOtherSlot = kClassSlot + kClassLabels.size();

// status - 100 -> slot, built once at compile time.
constexpr std::array<uint8_t, 500> kSlotOfStatus = [] {
  std::array<uint8_t, 500> slots{};
  // Every status first gets its class slot, and the registered codes then overwrite theirs, so the
  // loops can't be swapped. 299 keeps 62 + 199 / 100 = 63, "2xx", while 404 becomes 26, its index
  // in kCodes.
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i] = static_cast<uint8_t>(kClassSlot + i / 100);
  }
  for (size_t i = 0; i < kCodes.size(); ++i) {
    slots[static_cast<size_t>(kCodes[i] - 100)] = static_cast<uint8_t>(i);
  }
  return slots;
}();

// Status labels of the registered codes, as text.
const std::array<std::string, kCodes.size()>& codeLabels() {
  // Built once, on first use; statusLabel() returns views into these strings, so they must outlive
  // the call.
  static const std::array<std::string, kCodes.size()> labels = [] {
    std::array<std::string, kCodes.size()> out;
    for (size_t i = 0; i < kCodes.size(); ++i) out[i] = std::to_string(kCodes[i]);
    return out;
  }();
  return labels;
}

struct Routes {
  std::mutex mu;
  std::array<std::string, kRoutes> labels;  // guarded by mu
  size_t used = kFirstPattern;              // guarded by mu
  Routes() {
    labels[kNotFound] = "not_found";
    labels[kRedirect] = "redirect";
    labels[kProtocolError] = "protocol_error";
    labels[kAsteriskOptions] = "*";
    labels[kOtherRoute] = "other";
  }
};

Routes& routes() {
  // Never destroyed: threads may still scrape while the process exits.
  static Routes* r = new Routes;
  return *r;
}

}  // namespace

// Ties the header's constant, which sizes the counter arrays, to the tables here: 62 + 5 + 1 = 68.
static_assert(kOtherSlot + 1 == kStatusSlots);

Method methodOf(std::string_view method) {
  // Nearly every request is a GET: settled without the table walk.
  if (method == "GET") return Method::Get;
  for (size_t i = 1; i + 1 < kMethods; ++i) {
    if (kMethodLabels[i] == method) return static_cast<Method>(i);
  }
  return Method::Other;
}

std::string_view methodLabel(Method method) {
  return kMethodLabels[static_cast<size_t>(method)];
}

size_t statusSlot(int status) {
  // Checked before the cast below, which would turn a status under 100 into a huge index.
  if (status < 100 || status > 599) return kOtherSlot;
  return kSlotOfStatus[static_cast<size_t>(status - 100)];
}

std::string_view statusLabel(size_t slot) {
  if (slot < kCodes.size()) return codeLabels()[slot];
  if (slot < kOtherSlot) return kClassLabels[slot - kClassSlot];
  return "other";
}

// One lock covers both the search and the registration, so two threads bringing the same new
// pattern can't take two slots. Ids 4 to 14 go to patterns; once used reaches 15, new ones share
// kOtherRoute.
RouteId routeId(std::string_view pattern) {
  Routes& r = routes();
  std::lock_guard<std::mutex> lock(r.mu);
  for (size_t i = kFirstPattern; i < r.used; ++i) {
    if (r.labels[i] == pattern) return static_cast<RouteId>(i);
  }
  if (r.used == kOtherRoute) return kOtherRoute;
  r.labels[r.used] = std::string(pattern);
  return static_cast<RouteId>(r.used++);
}

// Returns a copy, because the stored strings may only be read under the lock.
std::string routeLabel(RouteId id) {
  Routes& r = routes();
  std::lock_guard<std::mutex> lock(r.mu);
  return id < kRoutes ? r.labels[id] : std::string();
}

std::string_view queryLabel(Query query) {
  return query == Query::List ? "list" : "lookup";
}

std::string_view outcomeLabel(Outcome outcome) {
  constexpr std::array<std::string_view, kOutcomes> labels = {"ok", "not_found", "error"};
  return labels[static_cast<size_t>(outcome)];
}

std::string_view closeReasonLabel(CloseReason reason) {
  constexpr std::array<std::string_view, kCloseReasons> labels = {"surplus", "bad_idle", "broken",
                                                                  "expired"};
  return labels[static_cast<size_t>(reason)];
}

}  // namespace metrics
