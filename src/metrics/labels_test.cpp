/*
 * Checks that each label maps to its slot and back, including the fallbacks for unknown methods,
 * unregistered statuses and surplus routes. The route test fills the process-wide table for good,
 * so a new pattern registered after it in the same process gets kOtherRoute.
 */
#include "metrics/labels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace metrics {
namespace {

TEST(MetricLabels, MethodsAreTakenExactlyAsReceived) {
  const struct {
    std::string_view method;
    std::string_view label;
  } cases[] = {{"GET", "GET"},         {"HEAD", "HEAD"},      {"POST", "POST"},
               {"PUT", "PUT"},         {"DELETE", "DELETE"},  {"CONNECT", "CONNECT"},
               {"OPTIONS", "OPTIONS"}, {"TRACE", "TRACE"},    {"PATCH", "PATCH"},
               {"get", "other"},       {"PROPFIND", "other"}, {"", "other"},
               {"GETS", "other"},      {"GET ", "other"}};
  for (const auto& c : cases) {
    EXPECT_EQ(methodLabel(methodOf(c.method)), c.label) << c.method;
  }
}

TEST(MetricLabels, StatusesKeepTheirCodeOrFallBackToTheirClass) {
  const struct {
    int status;
    std::string_view label;
  } cases[] = {{200, "200"}, {301, "301"},  {404, "404"},   {431, "431"}, {500, "500"},
               {505, "505"}, {511, "511"},  {100, "100"},   {299, "2xx"}, {599, "5xx"},
               {150, "1xx"}, {99, "other"}, {600, "other"}, {0, "other"}, {-200, "other"}};
  for (const auto& c : cases) {
    size_t slot = statusSlot(c.status);
    // statusLabel() answers "other" for a slot past the end too, so the label check alone would
    // miss a bad index.
    ASSERT_LT(slot, kStatusSlots) << c.status;
    EXPECT_EQ(statusLabel(slot), c.label) << c.status;
  }
}

TEST(MetricLabels, EveryStatusSlotHasOneLabel) {
  std::set<std::string> seen;
  for (size_t slot = 0; slot < kStatusSlots; ++slot) {
    std::string label(statusLabel(slot));
    EXPECT_FALSE(label.empty()) << slot;
    // insert() reports false for a label already seen.
    EXPECT_TRUE(seen.insert(label).second) << "two slots labelled " << label;
    // A code's own slot is found again from the code.
    if (label.size() == 3 && label[1] != 'x' && label != "oth") {
      // Only numeric labels get here, so stoi can't throw: the class labels have an x in second
      // place and "other" is five characters long.
      EXPECT_EQ(statusSlot(std::stoi(label)), slot) << label;
    }
  }
}

TEST(MetricLabels, RoutePatternsGetOneIdEachUntilTheSlotsRunOut) {
  EXPECT_EQ(routeLabel(kNotFound), "not_found");
  EXPECT_EQ(routeLabel(kRedirect), "redirect");
  EXPECT_EQ(routeLabel(kProtocolError), "protocol_error");
  EXPECT_EQ(routeLabel(kAsteriskOptions), "*");
  EXPECT_EQ(routeLabel(kOtherRoute), "other");

  // Needs two free slots, so it comes before the fill; in a full table both ids would be
  // kOtherRoute.
  RouteId a = routeId("/labels-test/a/:id");
  RouteId b = routeId("/labels-test/b");
  EXPECT_NE(a, b);
  EXPECT_EQ(routeId("/labels-test/a/:id"), a);
  EXPECT_EQ(routeLabel(a), "/labels-test/a/:id");
  EXPECT_EQ(routeLabel(b), "/labels-test/b");

  // Filling every slot: the later patterns share "other", the earlier ones
  // keep theirs.
  for (int i = 0; i < static_cast<int>(kRoutes); ++i)
    routeId("/labels-test/fill/" + std::to_string(i));
  // Sixteen fill patterns exceed the eleven slots patterns can have, so the table is full whatever
  // was registered earlier.
  EXPECT_EQ(routeId("/labels-test/one-too-many"), kOtherRoute);
  EXPECT_EQ(routeLabel(kOtherRoute), "other");
  // routeId() searches before it tests for a full table, so known patterns are still found.
  EXPECT_EQ(routeId("/labels-test/a/:id"), a);
  EXPECT_EQ(routeLabel(a), "/labels-test/a/:id");
}

}  // namespace
}  // namespace metrics
