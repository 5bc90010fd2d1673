/*
 * Turns the number, SQLSTATE and message of a failed call into the error value callers receive.
 * connectError first looks for an operating system errno in the messages of two connection errors
 * and hands every other case to callError. callError sorts lost connections, client errors and
 * server errors, in that order.
 */
#include "db/client_error.h"

#include <errmsg.h>

#include <charconv>
#include <string>

#include "base/os_error.h"
#include "db/client_log.h"

namespace db {

bool isClientErrno(unsigned n) {
  return (n >= 2000 && n <= 2999) || (n >= 5000 && n <= 5999);
}

base::Error callError(unsigned n, std::string_view sqlstate, std::string_view message,
                      std::source_location where) {
  // Tested before the client range, which contains these numbers too; otherwise the raw message
  // would be returned and nothing logged.
  if (n == CR_SERVER_GONE_ERROR || n == CR_SERVER_LOST || n == CR_SERVER_LOST_EXTENDED) {
    writeClientLine(message, where);
    return base::Error::make("invalid connection");
  }
  if (isClientErrno(n)) return base::Error::make(std::string(message));
  std::string text = "Error " + std::to_string(n);
  if (!sqlstate.empty()) {
    text += " (";
    text += sqlstate;
    text += ')';
  }
  text += ": ";
  text += message;
  return base::Error::make(std::move(text));
}

base::Error connectError(unsigned n, std::string_view sqlstate, std::string_view message,
                         std::string_view address, std::source_location where) {
  if (n == CR_CONNECTION_ERROR || n == CR_CONN_HOST_ERROR) {
    // The operating system's errno travels only inside the message: "... (111)".
    size_t open = message.rfind('(');
    size_t close = message.rfind(')');
    int err = 0;
    // "(111)" parses to 111, while "()", "(x)" or "(11x)" leaves err at 0 and falls through to
    // callError.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
      auto [end, ec] = std::from_chars(message.data() + open + 1, message.data() + close, err);
      if (ec != std::errc() || end != message.data() + close) err = 0;
    }
    if (err > 0) {
      std::string text = "dial tcp ";
      text += address;
      text += ": connect: ";
      text += base::osErrorText(err);
      return base::Error::make(std::move(text));
    }
  }
  return callError(n, sqlstate, message, where);
}

}  // namespace db
