// The Endpoint record (one row of ps_endpoints) and its two queries.
//
// listEndpointIds sends "SELECT * FROM `ps_endpoints`" as a plain query;
// findEndpoint prepares "SELECT * FROM `ps_endpoints` WHERE <condition>
// ORDER BY `ps_endpoints`.`id` LIMIT 1", executes it with the id bound as a
// string, and closes the statement, every call; with a Database that keeps
// statements, each connection prepares it once and executes it again on
// later calls (one round trip each), preparing it anew when the server
// no longer knows it. Columns named exactly "id"
// or "ID" fill the record; others are read and dropped. Each call is traced
// in the query log under its caller's file and line.
//
// Thread safety: any number of tasks may run both at once on one Database;
// the record or list a call fills belongs to its caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"

namespace db {

struct Endpoint {
  std::string ID;
  static constexpr std::string_view TableName() { return "ps_endpoints"; }
};

// "record not found": what findEndpoint reports when no row matches, and
// only then. Recognise it with Error::is, never by its text.
const base::Error& recordNotFound();

// Hands each row's id to onId as the row arrives, in the server's order, with
// no record or copy in between (the text is valid only during the call). On
// failure the ids already handed over are no result: the caller drops them.
using EndpointIdVisitor = std::function<void(std::string_view id)>;
boost::asio::awaitable<base::Error> listEndpointIds(
    Database& db, const EndpointIdVisitor& onId,
    std::source_location where = std::source_location::current());

// condition holds one "?", which id fills as data.
boost::asio::awaitable<base::Error> findEndpoint(
    Database& db, Endpoint& endpoint, std::string_view condition, std::string_view id,
    std::source_location where = std::source_location::current());

}  // namespace db
