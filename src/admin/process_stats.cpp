/*
 * Gathers the process's figures from /proc: CPU time, start and memory from one line of
 * /proc/self/stat, the boot time from /proc/stat, and the descriptor count by listing
 * /proc/self/fd. The kernel counts in clock ticks and pages, which readProcessStats turns into
 * seconds and bytes.
 */
#include "admin/process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_text.h"

namespace admin {

namespace {

// Reads the leading digits and stops at the first other character, so text running on into the
// next line is fine. Without digits, or on overflow, the result is 0.
double number(std::string_view text) {
  unsigned long long v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return static_cast<double>(v);
}

// The fields of /proc/self/stat after the command name, which may itself
// hold spaces and parentheses: [0] is field 3, the state.
std::vector<std::string_view> statFields(std::string_view stat) {
  std::vector<std::string_view> fields;
  // The last parenthesis ends the name: for "7 (a) b) S 1" the fields start at "S".
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  stat.remove_prefix(close + 1);
  while (!stat.empty()) {
    size_t start = stat.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    size_t end = stat.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = stat.size();
    fields.push_back(stat.substr(start, end - start));
    stat.remove_prefix(end);
  }
  return fields;
}

// Seconds since the epoch at which the machine booted ("btime" of /proc/stat).
double bootTime() {
  std::string stat = base::readFileText("/proc/stat").value;
  // The newline in the pattern ties the match to the start of a line; the 7 below is the pattern's
  // length.
  size_t at = stat.find("\nbtime ");
  if (at == std::string::npos) return 0;
  return number(std::string_view(stat).substr(at + 7));
}

double openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  // Listing the directory takes a descriptor of its own, which shows up in the list and must not
  // be counted.
  int own = ::dirfd(dir);
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) continue;
    ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

ProcessStats readProcessStats() {
  ProcessStats s;
  std::string stat = base::readFileText("/proc/self/stat").value;
  std::vector<std::string_view> f = statFields(stat);
  // utime, stime, starttime and rss are fields 14, 15, 22 and 24.
  constexpr size_t kUtime = 14 - 3, kStime = 15 - 3, kStart = 22 - 3, kRss = 24 - 3;
  // kRss is the highest index used, 21, so this one check covers all four fields.
  if (f.size() > kRss) {
    double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    s.cpuSeconds = (number(f[kUtime]) + number(f[kStime])) / ticks;
    // starttime counts ticks since boot: at 100 ticks a second, 12345 ticks after a boot at
    // 1700000000 give 1700000123.45.
    s.startTimeSeconds = bootTime() + number(f[kStart]) / ticks;
    s.residentBytes = number(f[kRss]) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  }
  s.openDescriptors = openDescriptors();
  return s;
}

}  // namespace admin
