/*
 * Checks the metrics page by counting a fixed set of events, rendering the page and parsing the
 * text back into samples and types. The counters are shared by the whole suite: they are filled
 * once before the first test, and each test calls page(), which takes the totals afresh and adds
 * fixed pool and process figures. The tests only read the counts, so they can run in any order.
 * The expected numbers are sums over the events of the setup, so a changed event there can change
 * the results of several tests.
 */
#include "admin/exposition.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace admin {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The page's samples, "name{labels}" -> value, and its TYPE lines.
struct Page {
  // Values stay text, so that the way a number is written is compared too, such as "1700000000.5"
  // with no exponent.
  std::map<std::string, std::string> samples;
  std::map<std::string, std::string> types;
  // Counts the lines themselves, since the map folds a family typed twice into one entry.
  int typeLines = 0;
};

Page parse(const std::string& text) {
  Page p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test: it matches at the start of the line or not at all.
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      p.types[name] = type;
      ++p.typeLines;
      continue;
    }
    // HELP lines and other comments are dropped here, after the TYPE lines have been taken.
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, because a label's value may hold spaces itself.
    // "process_open_fds 7" gives the key "process_open_fds" and the value "7". A timestamp after
    // the value would break this split.
    size_t space = line.rfind(' ');
    p.samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return p;
}

class MetricsPage : public ::testing::Test {
 protected:
  // Runs once for the suite, not before each test: the counts add up, so a per-test setup would
  // multiply them.
  static void SetUpTestSuite() {
    metrics::enable();
    route_ = metrics::routeId("/exposition-test/:id");
    using metrics::Method;
    // The three requests of this route last 40, 50 and 3000 microseconds, 3090 in all, which is
    // the sum of 0.00309 seconds expected below.
    metrics::countRequest(route_, Method::Get, 200, microseconds(40));
    metrics::countRequest(route_, Method::Get, 200, microseconds(50));
    metrics::countRequest(route_, Method::Get, 404, milliseconds(3));
    metrics::countRequest(metrics::kNotFound, Method::Other, 404, microseconds(10));
    metrics::countRequest(metrics::kRedirect, Method::Get, 301, microseconds(10));
    // countAnswer takes no duration, so these two show up in the request counter but not in the
    // duration histogram.
    metrics::countAnswer(metrics::kProtocolError, Method::Other, 431);
    metrics::countAnswer(metrics::kAsteriskOptions, Method::Options, 200);
    // 300 ms lies between the bucket bounds 0.2 and 0.5 that the histogram test looks at.
    metrics::countStatement(metrics::Query::Lookup, metrics::Outcome::NotFound, milliseconds(300));
    metrics::countStatement(metrics::Query::List, metrics::Outcome::Error, milliseconds(1));
    // Five opened and two closed leave the 3 that the open connections gauge must show.
    for (int i = 0; i < 5; ++i) metrics::countConnectionOpened();
    metrics::countConnectionClosed(metrics::CloseReason::Surplus);
    metrics::countConnectionClosed(metrics::CloseReason::Broken);
    // One wait below and one above the 50 microsecond bound: that bucket must hold 1 and the count
    // must be 2.
    metrics::countPoolWait(microseconds(30));
    metrics::countPoolWait(milliseconds(20));
  }

  Page page() {
    // PageInputs holds the totals by reference, so they need a name here and must outlive the call
    // to metricsPage.
    metrics::Totals totals = metrics::totals();
    ProcessStats process{1234, 7, 1700000000.5, 2.25};
    // The pool figures go by position: 2 idle, 3 waiting, at most 8 idle and 16 open. They all
    // differ, so two swapped gauges would fail a test.
    text_ = metricsPage({totals, {2, 3, 8, 16}, process, "1.2.3"});
    return parse(text_);
  }

  static metrics::RouteId route_;
  // The page as it was written, kept so that a failed check can print it.
  std::string text_;
};
metrics::RouteId MetricsPage::route_;

// Compares the family in both directions: each series on the page must be wanted, and as the keys
// are unique, an equal number means that no wanted one is missing.
TEST_F(MetricsPage, RequestsByRoutePatternMethodAndStatus) {
  Page p = page();
  const std::string name = "endpoints_api_http_requests_total";
  const std::map<std::string, std::string> want = {
      {name + R"({route="/exposition-test/:id",method="GET",status="200"})", "2"},
      {name + R"({route="/exposition-test/:id",method="GET",status="404"})", "1"},
      {name + R"({route="not_found",method="other",status="404"})", "1"},
      {name + R"({route="redirect",method="GET",status="301"})", "1"},
      {name + R"({route="protocol_error",method="other",status="431"})", "1"},
      {name + R"({route="*",method="OPTIONS",status="200"})", "1"},
  };
  size_t seen = 0;
  for (const auto& [series, value] : p.samples) {
    // The brace keeps out other families whose names merely begin with this one.
    if (series.rfind(name + "{", 0) != 0) continue;
    ++seen;
    auto it = want.find(series);
    // ASSERT rather than EXPECT, because the next check dereferences the iterator.
    ASSERT_NE(it, want.end()) << "unexpected series " << series << "\n" << text_;
    EXPECT_EQ(value, it->second) << series;
  }
  EXPECT_EQ(seen, want.size()) << text_;
}

