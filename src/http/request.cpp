/*
 * Looks headers up by a linear scan that ignores ASCII case, and clears a Request between uses.
 */
#include "http/request.h"

namespace http {

namespace {
inline char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The pointer leads into the headers vector, so reset() or a later push_back can invalidate it.
const std::string_view* Request::findHeader(std::string_view name) const {
  for (const Header& h : headers) {
    if (equalFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::string_view Request::header(std::string_view name) const {
  const std::string_view* v = findHeader(name);
  return v ? *v : std::string_view();
}

// peer is left as it is. Clearing the vector keeps its capacity for the next request.
void Request::reset() {
  method = {};
  target = {};
  path.clear();
  rawQuery = {};
  versionMajor = 1;
  versionMinor = 1;
  headers.clear();
  host = {};
  absoluteForm = false;
  chunked = false;
  contentLength = 0;
  expectContinue = false;
  keepAlive = true;
}

}  // namespace http
