/*
 * Cuts text into numbered lines and trims blanks; both functions return views into the caller's
 * buffer, which must outlive them.
 */
#include "config/text_lines.h"

namespace config {

std::vector<TextLine> splitLines(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<TextLine> lines;
  size_t number = 1;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number++, line});
    // A last line without a newline is kept, while a final newline adds no empty line: "a\nb\n"
    // gives two.
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimBlank(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace config
