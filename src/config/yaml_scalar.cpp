#include "config/yaml_scalar.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Unsigned digits in a base; nullopt on an empty text, a bad digit or
// overflow.
std::optional<uint64_t> parseDigits(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

// The prefix picks the base: 0x, 0o, 0b, a leading 0 for octal, else decimal.
std::optional<uint64_t> parseMagnitude(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        return parseDigits(s.substr(2), 16);
      case 'o':
      case 'O':
        return parseDigits(s.substr(2), 8);
      case 'b':
      case 'B':
        return parseDigits(s.substr(2), 2);
      default:
        return parseDigits(s.substr(1), 8);
    }
  }
  return parseDigits(s, 10);
}

std::optional<Node> parseInteger(std::string_view s) {
  bool negative = false;
  bool signedText = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    signedText = true;
    s.remove_prefix(1);
  }
  std::optional<uint64_t> m = parseMagnitude(s);
  if (!m) return std::nullopt;
  constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (*m > kMaxInt + 1) return std::nullopt;
    return Node::intValue(static_cast<int64_t>(0 - *m), "int");
  }
  if (*m <= kMaxInt) return Node::intValue(static_cast<int64_t>(*m), "int");
  if (signedText) return std::nullopt;  // "+" never reaches the unsigned range
  return Node::uintValue(*m, "uint64");
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool floatShaped(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A float-shaped text; nullopt when it overflows. Underflow gives zero.
std::optional<Node> parseFloat(std::string_view s) {
  std::string text(s);
  errno = 0;
  double d = std::strtod(text.c_str(), nullptr);  // the process never changes its C locale
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return Node::floatValue(d);
}

}  // namespace

Node resolvePlainScalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Node::null();
  if (s == "true" || s == "True" || s == "TRUE") return Node::boolValue(true);
  if (s == "false" || s == "False" || s == "FALSE") return Node::boolValue(false);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Node::floatValue(std::numeric_limits<double>::quiet_NaN());
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    double v = std::numeric_limits<double>::infinity();
    if (s == inf) return Node::floatValue(v);
    if (s.substr(1) == inf && s[0] == '+') return Node::floatValue(v);
    if (s.substr(1) == inf && s[0] == '-') return Node::floatValue(-v);
  }

  if (s[0] == '.') {
    if (floatShaped(s)) {
      if (auto f = parseFloat(s)) return *f;
    }
  } else if (isDigit(s[0]) || s[0] == '+' || s[0] == '-') {
    std::string plain;
    for (char c : s) {
      if (c != '_') plain += c;
    }
    if (auto i = parseInteger(plain)) return *i;
    if (floatShaped(plain)) {
      if (auto f = parseFloat(plain)) return *f;
    }
  }
  return Node::string(std::string(s));
}

std::string singleQuotedValue(std::string_view inner) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t brk = inner.find_first_of("\r\n", start);
    lines.push_back(inner.substr(start, brk - start));
    if (brk == std::string_view::npos) break;
    start = brk + (inner.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
  auto lstrip = [](std::string_view v) {
    size_t i = v.find_first_not_of(" \t");
    return i == std::string_view::npos ? std::string_view() : v.substr(i);
  };
  auto rstrip = [](std::string_view v) {
    size_t i = v.find_last_not_of(" \t");
    return i == std::string_view::npos ? std::string_view() : v.substr(0, i + 1);
  };

  std::string folded(lines.size() == 1 ? lines[0] : rstrip(lines[0]));
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t empty = 0;
    while (i + 1 < lines.size() && lstrip(lines[i]).empty()) {
      ++empty;
      ++i;
    }
    if (empty == 0) {
      folded += ' ';
    } else {
      folded.append(empty, '\n');
    }
    std::string_view line = lstrip(lines[i]);
    folded += i + 1 < lines.size() ? rstrip(line) : line;
  }

  std::string value;
  for (size_t i = 0; i < folded.size(); ++i) {
    value += folded[i];
    if (folded[i] == '\'' && i + 1 < folded.size() && folded[i + 1] == '\'') ++i;
  }
  return value;
}

CoreTag coreTag(std::string_view tag) {
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag == "!") return CoreTag::Str;  // the non-specific tag: text
  if (tag.substr(0, kPrefix.size()) != kPrefix) return CoreTag::None;
  std::string_view name = tag.substr(kPrefix.size());
  if (name == "str") return CoreTag::Str;
  if (name == "int") return CoreTag::Int;
  if (name == "float") return CoreTag::Float;
  if (name == "bool") return CoreTag::Bool;
  if (name == "null") return CoreTag::Null;
  if (name == "map") return CoreTag::Map;
  if (name == "seq") return CoreTag::Seq;
  return CoreTag::None;
}

std::optional<Node> resolveTaggedScalar(CoreTag tag, std::string_view text) {
  if (tag == CoreTag::Str || tag == CoreTag::None) return Node::string(std::string(text));
  Node n = resolvePlainScalar(text);
  switch (tag) {
    case CoreTag::Int:
      if (n.kind == Node::Kind::Int) return n;
      break;
    case CoreTag::Float:
      if (n.kind == Node::Kind::Float) return n;
      if (n.kind == Node::Kind::Int) {
        return Node::floatValue(n.isUnsigned ? static_cast<double>(static_cast<uint64_t>(n.integer))
                                             : static_cast<double>(n.integer));
      }
      break;
    case CoreTag::Bool:
      if (n.kind == Node::Kind::Bool) return n;
      break;
    case CoreTag::Null:
      if (n.kind == Node::Kind::Null) return n;
      break;
    default:
      break;
  }
  return std::nullopt;
}
