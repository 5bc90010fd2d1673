#include "web/access_log.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/decimal.h"
#include "base/duration.h"
#include "base/local_time.h"
#include "base/quote.h"
#include "http/held_output.h"
#include "web/client_address.h"
#include "web/middleware.h"

namespace web {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string_view statusColour(int status) {
  if (status >= 100 && status < 200) return "\x1b[90;47m";
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

std::string_view methodColour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  return kReset;
}

// Columns count characters: UTF-8 continuation bytes take none.
size_t columns(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void pad(std::string& out, size_t width, size_t used) {
  if (used < width) out.append(width - used, ' ');
}

}  // namespace

void appendLatency(std::string& out, std::chrono::nanoseconds latency) {
  if (latency > std::chrono::minutes(1)) {
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  }
  base::appendDuration(out, latency);
}

void appendAccessLogLine(std::string& out, const AccessLogLine& l, bool colour) {
  // Everything up to the client column has a bounded length: it is put
  // together on the stack and appended at once.
  thread_local std::string scratch;
  char head[128];
  char* p = head;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  auto spaces = [&p](size_t width, size_t used) {
    for (; used < width; ++used) *p++ = ' ';
  };

  put("[API] ");
  p = base::putLogStamp(p, l.end, base::StampStyle::Dashed);
  put(" |");
  if (colour) put(statusColour(l.status));
  put(" ");
  scratch.clear();
  base::appendDecimal(scratch, l.status);
  spaces(3, scratch.size());
  put(scratch);
  put(" ");
  if (colour) put(kReset);
  put("| ");
  scratch.clear();
  appendLatency(scratch, l.latency);
  spaces(13, columns(scratch));
  put(scratch);
  put(" | ");
  out.append(head, static_cast<size_t>(p - head));

  pad(out, 15, columns(l.clientIP));
  out += l.clientIP;
  out += " |";
  if (colour) out += methodColour(l.method);
  out += ' ';
  out += l.method;
  pad(out, 7, columns(l.method));
  out += ' ';
  if (colour) out += kReset;
  out += ' ';

  // The path and its query are quoted as one text; "?" is ASCII, so quoting
  // the two parts on their own escapes the same bytes.
  base::appendQuoted(out, l.path);
  if (!l.query.empty()) {
    out.back() = '?';
    size_t open = out.size();
    base::appendQuoted(out, l.query);
    out.erase(open, 1);
  }
  out += '\n';
  for (size_t i = 0; i < l.errors.size(); ++i) {
    out += "Error #";
    if (i + 1 < 10) out += '0';  // two digits at least
    base::appendDecimal(out, i + 1);
    out += ": ";
    out += l.errors[i].text();
    out += '\n';
  }
}

bool accessLogColour() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

namespace {

// The line of a finished request, held for the HTTP layer to write before
// the answer leaves (see http/held_output.h).
void logLine(const Context& c, std::chrono::steady_clock::time_point start, bool colour) {
  auto stop = std::chrono::steady_clock::now();
  // Reused per thread: nothing below waits, so no other request on this
  // thread can touch them meanwhile.
  thread_local std::string line;
  thread_local std::string client;
  const http::Request& r = c.request();
  resolveClientIP(client, r.peer, r.header("X-Forwarded-For"), r.header("X-Real-IP"));
  line.clear();
  AccessLogLine entry{std::chrono::system_clock::now(),
                      c.status(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start),
                      client,
                      r.method,
                      r.path,
                      r.rawQuery,
                      c.errors()};
  appendAccessLogLine(line, entry, colour);
  http::holdLine(line);  // a failed write is ignored
}

Pending logRequest(Context& c, bool colour) {
  auto start = std::chrono::steady_clock::now();
  return http::andThen(c.next(), [&c, start, colour] { logLine(c, start, colour); });
}

}  // namespace

Handler accessLogMiddleware() {
  bool colour = accessLogColour();
  return [colour](Context& c) { return logRequest(c, colour); };
}

}  // namespace web
