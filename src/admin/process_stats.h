// The process's own figures for the metrics page, read from /proc when
// asked: a handful of small reads, no waiting on anything but the kernel.
#pragma once

namespace admin {

struct ProcessStats {
  double residentBytes = 0;     // resident set size
  double openDescriptors = 0;   // open file descriptors
  double startTimeSeconds = 0;  // when the process started, in seconds since the Unix epoch
  double cpuSeconds = 0;        // user and system CPU time used so far
};

// A figure that cannot be read stays 0.
ProcessStats readProcessStats();

}  // namespace admin