TEST_F(MetricsPage, DurationHistogramsAreCumulativeInSeconds) {
  Page p = page();
  const std::string h = "endpoints_api_http_request_duration_seconds";
  const std::string route = R"(route="/exposition-test/:id")";
  // operator[] yields an empty string for a missing key, so an absent series fails as a mismatch.
  EXPECT_EQ(p.types[h], "histogram");
  // Bounds are inclusive: 5e-05 is 50 microseconds, so both the 40 and the 50 microsecond requests
  // fall in. The 3 ms one joins them only from 0.005 on.
  EXPECT_EQ(p.samples[h + "_bucket{" + route + ",le=\"5e-05\"}"], "2");
  EXPECT_EQ(p.samples[h + "_bucket{" + route + ",le=\"0.0025\"}"], "2");
  EXPECT_EQ(p.samples[h + "_bucket{" + route + ",le=\"0.005\"}"], "3");
  EXPECT_EQ(p.samples[h + "_bucket{" + route + ",le=\"+Inf\"}"], "3");
  EXPECT_EQ(p.samples[h + "_count{" + route + "}"], "3");
  // Compared as a number, since a sum of floating-point durations may differ in its last digits.
  EXPECT_DOUBLE_EQ(std::stod(p.samples[h + "_sum{" + route + "}"]), 0.00309);
  // Answers the HTTP layer gave have a count and no duration.
  EXPECT_EQ(p.samples.count(h + "_count{route=\"protocol_error\"}"), 0u);
  EXPECT_EQ(p.samples[h + "_count{route=\"not_found\"}"], "1");

  const std::string s = "endpoints_api_db_statement_duration_seconds";
  EXPECT_EQ(p.samples[s + "_bucket{query=\"lookup\",le=\"0.2\"}"], "0");
  EXPECT_EQ(p.samples[s + "_bucket{query=\"lookup\",le=\"0.5\"}"], "1");
  EXPECT_EQ(p.samples[s + "_count{query=\"list\"}"], "1");
}

// Checks chosen series only, among them some at 0, which must be on the page before anything was
// counted for them.
TEST_F(MetricsPage, DatabaseAndProcessSeries) {
  Page p = page();
  const std::map<std::string, std::string> want = {
      {"endpoints_api_build_info{version=\"1.2.3\"}", "1"},
      {"endpoints_api_db_connections_opened_total", "5"},
      {"endpoints_api_db_connections_closed_total{reason=\"surplus\"}", "1"},
      {"endpoints_api_db_connections_closed_total{reason=\"bad_idle\"}", "0"},
      {"endpoints_api_db_connections_closed_total{reason=\"broken\"}", "1"},
      {"endpoints_api_db_connections_closed_total{reason=\"expired\"}", "0"},
      {"endpoints_api_db_connections_open", "3"},
      {"endpoints_api_db_connections_idle", "2"},
      {"endpoints_api_db_pool_max_idle", "8"},
      {"endpoints_api_db_pool_max_open", "16"},
      {"endpoints_api_db_pool_waiting", "3"},
      {"endpoints_api_db_pool_wait_duration_seconds_bucket{le=\"5e-05\"}", "1"},
      {"endpoints_api_db_pool_wait_duration_seconds_count", "2"},
      {"endpoints_api_db_statements_total{query=\"lookup\",outcome=\"ok\"}", "0"},
      {"endpoints_api_db_statements_total{query=\"lookup\",outcome=\"not_found\"}", "1"},
      {"endpoints_api_db_statements_total{query=\"lookup\",outcome=\"error\"}", "0"},
      {"endpoints_api_db_statements_total{query=\"list\",outcome=\"ok\"}", "0"},
      {"endpoints_api_db_statements_total{query=\"list\",outcome=\"error\"}", "1"},
      {"process_resident_memory_bytes", "1234"},
      {"process_open_fds", "7"},
      {"process_start_time_seconds", "1700000000.5"},
      {"process_cpu_seconds_total", "2.25"},
  };
  for (const auto& [series, value] : want) {
    auto it = p.samples.find(series);
    ASSERT_NE(it, p.samples.end()) << series << "\n" << text_;
    EXPECT_EQ(it->second, value) << series;
  }
  // A list has no not_found outcome, so that series must be absent, not merely 0.
  EXPECT_EQ(
      p.samples.count("endpoints_api_db_statements_total{query=\"list\",outcome=\"not_found\"}"),
      0u);
}

TEST_F(MetricsPage, EachFamilyIsTypedOnce) {
  Page p = page();
  const std::map<std::string, std::string> want = {
      {"endpoints_api_build_info", "gauge"},
      {"endpoints_api_http_requests_total", "counter"},
      {"endpoints_api_http_request_duration_seconds", "histogram"},
      {"endpoints_api_db_connections_opened_total", "counter"},
      {"endpoints_api_db_connections_closed_total", "counter"},
      {"endpoints_api_db_connections_open", "gauge"},
      {"endpoints_api_db_connections_idle", "gauge"},
      {"endpoints_api_db_statements_total", "counter"},
      {"endpoints_api_db_statement_duration_seconds", "histogram"},
      {"endpoints_api_db_pool_max_idle", "gauge"},
      {"endpoints_api_db_pool_max_open", "gauge"},
      {"endpoints_api_db_pool_waiting", "gauge"},
      {"endpoints_api_db_pool_wait_duration_seconds", "histogram"},
      {"process_cpu_seconds_total", "counter"},
      {"process_open_fds", "gauge"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_start_time_seconds", "gauge"},
  };
  // The whole maps are compared, so a new family on the page has to be added here too.
  EXPECT_EQ(p.types, want);
  EXPECT_EQ(p.typeLines, static_cast<int>(want.size()));
}

}  // namespace
}  // namespace admin
