// Line splitting shared by the line-based configuration readers (INI,
// properties, dotenv): "\n" ends a line, a "\r" before it is dropped, and a
// UTF-8 byte order mark at the start of the file is skipped.
#pragma once

#include <string_view>
#include <vector>

namespace config {

struct TextLine {
  size_t number;  // from 1
  std::string_view text;
};

std::vector<TextLine> splitLines(std::string_view content);

// Without leading and trailing spaces and tabs.
std::string_view trimBlank(std::string_view s);

}  // namespace config
