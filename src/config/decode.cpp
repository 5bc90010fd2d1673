#include "config/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kShownValueBytes = 64;

std::string kindName(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "invalid";
    case Node::Kind::String:
      return "string";
    case Node::Kind::Bool:
      return "bool";
    case Node::Kind::List:
      return "slice";
    case Node::Kind::Map:
      return "map";
    case Node::Kind::Int:
    case Node::Kind::Float:
    case Node::Kind::Other:
      return n.typeName;
  }
  return "invalid";
}

void appendFloat(std::string& out, double d, std::chars_format format) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, format);
    out.append(buf, end);
  }
}

void appendInt(std::string& out, const Node& n) {
  if (n.isUnsigned) {
    out += std::to_string(static_cast<uint64_t>(n.integer));
  } else {
    out += std::to_string(n.integer);
  }
}

// A readable form of any value for an error entry; stops once limit bytes
// are there, so a huge value costs nothing.
void appendShown(std::string& out, const Node& n, size_t limit) {
  if (out.size() >= limit) return;
  switch (n.kind) {
    case Node::Kind::Null:
      out += "<nil>";
      break;
    case Node::Kind::String:
    case Node::Kind::Other:
      out.append(n.text, 0, limit - out.size());
      break;
    case Node::Kind::Bool:
      out += n.boolean ? "true" : "false";
      break;
    case Node::Kind::Int:
      appendInt(out, n);
      break;
    case Node::Kind::Float:
      appendFloat(out, n.number, std::chars_format::general);
      break;
    case Node::Kind::List:
      out += '[';
      for (size_t i = 0; i < n.items.size() && out.size() < limit; ++i) {
        if (i > 0) out += ' ';
        appendShown(out, n.items[i], limit);
      }
      out += ']';
      break;
    case Node::Kind::Map:
      out += "map[";
      for (size_t i = 0; i < n.members.size() && out.size() < limit; ++i) {
        if (i > 0) out += ' ';
        out.append(n.members[i].first, 0, limit - std::min(limit, out.size()));
        out += ':';
        appendShown(out, n.members[i].second, limit);
      }
      out += ']';
      break;
  }
}

const Node* member(const Node& map, std::string_view key) {
  for (const auto& [k, v] : map.members) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return &v;
    }
  }
  return nullptr;
}

struct Field {
  std::string_view key;
  std::string* target;
  bool secret;
};

void decodeSection(const Node& settings, std::string_view section, std::vector<Field> fields,
                   std::vector<std::string>& errors) {
  const Node* value = member(settings, section);
  if (value == nullptr) return;
  if (value->kind != Node::Kind::Map) {
    errors.push_back("'" + std::string(section) + "' expected a map, got '" + kindName(*value) +
                     "'");
    return;
  }
  for (const Field& f : fields) {
    const Node* v = member(*value, f.key);
    if (v == nullptr) continue;
    if (scalarText(*v, *f.target)) continue;
    std::string shown;
    if (f.secret) {
      shown = "<hidden>";
    } else {
      appendShown(shown, *v, kShownValueBytes);
      if (shown.size() > kShownValueBytes) shown.resize(kShownValueBytes);
    }
    errors.push_back("'" + std::string(section) + "." + std::string(f.key) +
                     "' expected type 'string', got unconvertible type '" + kindName(*v) +
                     "', value: '" + shown + "'");
  }
}

}  // namespace

bool scalarText(const Node& value, std::string& out) {
  out.clear();
  switch (value.kind) {
    case Node::Kind::String:
      out = value.text;
      return true;
    case Node::Kind::Bool:
      out = value.boolean ? "1" : "0";
      return true;
    case Node::Kind::Int:
      appendInt(out, value);
      return true;
    case Node::Kind::Float:
      appendFloat(out, value.number, std::chars_format::fixed);
      return true;
    default:
      return false;
  }
}

Result<Config> decodeConfig(const Node& settings) {
  Config c;
  std::vector<std::string> errors;
  decodeSection(settings, "server", {{"addr", &c.Server.Addr, false}}, errors);
  decodeSection(settings, "db",
                {{"host", &c.DB.Host, false},
                 {"port", &c.DB.Port, false},
                 {"user", &c.DB.User, false},
                 {"pass", &c.DB.Pass, true},
                 {"name", &c.DB.Name, false}},
                errors);
  if (errors.empty()) return c;

  std::sort(errors.begin(), errors.end());
  std::string text = std::to_string(errors.size()) + " error(s) decoding:\n\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += "* " + errors[i];
  }
  return Error::make(std::move(text));
}
