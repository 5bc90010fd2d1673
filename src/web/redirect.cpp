/*
 * Builds the answer that sends a client to the same path with its trailing slash added or removed.
 * trailingSlashRedirect() joins the forwarded prefix, flips the slash, and escapes the path and
 * adds the query to form the target; it then normalises that into the location and quotes it in
 * the HTML body. cleanPath() serves both the prefix and the location.
 */
#include "web/redirect.h"

#include <vector>

#include "base/hex.h"

namespace web {

namespace {

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only letters, digits, "/" and "-" survive, and runs of "/" become one.
std::string safePrefix(std::string_view prefix) {
  std::string out;
  for (unsigned char c : prefix) {
    if (!(isAlnum(c) || c == '/' || c == '-')) continue;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += static_cast<char>(c);
  }
  return out;
}

void appendEscapedPath(std::string& out, std::string_view path) {
  // The bytes are unsigned so that c >> 4 stays within 0 to 15. A "%" in the path is escaped too,
  // as %25.
  for (unsigned char c : path) {
    bool keep = isAlnum(c);
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '~':
      case '$':
      case '&':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += base::kUpperHexDigits[c >> 4];
      out += base::kUpperHexDigits[c & 0xF];
    }
  }
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// Works on the text alone, segment by segment: "/a/../b//c" gives "/b/c" and "a/.." gives ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view e = path.substr(i, slash - i);
    i = slash + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." removes the last real segment but not a kept "..", so "../a/../.." gives "../..".
      // At the root it is dropped.
      if (elems.size() > dotdots) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
        ++dotdots;
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  if (rooted) out += '/';
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  if (out.empty()) return ".";
  return out;
}

TrailingSlashRedirect trailingSlashRedirect(std::string_view path, std::string_view rawQuery,
                                            std::string_view forwardedPrefix) {
  std::string p(path);
  std::string prefix = cleanPath(forwardedPrefix);
  if (prefix != ".") {
    prefix = safePrefix(prefix);
    // Prefix "/api" and path "/users/" give "/api//users/"; the double slash stays in target and
    // is folded only in location.
    if (!prefix.empty()) p = prefix + "/" + p;
  }
  TrailingSlashRedirect r;
  if (p.size() > 1 && p.back() == '/') {
    r.newPath = p.substr(0, p.size() - 1);
  } else {
    r.newPath = p + "/";
  }
  appendEscapedPath(r.target, r.newPath);
  if (!rawQuery.empty()) {
    r.target += '?';
    r.target += rawQuery;
  }

  std::string url = r.target;
  if (url.empty() || url.front() != '/') {
    std::string_view old = r.newPath.empty() ? std::string_view("/") : r.newPath;
    url = std::string(old.substr(0, old.rfind('/') + 1)) + url;
  }
  std::string query;
  size_t q = url.find('?');
  if (q != std::string::npos) {
    // The query is set aside so that cleanPath() leaves its slashes and dots alone.
    query = url.substr(q);
    url.resize(q);
  }
  // cleanPath() drops a final slash, which may be the very one this redirect added, so it is noted
  // here and put back; the second test below keeps "/" from becoming "//".
  bool trailing = !url.empty() && url.back() == '/';
  url = cleanPath(url);
  if (trailing && url.back() != '/') url += '/';
  r.location = url + query;

  r.body = "<a href=\"";
  // Only the copy in the quoted attribute is escaped; the location field keeps its plain text.
  appendHtmlEscaped(r.body, r.location);
  r.body += "\">Moved Permanently</a>.\n\n";
  return r;
}

}  // namespace web
