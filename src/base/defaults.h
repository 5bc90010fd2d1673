// The values the service falls back on, in one place: the configuration
// registers them as its defaults, and start-up and the database use them
// again where a value is still empty.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Every local address, IPv4 and IPv6, on port 9090.
inline constexpr std::string_view kDefaultListenAddr = ":9090";
inline constexpr std::string_view kDefaultDBPort = "3306";

// The pool: idle connections kept, and no bound on open ones (0).
inline constexpr size_t kDefaultMaxIdle = 2;
inline constexpr size_t kDefaultMaxOpen = 0;
// The most either pool setting takes: the most connections MariaDB allows.
inline constexpr size_t kMaxPoolSetting = 100000;
// The longest database time setting, in seconds: a week.
inline constexpr size_t kMaxDBSeconds = 7 * 24 * 3600;
// The longest drain a stop may wait for, in seconds.
inline constexpr size_t kMaxDrainSeconds = 3600;

}  // namespace base
