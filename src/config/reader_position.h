// Positions in parser messages of the configuration readers. A message names
// where the fault is and what kind it is, never a piece of the file: the file
// holds the database password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace config {

// "line L, column C: " for a byte offset into content; lines and columns
// count from 1, columns in bytes.
std::string positionText(std::string_view content, size_t offset);
// "line L, column C: " for a known line and column.
std::string positionText(size_t line, size_t column);
// "line L: " for a whole-line fault.
std::string lineText(size_t line);

}  // namespace config
