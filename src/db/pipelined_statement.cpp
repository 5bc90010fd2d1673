#include "db/pipelined_statement.h"

#include <errmsg.h>

#include <charconv>
#include <string>
#include <vector>

#include "db/client_error.h"

namespace db {

namespace asio = boost::asio;

namespace {

constexpr size_t kReadChunk = 4 * 1024;

// The server's answers in the order they come off the socket.
class Answers {
 public:
  Answers(Connection& c, std::source_location where) : c_(c), where_(where) {}

  // The next answer if it is in hand: usually all of them come in one or
  // two reads, so a coroutine is entered only to wait for more (receive).
  bool take(std::string_view& payload) {
    std::optional<std::string_view> p = in_.next();
    if (p) payload = *p;
    return p.has_value();
  }

  asio::awaitable<base::Error> receive() {
    size_t received = 0;
    base::Error error = co_await c_.receiveRaw(in_.space(kReadChunk), received, where_);
    if (error.ok()) in_.commit(received);
    co_return error;
  }

  // Where the stream stands is unknown: the connection cannot be reused.
  base::Error malformed() {
    c_.markBroken();
    return callError(CR_MALFORMED_PACKET, "HY000", "Malformed packet", where_);
  }

  base::Error serverError(std::string_view payload) const {
    wire::ServerError e = wire::parseError(payload);
    return callError(e.number, e.sqlstate, e.message, where_);
  }

  // Column definitions and the end that follows them (none without columns).
  asio::awaitable<base::Error> readColumns(size_t count, std::vector<wire::Column>* into) {
    if (into != nullptr) into->clear();
    std::string_view p;
    for (size_t i = 0; i < count; ++i) {
      while (!take(p)) {
        if (base::Error error = co_await receive(); !error.ok()) co_return error;
      }
      std::optional<wire::Column> column = wire::parseColumn(p);
      if (!column) co_return malformed();
      if (into != nullptr) into->push_back(std::move(*column));
    }
    if (count == 0) co_return base::Error();
    while (!take(p)) {
      if (base::Error error = co_await receive(); !error.ok()) co_return error;
    }
    if (!wire::isEnd(p)) co_return malformed();
    co_return base::Error();
  }

  // An execute's answer: an error, an OK, or a result set read to its end,
  // its rows handed to onRow (when given). columns holds the prepare's
  // definitions, which a server that knows the client keeps them leaves out
  // when they did not change.
  asio::awaitable<base::Error> readResult(std::vector<wire::Column>& columns,
                                          const BinaryRowVisitor* onRow) {
    std::string_view p;
    while (!take(p)) {
      if (base::Error error = co_await receive(); !error.ok()) co_return error;
    }
    if (wire::isError(p)) co_return serverError(p);
    if (!p.empty() && p[0] == '\0') co_return base::Error();
    std::optional<wire::ResultHead> head = wire::parseResultHead(p);
    if (!head) co_return malformed();
    if (head->definitionsFollow) {
      if (base::Error error = co_await readColumns(head->columns, &columns); !error.ok()) {
        co_return error;
      }
    } else {
      // Left out, the definitions still have their end.
      if (head->columns != columns.size()) co_return malformed();
      while (!take(p)) {
        if (base::Error error = co_await receive(); !error.ok()) co_return error;
      }
      if (!wire::isEnd(p)) co_return malformed();
    }
    std::vector<std::optional<std::string_view>> values;
    for (;;) {
      while (!take(p)) {
        if (base::Error error = co_await receive(); !error.ok()) co_return error;
      }
      if (wire::isEnd(p)) co_return base::Error();
      if (wire::isError(p)) co_return serverError(p);
      if (!wire::parseRow(p, columns, values)) co_return malformed();
      if (onRow != nullptr) (*onRow)(columns, values);
    }
  }

 private:
  Connection& c_;
  std::source_location where_;
  wire::PacketReader in_;
};

}  // namespace

asio::awaitable<base::Error> runPipelined(Connection& c, std::string_view sql,
                                          std::span<const std::string_view> args,
                                          const BinaryRowVisitor& onRow,
                                          std::source_location where) {
  if (base::Error tooLarge = c.checkSendSize(wire::preparePayloadSize(sql)); !tooLarge.ok()) {
    co_return tooLarge;
  }
  if (base::Error tooLarge = c.checkSendSize(wire::executePayloadSize(args)); !tooLarge.ok()) {
    co_return tooLarge;
  }
  std::string out;
  wire::appendPrepare(out, sql);
  wire::appendExecute(out, wire::kLastStatement, args);
  // A new connection's SET NAMES went out unanswered: its answer comes first.
  bool owed = c.owesSetNames();
  if (base::Error error = co_await c.sendRaw(out, where); !error.ok()) co_return error;

  Answers answers(c, where);
  std::string_view p;
  while (!answers.take(p)) {
    if (base::Error error = co_await answers.receive(); !error.ok()) co_return error;
  }
  if (owed) {
    // Failed, it leaves the connection broken, the rest unread.
    if (base::Error error = c.setNamesAnswer(p, where); !error.ok()) co_return error;
    while (!answers.take(p)) {
      if (base::Error error = co_await answers.receive(); !error.ok()) co_return error;
    }
  }
  std::vector<wire::Column> columns;
  if (wire::isError(p)) {
    base::Error prepareError = answers.serverError(p);
    // The execute found no statement: its answer is read, not reported.
    co_await answers.readResult(columns, nullptr);
    co_return prepareError;
  }
  std::optional<wire::Prepared> prepared = wire::parsePrepared(p);
  if (!prepared) co_return answers.malformed();
  base::Error error = co_await answers.readColumns(prepared->params, nullptr);
  if (error.ok()) error = co_await answers.readColumns(prepared->columns, &columns);
  if (!error.ok()) co_return error;
  bool matches = prepared->params == args.size();
  error = co_await answers.readResult(columns, matches ? &onRow : nullptr);
  if (c.broken()) co_return error;
  if (error.ok() && !matches) {
    error = base::Error::make("statement arguments do not match its placeholders");
  }
  out.clear();
  wire::appendClose(out, prepared->statement);
  base::Error closed = co_await c.sendRaw(out, where);
  co_return error.ok() ? closed : error;
}

bool takesLastStatementId(std::string_view version) {
  if (version.find("MariaDB") == std::string_view::npos) return false;
  unsigned major = 0, minor = 0;
  const char* end = version.data() + version.size();
  auto [dot, ec] = std::from_chars(version.data(), end, major);
  if (ec != std::errc() || dot == end || *dot != '.') return false;
  if (std::from_chars(dot + 1, end, minor).ec != std::errc()) return false;
  return major > 10 || (major == 10 && minor >= 2);
}

}  // namespace db
