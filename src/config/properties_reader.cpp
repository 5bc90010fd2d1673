// Properties: "key = value", "key: value" or "key value" lines; comment lines
// start with "#" or "!"; a line ending in an odd number of backslashes
// continues on the next one, whose leading blanks are dropped. Escapes in
// keys and values: \t \n \r \f, \uXXXX (UTF-16, written out as UTF-8), and a
// backslash before any other character stands for that character (so "\="
// and "\ " can be part of a key). Values are text; each key is split at
// every dot into nested maps. ${name} in a value takes the value of the key
// name of the same file, else the environment variable name, else nothing.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "config/keyed_values.h"
#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"
#include "config/reference_expansion.h"
#include "config/text_lines.h"

namespace config {

namespace {

struct LogicalLine {
  size_t number;  // of its first natural line
  std::string text;
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}

std::string_view skipBlank(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool endsInContinuation(std::string_view s) {
  size_t backslashes = 0;
  while (backslashes < s.size() && s[s.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

std::vector<LogicalLine> logicalLines(std::string_view content) {
  std::vector<LogicalLine> out;
  std::optional<LogicalLine> open;
  for (const TextLine& natural : splitLines(content)) {
    std::string_view text = skipBlank(natural.text);
    if (!open) {
      if (text.empty() || text.front() == '#' || text.front() == '!') continue;
      open = LogicalLine{natural.number, {}};
    }
    if (endsInContinuation(text)) {
      open->text.append(text.substr(0, text.size() - 1));
      continue;
    }
    open->text.append(text);
    out.push_back(std::move(*open));
    open.reset();
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

// Reads four hex digits at s[i..]; -1 when malformed.
long hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = base::hexValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Decodes the escapes of s; false on a malformed \u escape.
bool unescape(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      if (s[i] != '\\') out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        long unit = hex4(s, i + 1);
        if (unit < 0) return false;
        i += 4;
        char32_t rune = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < s.size() && s[i + 1] == '\\' &&
            s[i + 2] == 'u') {
          long low = hex4(s, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;  // a lone surrogate
        base::appendUtf8(out, rune);
        break;
      }
      default:
        out += c;
    }
  }
  return true;
}

std::optional<Reference> findReference(std::string_view value, size_t from) {
  size_t open = value.find("${", from);
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = value.find('}', open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return Reference{open, close + 1, value.substr(open + 2, close - open - 2)};
}

}  // namespace

base::Result<Node> parseProperties(std::string_view content) {
  KeyedValues<std::string> entries;
  for (const LogicalLine& line : logicalLines(content)) {
    std::string_view text = line.text;
    size_t end = 0;
    while (end < text.size() && text[end] != '=' && text[end] != ':' && !isBlank(text[end])) {
      end += text[end] == '\\' ? 2 : 1;
    }
    end = std::min(end, text.size());
    std::string_view rest = skipBlank(text.substr(end));
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) {
      rest = skipBlank(rest.substr(1));
    }
    std::string key;
    std::string value;
    if (!unescape(text.substr(0, end), key) || !unescape(rest, value)) {
      return base::Error::make(lineText(line.number) + "malformed \\uXXXX escape");
    }
    if (dottedParts(key) > kMaxNameParts) {
      return base::Error::make(lineText(line.number) + std::string(kTooManyParts));
    }
    entries.set(std::move(key), std::move(value), line.number);
  }

  ReferenceSyntax syntax{
      findReference,
      [&entries](std::string_view name, size_t) { return entries.find(name); },
      [](const Reference& ref, std::string_view) {
        const char* env = std::getenv(std::string(ref.name).c_str());
        return std::string(env ? env : "");
      },
  };
  base::Result<std::vector<std::string>> expanded =
      expandReferences(entries.values(), entries.lines(), syntax);
  if (!expanded.ok()) return expanded.error;

  NestedKeys tree;
  for (size_t i = 0; i < entries.size(); ++i) {
    tree.setText(splitDots(entries.key(i)), std::move(expanded.value[i]));
  }
  return tree.toNode();
}

}  // namespace config
