// Error values for failed Connector/C calls, in the texts callers see.
//
// Errors 2000-2999 and 5000-5999 are the client library's own; every other
// number came from the server and reads "Error N (SQLSTATE): message". A
// lost connection (2006, 2013, 2055) reads "invalid connection" and leaves
// its cause on standard error. Stateless; safe from any thread.
#pragma once

#include <source_location>
#include <string_view>

#include "base/error.h"

namespace db {

bool isClientErrno(unsigned number);

// A failure while a connection was in use.
base::Error callError(unsigned number, std::string_view sqlstate, std::string_view message,
                      std::source_location where = std::source_location::current());

// A failure while opening a connection to address ("IP:PORT"): refusals and
// unreachable hosts read "dial tcp ADDRESS: connect: <cause>".
base::Error connectError(unsigned number, std::string_view sqlstate, std::string_view message,
                         std::string_view address,
                         std::source_location where = std::source_location::current());

}  // namespace db
