/*
 * Turns a parsed settings tree into the typed Config, checking values on the way. Sections are
 * first copied out as text: a table of keys and target strings drives the lookup, and scalarText
 * gives numbers and booleans one text form whatever syntax they came from. Text for counts, times
 * and the TLS mode lands in local strings that later steps parse, so a section has to be read
 * before its values are parsed. The steps share one list of error texts and carry on after a
 * fault, and the Config is returned just when that list stays empty.
 */
#include "config/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/defaults.h"
#include "base/tls_mode.h"

namespace config {

namespace {

// Caps, in bytes, how much of a rejected value an error entry repeats, so a huge value can't flood
// the message.
constexpr size_t kShownValueBytes = 64;

// The type word for error entries. Int, Float and Other carry their own typeName from whoever
// built the node, so an HCL integer is reported as "int"; the remaining kinds have fixed words, a
// list being "slice" and a null "invalid".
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

// "NaN", "+Inf" or "-Inf"; false (and nothing written) for a finite d.
bool appendNonFinite(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
  } else {
    return false;
  }
  return true;
}

// The short form, exponent and all, for values shown in an error entry.
void appendFloat(std::string& out, double d) {
  if (appendNonFinite(out, d)) return;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general);
  out.append(buf, end);
}

// The shortest text that reads back as d, written without an exponent:
// to_chars gives the shortest digits, the exponent is spelled out in zeros
// (1e23 is "100000000000000000000000", not the exact binary value
// 99999999999999991611392 that the fixed format prints).
void appendPlainDecimal(std::string& out, double d) {
  // Infinities and NaN have no digits or 'e' for the steps below to take apart, so they have to
  // leave here.
  if (appendNonFinite(out, d)) return;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));  // [-]d[.ddd]e(+|-)dd
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  int exponent = 0;
  // from_chars reads a '-' but refuses a '+', so only the plus is stepped over: "e+23" is read
  // from the 2, "e-07" from the minus.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  // Digits before the decimal point: d.ddd x 10^exponent has exponent + 1 of them.
  long before = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  if (before <= 0) {
    // A small number: 1.5e-7 has digits "15" and before = -6, so six zeros follow "0." to give
    // 0.00000015.
    out += "0.";
    out.append(static_cast<size_t>(-before), '0');
    out += digits;
  } else if (before >= count) {
    // No fraction is left: 1e23 has one digit and before = 24, so 23 zeros are added.
    out += digits;
    out.append(static_cast<size_t>(before - count), '0');
  } else {
    // The point falls among the digits: 123456.789 has nine of them and before = 6, giving
    // "123456", "." and "789".
    out.append(digits, 0, static_cast<size_t>(before));
    out += '.';
    out.append(digits, static_cast<size_t>(before));
  }
}

