/*
 * Builds the prefixes that parser messages start with, from a byte offset or from a known line and
 * column.
 */
#include "config/reader_position.h"

#include <algorithm>

namespace config {

std::string positionText(std::string_view content, size_t offset) {
  offset = std::min(offset, content.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (content[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return positionText(line, offset - lineStart + 1);
}

std::string positionText(size_t line, size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

std::string lineText(size_t line) {
  return "line " + std::to_string(line) + ": ";
}

}  // namespace config
