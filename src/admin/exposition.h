// The metrics page: every series of the admin listener's /metrics in the
// Prometheus text format 0.0.4, written by prometheus-cpp's serializer from
// the counts the service kept (metrics/), the pool's figures and the
// process's own figures.
//
// Series that can only appear once something happened (a status, a method)
// are left out while their count is 0; the route patterns, statement kinds
// and close reasons are always there, so rates start from zero.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "admin/process_stats.h"
#include "metrics/counters.h"

namespace admin {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The pool as it stands when the page is made.
struct PoolFigures {
  size_t idle = 0;
  size_t waiting = 0;  // statements waiting for a connection at the bound
  size_t maxIdle = 0;
  size_t maxOpen = 0;  // 0: no bound
};

struct PageInputs {
  const metrics::Totals& totals;
  PoolFigures pool;
  ProcessStats process;
  std::string_view version;
};

std::string metricsPage(const PageInputs& in);

}  // namespace admin
