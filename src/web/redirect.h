// The trailing-slash redirect: where a request that missed a route by one
// trailing "/" is sent, and the answer's Location and body. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace web {

struct TrailingSlashRedirect {
  std::string newPath;   // the decoded path the client is sent to
  std::string target;    // newPath percent-encoded, then "?" and the raw query
  std::string location;  // the "Location" value
  std::string body;      // "<a href=...>Moved Permanently</a>.\n\n"
};

// forwardedPrefix: the first "X-Forwarded-Prefix" value, empty when absent.
TrailingSlashRedirect trailingSlashRedirect(std::string_view path, std::string_view rawQuery,
                                            std::string_view forwardedPrefix);

// Lexical clean-up of a slash-separated path: one slash for many, no "."
// elements, ".." removes the element before it, no trailing slash, "." for
// an empty result.
std::string cleanPath(std::string_view path);

}  // namespace web
