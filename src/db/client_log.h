// The MySQL client's diagnostic lines on standard error:
// "[mysql] YYYY/MM/DD HH:MM:SS file.cpp:LINE: message", one write each.
// Safe from any thread.
#pragma once

#include <source_location>
#include <string_view>

namespace db {

void writeClientLine(std::string_view message,
                     std::source_location where = std::source_location::current());

}  // namespace db
