#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"

namespace config {

namespace {

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string dateText(const toml::date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year),
                static_cast<int>(d.month), static_cast<int>(d.day));
  return buf;
}

std::string timeText(const toml::time& t) {
  std::string out = twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
  if (t.nanosecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out;
}

std::string offsetText(const toml::time_offset& o) {
  if (o.minutes == 0) return "Z";
  int m = o.minutes < 0 ? -o.minutes : o.minutes;
  return std::string(o.minutes < 0 ? "-" : "+") + twoDigits(m / 60) + ":" + twoDigits(m % 60);
}

Node toNode(const toml::node& n);

// Members in file order: the library keeps a table sorted by key.
Node tableNode(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (auto&& [key, value] : table) members.emplace_back(&key, &value);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const toml::source_position& pa = a.first->source().begin;
    const toml::source_position& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  Node map = Node::map();
  for (const auto& [key, value] : members) {
    map.members.emplace_back(std::string(key->str()), toNode(*value));
  }
  return map;
}

// Dates and times are values of their own: the decode step rejects them as
// unconvertible rather than guessing a text form for them.
Node toNode(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return tableNode(*n.as_table());
    case toml::node_type::array: {
      Node list = Node::list();
      for (const toml::node& item : *n.as_array()) list.items.push_back(toNode(item));
      return list;
    }
    case toml::node_type::string:
      return Node::string(n.as_string()->get());
    case toml::node_type::integer:
      return Node::intValue(n.as_integer()->get(), "int64");
    case toml::node_type::floating_point:
      return Node::floatValue(n.as_floating_point()->get());
    case toml::node_type::boolean:
      return Node::boolValue(n.as_boolean()->get());
    case toml::node_type::date:
      return Node::other("date", dateText(n.as_date()->get()));
    case toml::node_type::time:
      return Node::other("time", timeText(n.as_time()->get()));
    case toml::node_type::date_time: {
      const toml::date_time& dt = n.as_date_time()->get();
      std::string text = dateText(dt.date) + "T" + timeText(dt.time);
      if (dt.offset) text += offsetText(*dt.offset);
      return Node::other("datetime", std::move(text));
    }
    case toml::node_type::none:
      break;
  }
  return Node::null();
}

// The library's messages quote the offending text (a key, a number, a
// character of a string). Keep the kind of fault: drop everything after
// ", saw" and every quoted piece except a lone punctuation character such as
// '=' or ']', which is the syntax's own, so no file content reaches the
// console.
bool isSyntaxToken(std::string_view quoted) {
  return quoted == "\\n" || quoted == "\\r" ||
         (quoted.size() == 1 && std::ispunct(static_cast<unsigned char>(quoted[0])));
}

std::string tomlFaultKind(std::string_view description) {
  std::string_view text = description;
  if (size_t saw = text.find(", saw"); saw != std::string_view::npos) text = text.substr(0, saw);
  std::string out;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' && open == std::string_view::npos) {
      open = i;
    } else if (c == '\'') {
      std::string_view inside = text.substr(open + 1, i - open - 1);
      if (isSyntaxToken(inside)) out.append(text.substr(open, i - open + 1));
      open = std::string_view::npos;
    } else if (open == std::string_view::npos &&
               !(c == ' ' && (out.empty() || out.back() == ' '))) {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  return out;
}

// Past the string that starts with the quote at s[i]; a single-line string
// ends at the line break if it is not closed (toml++ then reports it).
size_t skipString(std::string_view s, size_t i) {
  char quote = s[i];
  size_t width = s.compare(i, 3, std::string(3, quote)) == 0 ? 3 : 1;
  for (i += width; i < s.size(); ++i) {
    if (quote == '"' && s[i] == '\\') {
      ++i;
    } else if (width == 1 && s[i] == '\n') {
      return i;
    } else if (s.compare(i, width, std::string(width, quote)) == 0) {
      return i + width;
    }
  }
  return s.size();
}

// toml++ makes a table of each part of a dotted key and walks that nesting
// recursively, so a key of very many parts overflows the stack inside the
// library. Key paths are therefore measured before it parses, in one pass:
// the parts of the last [table] header, of the key, and of the keys of the
// inline tables it sits in. Strings and comments are skipped; of a value only
// its arrays and inline tables matter. Returns the offset of the first key
// past kMaxNameParts, or npos.
size_t firstDeepKey(std::string_view s) {
  constexpr size_t npos = std::string_view::npos;
  struct Open {
    char bracket;  // [ or {
    size_t parts;  // of the key path it is the value of
  };
  std::vector<Open> open;
  size_t tableParts = 0;  // of the last header
  bool inKey = true;
  size_t keyStart = npos, keyBase = 0, dots = 0, valueParts = 0;
  auto startKey = [&](size_t base) {
    inKey = true;
    keyStart = npos;
    keyBase = base;
    dots = 0;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '#') {
      i = std::min(s.find('\n', i), s.size());
    } else if (c == '\n') {
      if (open.empty()) startKey(tableParts);
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (inKey && c == '[' && open.empty() && keyStart == npos) {
      size_t at = i++;  // a [table] or [[array of tables]] header
      size_t parts = 1;
      while (i < s.size() && s[i] != ']' && s[i] != '\n') {
        if (s[i] == '"' || s[i] == '\'') {
          i = skipString(s, i);
        } else {
          parts += s[i] == '.';
          ++i;
        }
      }
      if (parts > kMaxNameParts) return at;
      tableParts = parts;
      i = std::min(s.find('\n', i), s.size());  // "]", "]]", a comment
    } else if (inKey) {
      if (keyStart == npos) keyStart = i;
      if (c == '"' || c == '\'') {
        i = skipString(s, i);
        continue;
      }
      if (c == '.') {
        ++dots;
      } else if (c == '=') {
        valueParts = keyBase + dots + 1;
        if (valueParts > kMaxNameParts) return keyStart;
        inKey = false;
      } else if (c == '}' && !open.empty()) {  // an empty inline table
        open.pop_back();
        inKey = false;
      }
      ++i;
    } else {
      if (c == '"' || c == '\'') {
        i = skipString(s, i);
        continue;
      }
      if (c == '[' || c == '{') {
        open.push_back({c, valueParts});
        if (c == '{') startKey(valueParts);
      } else if (c == ',' && !open.empty()) {
        if (open.back().bracket == '{') {
          startKey(open.back().parts);
        } else {
          valueParts = open.back().parts;
        }
      } else if ((c == ']' || c == '}') && !open.empty()) {
        open.pop_back();
      }
      ++i;
    }
  }
  return npos;
}

}  // namespace

base::Result<Node> parseToml(std::string_view content) {
  if (size_t at = firstDeepKey(content); at != std::string_view::npos) {
    return base::Error::make(positionText(content, at) + std::string(kTooManyParts));
  }
  try {
    toml::table table = toml::parse(content);
    return tableNode(table);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return base::Error::make(positionText(at.line, at.column) + tomlFaultKind(e.description()));
  }
}

}  // namespace config
