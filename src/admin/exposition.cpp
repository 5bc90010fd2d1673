/*
 * Turns counters and gauges already collected into Prometheus text. The page function starts a
 * list of metric families with the build series, passes it through one helper per subject, which
 * append to it, and serialises it at the end, so the order of those calls is the order of the
 * page. Small builders make the families and samples, converting nanoseconds to seconds and
 * per-slot counts to cumulative buckets. Nothing is kept between calls.
 */
#include "admin/exposition.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <limits>
#include <sstream>
#include <vector>

namespace admin {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// Every type other than Counter is stored as a gauge, so histograms need their own builder below.
// The type must match that of the family the sample joins, because the serialiser picks the field
// to print by the family's type.
ClientMetric value(MetricType type, double v, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  if (type == MetricType::Counter) {
    m.counter.value = v;
  } else {
    m.gauge.value = v;
  }
  return m;
}

// Prometheus buckets are cumulative, while the slots count each duration once: slots of 2, 3 and 1
// become buckets of 2, 5 and 6, and the sample count is 6.
ClientMetric histogram(const metrics::DurationTotals& d, std::vector<ClientMetric::Label> labels) {
  ClientMetric m;
  m.label = std::move(labels);
  uint64_t cumulative = 0;
  for (size_t i = 0; i < metrics::kDurationSlots; ++i) {
    cumulative += d.slots[i];
    // Bounds are kept in nanoseconds and shown in seconds, so 5000000 becomes 0.005. A slot beyond
    // the last bound gets infinity, the closing bucket that the format requires.
    double bound = i < metrics::kDurationBounds.size()
                       ? static_cast<double>(metrics::kDurationBounds[i]) / 1e9
                       : std::numeric_limits<double>::infinity();
    m.histogram.bucket.push_back({cumulative, bound});
  }
  // The count is the buckets' own total, so the two always agree.
  m.histogram.sample_count = cumulative;
  m.histogram.sample_sum = static_cast<double>(d.sumNanos) / 1e9;
  return m;
}

// Picks the routes whose duration histogram is shown even before their first request.
bool isPattern(metrics::RouteId id) {
  return id >= metrics::kFirstPattern && id != metrics::kOtherRoute;
}

// Walks every combination of route, method and status slot, but emits only the ones that have
// occurred; the full product would be mostly zeros. A request series therefore first appears with
// its first request.
void addRequests(std::vector<MetricFamily>& out, const metrics::Totals& t) {
  MetricFamily requests = family("endpoints_api_http_requests_total",
                                 "Requests the public listener answered, by route pattern "
                                 "(not_found, redirect, protocol_error or * where none), method "
                                 "and status.",
                                 MetricType::Counter);
  MetricFamily durations =
      family("endpoints_api_http_request_duration_seconds",
             "Time from the router taking a request until its answer was ready, by route pattern.",
             MetricType::Histogram);
  for (size_t r = 0; r < metrics::kRoutes; ++r) {
    auto route = static_cast<metrics::RouteId>(r);
    std::string label = metrics::routeLabel(route);
    // An id without a label has nothing to be shown under, so both its counts and its durations
    // are left out.
    if (label.empty()) continue;
    for (size_t m = 0; m < metrics::kMethods; ++m) {
      auto method = static_cast<metrics::Method>(m);
      for (size_t s = 0; s < metrics::kStatusSlots; ++s) {
        uint64_t n = t.requests(route, method, s);
        if (n == 0) continue;
        requests.metric.push_back(value(MetricType::Counter, static_cast<double>(n),
                                        {{"route", label},
                                         {"method", std::string(metrics::methodLabel(method))},
                                         {"status", std::string(metrics::statusLabel(s))}}));
      }
    }
    metrics::DurationTotals d = t.requestDurations(route);
    // Routes that are not patterns get a histogram only once something was timed for them, whereas
    // patterns start with an all-zero one.
    if (isPattern(route) || d.count() > 0) {
      durations.metric.push_back(histogram(d, {{"route", label}}));
    }
  }
  out.push_back(std::move(requests));
  out.push_back(std::move(durations));
}

// The gauges come from the pool's momentary figures, the wait histogram from the running totals.
// The histogram is emitted even when no statement has waited, with zero counts.
void addPool(std::vector<MetricFamily>& out, const metrics::Totals& t, const PoolFigures& pool) {
  const struct {
    const char* name;
    const char* help;
    size_t v;
  } gauges[] = {
      {"endpoints_api_db_pool_max_idle", "Idle database connections the pool keeps (db.max_idle).",
       pool.maxIdle},
      {"endpoints_api_db_pool_max_open",
       "Database connections the pool opens at most (db.max_open); 0: no bound.", pool.maxOpen},
      {"endpoints_api_db_pool_waiting",
       "Statements waiting now for a connection, the pool being at db.max_open.", pool.waiting},
  };
  for (const auto& g : gauges) {
    MetricFamily f = family(g.name, g.help, MetricType::Gauge);
    f.metric.push_back(value(MetricType::Gauge, static_cast<double>(g.v)));
    out.push_back(std::move(f));
  }
  MetricFamily waits = family("endpoints_api_db_pool_wait_duration_seconds",
                              "Time a statement waited for a connection at db.max_open, for "
                              "those that waited.",
                              MetricType::Histogram);
  waits.metric.push_back(histogram(t.poolWaits(), {}));
  out.push_back(std::move(waits));
}

// The idle count is passed in from the pool, whereas the open count is derived here from the
// opened and closed counters. The two have different sources and need not agree at every instant.
void addDatabase(std::vector<MetricFamily>& out, const metrics::Totals& t, size_t idle) {
  using metrics::CloseReason;
  MetricFamily opened = family("endpoints_api_db_connections_opened_total",
                               "Database connections the pool opened.", MetricType::Counter);
  opened.metric.push_back(value(MetricType::Counter, static_cast<double>(t.connectionsOpened())));
  MetricFamily closed = family("endpoints_api_db_connections_closed_total",
                               "Database connections the pool closed: surplus (more idle than it "
                               "keeps), bad_idle (failed the idle check), broken (failed during "
                               "an operation) or expired (older than db.max_lifetime).",
                               MetricType::Counter);
  // Summed over all reasons while their series are written, to serve the open gauge below. Unlike
  // the request series, a reason with a zero count is still emitted.
  uint64_t closedAll = 0;
  for (size_t i = 0; i < metrics::kCloseReasons; ++i) {
    auto reason = static_cast<CloseReason>(i);
    uint64_t n = t.connectionsClosed(reason);
    closedAll += n;
    closed.metric.push_back(value(MetricType::Counter, static_cast<double>(n),
                                  {{"reason", std::string(metrics::closeReasonLabel(reason))}}));
  }
  MetricFamily open = family("endpoints_api_db_connections_open",
                             "Database connections open now, idle or in use.", MetricType::Gauge);
  uint64_t opens = t.connectionsOpened();
  // The subtraction is unsigned, so it is guarded: 7 opened and 5 closed give 2, but 3 opened and
  // 4 closed give 0 instead of wrapping to an enormous number.
  open.metric.push_back(
      value(MetricType::Gauge, opens > closedAll ? static_cast<double>(opens - closedAll) : 0.0));
  MetricFamily idleNow = family("endpoints_api_db_connections_idle",
                                "Database connections idle in the pool now.", MetricType::Gauge);
  idleNow.metric.push_back(value(MetricType::Gauge, static_cast<double>(idle)));

  MetricFamily statements = family("endpoints_api_db_statements_total",
                                   "Statements run, by query (list, lookup) and outcome (ok, "
                                   "not_found, error).",
                                   MetricType::Counter);
  MetricFamily durations =
      family("endpoints_api_db_statement_duration_seconds",
             "Time a statement took, taking its connection included, as the query log times it.",
             MetricType::Histogram);
  // Outcomes are split in the counter only; each query has a single histogram. With the two
  // queries and three outcomes named in the help text, skipping the one pair leaves five counter
  // series, present even at zero.
  for (size_t q = 0; q < metrics::kQueries; ++q) {
    auto query = static_cast<metrics::Query>(q);
    std::string queryLabel(metrics::queryLabel(query));
    for (size_t o = 0; o < metrics::kOutcomes; ++o) {
      auto outcome = static_cast<metrics::Outcome>(o);
      // The list finds nothing without it being an error: no not_found.
      if (query == metrics::Query::List && outcome == metrics::Outcome::NotFound) continue;
      statements.metric.push_back(
          value(MetricType::Counter, static_cast<double>(t.statements(query, outcome)),
                {{"query", queryLabel}, {"outcome", std::string(metrics::outcomeLabel(outcome))}}));
    }
    durations.metric.push_back(histogram(t.statementDurations(query), {{"query", queryLabel}}));
  }
  // The families are moved out only now, since the loops above were still adding samples to them.
  out.push_back(std::move(opened));
  out.push_back(std::move(closed));
  out.push_back(std::move(open));
  out.push_back(std::move(idleNow));
  out.push_back(std::move(statements));
  out.push_back(std::move(durations));
}

// These names carry no service prefix because they follow the Prometheus convention for process
// metrics, which common dashboards rely on.
void addProcess(std::vector<MetricFamily>& out, const ProcessStats& p) {
  const struct {
    const char* name;
    const char* help;
    MetricType type;
    double v;
  } rows[] = {
      {"process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
       MetricType::Counter, p.cpuSeconds},
      {"process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
       p.openDescriptors},
      {"process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
       p.residentBytes},
      {"process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
       MetricType::Gauge, p.startTimeSeconds},
  };
  // The row's type goes to both the family and its sample, which keeps the two in step.
  for (const auto& r : rows) {
    MetricFamily f = family(r.name, r.help, r.type);
    f.metric.push_back(value(r.type, r.v));
    out.push_back(std::move(f));
  }
}

}  // namespace

std::string metricsPage(const PageInputs& in) {
  std::vector<MetricFamily> families;
  MetricFamily build =
      family("endpoints_api_build_info",
             "The running build; its version is the label, the value is 1.", MetricType::Gauge);
  // The constant 1 lets queries join the version label onto other series by multiplication.
  build.metric.push_back(value(MetricType::Gauge, 1, {{"version", std::string(in.version)}}));
  families.push_back(std::move(build));
  addRequests(families, in.totals);
  addDatabase(families, in.totals, in.pool.idle);
  addPool(families, in.totals, in.pool);
  addProcess(families, in.process);

  std::ostringstream text;
  prometheus::TextSerializer().Serialize(text, families);
  // Calling str() on the moved stream lets C++20 hand over the buffer instead of copying the page.
  return std::move(text).str();
}

}  // namespace admin
