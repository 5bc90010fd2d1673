// A prepared statement in one round trip: the prepare and the execute go
// out back to back (the execute names the statement prepared last, which
// MariaDB 10.2 and later take), and the close goes out behind the last row
// without waiting, as it has no answer. The server sees the same three
// commands as from the client library's prepare, execute and close; the
// library cannot send a command before the previous one is answered, so
// this speaks the protocol on the connection's socket itself, between the
// library's calls (Connection::sendRaw/receiveRaw).
//
// Errors read as the library's would: a failed prepare reports the
// prepare's error (the execute that then fails is read and not reported),
// a failed execute its own; a failure of the connection breaks it.
//
// Used by one task on one connection; not thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"
#include "db/statement_wire.h"

namespace db {

// One row of the result: its columns, and each value's bytes as sent
// (nothing for NULL); valid during the call.
using BinaryRowVisitor =
    std::function<void(std::span<const wire::Column> columns,
                       std::span<const std::optional<std::string_view>> values)>;

// Prepares sql, executes it with args (each bound as a string) and closes
// it; every row goes to onRow as it is read.
boost::asio::awaitable<base::Error> runPipelined(
    Connection& c, std::string_view sql, std::span<const std::string_view> args,
    const BinaryRowVisitor& onRow, std::source_location where = std::source_location::current());

// Whether a server of this version (SELECT VERSION()) executes the
// statement prepared last by its placeholder id.
bool takesLastStatementId(std::string_view version);

}  // namespace db