void appendInt(std::string& out, const Node& n) {
  // Unsigned values sit in the same signed field, so the cast recovers one above the int64 range:
  // stored as -1, it prints as 18446744073709551615.
  if (n.isUnsigned) {
    base::appendDecimal(out, static_cast<uint64_t>(n.integer));
  } else {
    base::appendDecimal(out, n.integer);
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
      // The early return above keeps this subtraction from going below zero; the limit covers all
      // of out, not just this node.
      out.append(n.text, 0, limit - out.size());
      break;
    case Node::Kind::Bool:
      out += n.boolean ? "true" : "false";
      break;
    case Node::Kind::Int:
      appendInt(out, n);
      break;
    case Node::Kind::Float:
      appendFloat(out, n.number);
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

// Only the tree's side is lowered, so key must be passed in lower case; of members that differ
// just in case, such as Host and HOST, the first wins. The pointer aims into map and is good only
// as long as that is unchanged.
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

// One row of a section's table. target is borrowed and must outlive the decodeSection call; secret
// keeps a rejected value out of the error text.
struct Field {
  std::string_view key;
  std::string* target;
  bool secret;
};

void decodeSection(const Node& settings, std::string_view section, std::vector<Field> fields,
                   std::vector<std::string>& errors) {
  const Node* value = member(settings, section);
  // A missing section or key leaves the target alone, so whatever Config started with stays.
  if (value == nullptr) return;
  if (value->kind != Node::Kind::Map) {
    errors.push_back("'" + std::string(section) + "' expected a map, got '" + kindName(*value) +
                     "'");
    return;
  }
  for (const Field& f : fields) {
    const Node* v = member(*value, f.key);
    if (v == nullptr) continue;
    // scalarText empties the target before it looks at the kind, so a key with an empty string
    // replaces the default, unlike a missing key.
    if (scalarText(*v, *f.target)) continue;
    std::string shown;
    if (f.secret) {
      shown = "<hidden>";
    } else {
      appendShown(shown, *v, kShownValueBytes);
      // Numbers and closing brackets are added without regard to the limit, so the text can run
      // past it.
      if (shown.size() > kShownValueBytes) shown.resize(kShownValueBytes);
    }
    errors.push_back("'" + std::string(section) + "." + std::string(f.key) +
                     "' expected type 'string', got unconvertible type '" + kindName(*v) +
                     "', value: '" + shown + "'");
  }
}

// A count: empty text keeps fallback; otherwise a whole number in decimal
// digits up to most. key is the setting's full name.
bool decodeCount(std::string_view key, const std::string& text, size_t most, size_t& target,
                 std::vector<std::string>& errors) {
  if (text.empty()) return true;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars takes no sign or blank here and stops at the first character that is no digit, so
  // "-1", "+5" and "12x" all fail, as does a number too big for size_t.
  if (ec == std::errc() && end == text.data() + text.size() && n <= most) {
    target = n;
    return true;
  }
  std::string shown = text.substr(0, kShownValueBytes);
  errors.push_back("'" + std::string(key) + "' expected a whole number from 0 to " +
                   std::to_string(most) + ", got '" + shown + "'");
  return false;
}

// A time in seconds: empty text keeps zero; otherwise decimal digits with
// up to nine decimals after a point, up to base::kMaxDBSeconds.
void decodeSeconds(std::string_view key, const std::string& text, std::chrono::nanoseconds& target,
                   std::vector<std::string>& errors) {
  if (text.empty()) return;
  constexpr size_t kMaxDecimals = 9;
  std::string_view whole = text;
  std::string_view fraction;
  if (size_t point = whole.find('.'); point != std::string_view::npos) {
    fraction = whole.substr(point + 1);
    whole = whole.substr(0, point);
  }
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  // The first point splits the text, and both sides are checked: ".5" fails on the empty whole
  // part, "5." on the last character, "1.2.3" on the point left in the fraction.
  bool valid = !whole.empty() && ec == std::errc() && end == whole.data() + whole.size() &&
               digits(fraction) && fraction.size() <= kMaxDecimals && text.back() != '.' &&
               seconds <= base::kMaxDBSeconds;
  uint64_t nanos = 0;
  // Pads the fraction to nine places: "1.5" gives 5 followed by eight zeros, 500000000
  // nanoseconds.
  for (size_t i = 0; valid && i < kMaxDecimals; ++i) {
    nanos = nanos * 10 + (i < fraction.size() ? static_cast<uint64_t>(fraction[i] - '0') : 0);
  }
  // At the top second itself no fraction may follow, or the total would pass the limit.
  if (valid && seconds == base::kMaxDBSeconds && nanos != 0) valid = false;
  if (valid) {
    target = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
    return;
  }
  errors.push_back("'" + std::string(key) + "' expected a number of seconds from 0 to " +
                   std::to_string(base::kMaxDBSeconds) + " with at most " +
                   std::to_string(kMaxDecimals) + " decimals, got '" +
                   text.substr(0, kShownValueBytes) + "'");
}

// db.tls and its files: the mode by name, and only the files the mode uses.
void decodeTls(const std::string& mode, Config::DBSection& db, std::vector<std::string>& errors) {
  std::optional<base::TlsMode> parsed = base::parseTlsMode(mode);
  if (!parsed) {
    errors.push_back("'db.tls' expected off, required, verify-ca or verify-identity, got '" +
                     mode.substr(0, kShownValueBytes) + "'");
    return;
  }
  db.Tls = *parsed;
  const std::pair<const char*, const std::string*> files[] = {
      {"db.tls_ca", &db.TlsCa}, {"db.tls_cert", &db.TlsCert}, {"db.tls_key", &db.TlsKey}};
  if (db.Tls == base::TlsMode::Off) {
    for (const auto& [key, value] : files) {
      if (!value->empty()) {
        errors.push_back(std::string("'") + key +
                         "' is set but 'db.tls' is off: set it to required, verify-ca or "
                         "verify-identity");
      }
    }
    return;
  }
  if (db.Tls == base::TlsMode::Required && !db.TlsCa.empty()) {
    errors.push_back(
        "'db.tls_ca' is set but 'db.tls' is required, which checks no certificate: set it to "
        "verify-ca or verify-identity");
  }
  if (db.TlsCert.empty() != db.TlsKey.empty()) {
    errors.push_back("'db.tls_cert' and 'db.tls_key' go together: set both or neither");
  }
}

}  // namespace

// Booleans become "1" and "0". The float form matters to later parsing: 1e3 turns into "1000",
// which decodeCount can read, while 1.5 stays "1.5" and is refused. out is emptied even when the
// answer is false.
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
      appendPlainDecimal(out, value.number);
      return true;
    default:
      return false;
  }
}

