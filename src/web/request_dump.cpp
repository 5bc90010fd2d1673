/*
 * Builds the dump by appending to one string, from the request line down to the closing empty
 * line. Each field name is made canonical first, because the filtering, sorting and masking steps
 * all compare that spelling. Values that are not masked pass through appendFieldValue(), which
 * flattens line breaks before escaping.
 */
#include "web/request_dump.h"

#include <algorithm>
#include <vector>

#include "base/decimal.h"
#include "base/quote.h"

namespace web {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isCredential(std::string_view canonical) {
  return canonical == "Authorization" || canonical == "Proxy-Authorization" ||
         canonical == "Cookie";
}

// CR and LF become spaces, then surrounding spaces and tabs go.
void appendFieldValue(std::string& out, std::string_view value) {
  std::string flat(value);
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  size_t first = flat.find_first_not_of(" \t");
  // A blank value adds nothing, so its field still prints as "Name: " with nothing after it.
  if (first == std::string::npos) return;
  size_t last = flat.find_last_not_of(" \t");
  base::appendConsoleSafe(out, std::string_view(flat).substr(first, last - first + 1));
}

}  // namespace

std::string canonicalFieldName(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    c = start ? upper(c) : lower(c);
    // Only a hyphen starts a new word: "content-MD5" gives "Content-Md5", but "x_y" gives "X_y".
    start = c == '-';
  }
  return out;
}

std::string requestDump(const DumpRequest& r) {
  std::string out;
  out += r.method;
  out += ' ';
  base::appendConsoleSafe(out, r.target);
  out += " HTTP/";
  base::appendDecimal(out, r.versionMajor);
  out += '.';
  base::appendDecimal(out, r.versionMinor);
  out += "\r\n";
  if (!r.absoluteTarget && !r.host.empty()) {
    out += "Host: ";
    base::appendConsoleSafe(out, r.host);
    out += "\r\n";
  }

  struct Field {
    std::string name;
    std::string_view value;
  };
  std::vector<Field> fields;
  std::string codings;
  for (const DumpField& f : r.fields) {
    std::string name = canonicalFieldName(f.name);
    // Repeated fields fold into one line: "gzip" then "chunked" prints as "gzip,chunked".
    if (name == "Transfer-Encoding") {
      if (!codings.empty()) codings += ',';
      appendFieldValue(codings, f.value);
    } else if (name != "Host" && name != "Trailer") {
      // Host has its own line above and Trailer is left out. The value stays a view, so the
      // caller's bytes must live until the dump is built.
      fields.push_back({std::move(name), f.value});
    }
  }
  if (!codings.empty()) {
    out += "Transfer-Encoding: ";
    out += codings;
    out += "\r\n";
  }
  // Stable: the values of one name keep the order they arrived in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.name < b.name; });
  for (const Field& f : fields) {
    out += f.name;
    out += ": ";
    // Works for any spelling received, since "cookie" has become "Cookie" by now.
    if (isCredential(f.name)) {
      out += '*';
    } else {
      appendFieldValue(out, f.value);
    }
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace web
