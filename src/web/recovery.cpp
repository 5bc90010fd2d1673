/*
 * Catches what a later handler throws, writes one report to standard error and answers 500.
 * recoverRequest() wraps the rest of the chain; its second callback builds the report while the
 * exception is still in flight, then hands it to answerFailure(). The request is dumped only in
 * debug mode.
 */
#include "web/recovery.h"

#include <vector>

#include "base/console.h"
#include "base/local_time.h"
#include "web/middleware.h"
#include "web/request_dump.h"
#include "web/run_mode.h"
#include "web/stack_trace.h"

namespace web {

std::string recoveryReport(std::chrono::system_clock::time_point now, const std::string* dump,
                           std::string_view failure, std::string_view trace) {
  std::string out = "\n\n\x1b[31m";
  base::appendLogStamp(out, now);
  out += " [Recovery] ";
  base::appendLogStamp(out, now, base::StampStyle::Dashed);
  out += " panic recovered:\n";
  if (dump != nullptr) {
    out += *dump;
    out += '\n';
  }
  out += failure;
  out += '\n';
  out += trace;
  out += "\x1b[0m\n";
  return out;
}

namespace {

std::string dumpOf(const http::Request& r) {
  std::vector<DumpField> fields;
  fields.reserve(r.headers.size());
  for (const http::Header& h : r.headers) fields.push_back({h.name, h.value});
  return requestDump(
      {r.method, r.target, r.versionMajor, r.versionMinor, r.host, r.absoluteForm, fields});
}

// Runs inside the catch block: the frames belong to the exception in flight.
std::string reportCurrentException(const Context& c) {
  ThrowFrames frames = currentExceptionFrames();
  std::string failure = currentExceptionText();
  std::string trace;
  appendStackTrace(trace, symbolise(frames.view()));
  std::string dump;
  // Read once, so that the dump and the pointer passed below agree.
  bool debug = debugMode();
  if (debug) dump = dumpOf(c.request());
  return recoveryReport(std::chrono::system_clock::now(), debug ? &dump : nullptr, failure, trace);
}

void answerFailure(Context& c, const std::string& report) {
  base::writeStderr(report);  // a failed write is ignored
  // When the header was already sent, the status stays as it was and only the abort takes effect.
  c.abortWithStatus(500);
}

Pending recoverRequest(Context& c) {
  // Both callbacks hold c by reference, so the context must live until the returned wait ends.
  return http::catching([&c] { return c.next(); },
                        [&c] { answerFailure(c, reportCurrentException(c)); });
}

}  // namespace

Handler recoveryMiddleware() {
  return [](Context& c) { return recoverRequest(c); };
}

}  // namespace web
