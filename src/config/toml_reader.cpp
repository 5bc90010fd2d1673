#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/reader_position.h"
#include "config/readers.h"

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

}  // namespace

Result<Node> parseToml(std::string_view content) {
  try {
    toml::table table = toml::parse(content);
    return tableNode(table);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return Error::make(positionText(at.line, at.column) + tomlFaultKind(e.description()));
  }
}