base::Result<Config> decodeConfig(const Node& settings) {
  Config c;
  std::vector<std::string> errors;
  std::string drainSeconds, drainWaitSeconds;
  decodeSection(settings, "server",
                {{"addr", &c.Server.Addr, false},
                 {"drain_seconds", &drainSeconds, false},
                 {"drain_wait_seconds", &drainWaitSeconds, false}},
                errors);
  decodeCount("server.drain_seconds", drainSeconds, base::kMaxDrainSeconds, c.Server.DrainSeconds,
              errors);
  decodeCount("server.drain_wait_seconds", drainWaitSeconds, base::kMaxDrainSeconds,
              c.Server.DrainWaitSeconds, errors);
  std::string maxIdle, maxOpen, tls, connectTimeout, statementTimeout, poolWaitTimeout, maxLifetime,
      preparedStatements;
  decodeSection(settings, "db",
                {{"host", &c.DB.Host, false},
                 {"port", &c.DB.Port, false},
                 {"user", &c.DB.User, false},
                 {"pass", &c.DB.Pass, true},
                 {"name", &c.DB.Name, false},
                 {"max_idle", &maxIdle, false},
                 {"max_open", &maxOpen, false},
                 {"tls", &tls, false},
                 {"tls_ca", &c.DB.TlsCa, false},
                 {"tls_cert", &c.DB.TlsCert, false},
                 {"tls_key", &c.DB.TlsKey, false},
                 {"connect_timeout", &connectTimeout, false},
                 {"statement_timeout", &statementTimeout, false},
                 {"pool_wait_timeout", &poolWaitTimeout, false},
                 {"max_lifetime", &maxLifetime, false},
                 {"prepared_statements", &preparedStatements, false}},
                errors);
  decodeTls(tls, c.DB, errors);
  decodeSeconds("db.connect_timeout", connectTimeout, c.DB.ConnectTimeout, errors);
  decodeSeconds("db.statement_timeout", statementTimeout, c.DB.StatementTimeout, errors);
  decodeSeconds("db.pool_wait_timeout", poolWaitTimeout, c.DB.PoolWaitTimeout, errors);
  decodeSeconds("db.max_lifetime", maxLifetime, c.DB.MaxLifetime, errors);
  if (preparedStatements == "cached") {
    c.DB.KeepStatements = true;
  } else if (!preparedStatements.empty()) {
    errors.push_back("'db.prepared_statements' expected cached (or nothing), got '" +
                     preparedStatements.substr(0, kShownValueBytes) + "'");
  }
  bool counted = decodeCount("db.max_idle", maxIdle, base::kMaxPoolSetting, c.DB.MaxIdle, errors);
  // The call stands left of && so that it runs, and reports its own fault, even when max_idle was
  // bad.
  counted =
      decodeCount("db.max_open", maxOpen, base::kMaxPoolSetting, c.DB.MaxOpen, errors) && counted;
  // Runs only when both counts were accepted, defaults included. A max_open of 0 is exempt: 5 with
  // a max_idle of 10 fails, 0 with 10 passes.
  if (counted && c.DB.MaxOpen != 0 && c.DB.MaxOpen < c.DB.MaxIdle) {
    errors.push_back("'db.max_open' (" + std::to_string(c.DB.MaxOpen) +
                     ") must not be below 'db.max_idle' (" + std::to_string(c.DB.MaxIdle) + ")");
  }
  decodeSection(settings, "admin", {{"addr", &c.Admin.Addr, false}}, errors);
  if (errors.empty()) return c;

  // Sorting makes the message independent of the order in which the checks ran.
  std::sort(errors.begin(), errors.end());
  std::string text = std::to_string(errors.size()) + " error(s) decoding:\n\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += "* " + errors[i];
  }
  return base::Error::make(std::move(text));
}

}  // namespace config
