// The duration text used on the console: "0s", "850ns", "123.456µs",
// "1.2ms", "1.5s", "2m3.7s", "1h0m5s". Decimals keep only significant digits.
#pragma once

#include <chrono>
#include <string>

namespace base {

void appendDuration(std::string& out, std::chrono::nanoseconds d);
std::string durationText(std::chrono::nanoseconds d);

}  // namespace base
