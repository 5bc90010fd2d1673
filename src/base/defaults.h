// The two addresses the service falls back on, in one place: the
// configuration registers them as its defaults, and start-up and the
// database use them again where a value is still empty.
#pragma once

#include <string_view>

// Every local address, IPv4 and IPv6, on port 9090.
inline constexpr std::string_view kDefaultListenAddr = ":9090";
inline constexpr std::string_view kDefaultDBPort = "3306";
