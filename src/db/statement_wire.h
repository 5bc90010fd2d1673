// The prepared-statement commands and their answers as bytes, for the
// lookup that sends prepare, execute and close without waiting in between
// (db/pipelined_statement.h), and for the SET NAMES of a new connection,
// answered with its first statement: the client library can only wait for
// each answer before it sends the next command.
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db::wire {

// The id MariaDB (10.2 and later) takes for the statement prepared last on
// the same connection, so an execute can follow its prepare unanswered.
inline constexpr uint32_t kLastStatement = 0xFFFFFFFF;

// Each appends one command packet (header included, sequence 0).
void appendPrepare(std::string& out, std::string_view sql);
// Every argument bound as a string, its bytes as given.
void appendExecute(std::string& out, uint32_t statement, std::span<const std::string_view> args);
void appendClose(std::string& out, uint32_t statement);
void appendQuery(std::string& out, std::string_view sql);

// The command payloads' sizes, to refuse one larger than the client sends.
size_t preparePayloadSize(std::string_view sql);
size_t executePayloadSize(std::span<const std::string_view> args);

// Packets as they arrive: one logical packet at a time, a payload of 16 MiB
// or more joined from its parts.
class PacketReader {
 public:
  // Room for at least min bytes from the socket, at the end of what is in
  // hand; commit() then says how many came.
  std::span<char> space(size_t min);
  void commit(size_t n) { filled_ += n; }
  // The next whole payload, valid until the next call; nothing while the
  // bytes in hand do not hold all of it.
  std::optional<std::string_view> next();
  // Bytes in hand past the packets taken.
  bool empty() const { return consumed_ == filled_; }

 private:
  std::string buffer_;  // [consumed_, filled_) not yet taken
  size_t consumed_ = 0, filled_ = 0;
  std::string joined_;
};

// The server's error packet (0xFF).
struct ServerError {
  unsigned number = 0;
  std::string sqlstate;  // empty when the packet carries none
  std::string message;
};
bool isError(std::string_view payload);
ServerError parseError(std::string_view payload);

// The end of a list of columns or rows (0xFE and short).
bool isEnd(std::string_view payload);

// The answer to a prepare that succeeded.
struct Prepared {
  uint32_t statement = 0;
  unsigned columns = 0, params = 0;
};
std::optional<Prepared> parsePrepared(std::string_view payload);

// A result set's first packet: the number of columns and whether their
// definitions follow (a server that caches them for the client may skip
// them when they did not change since the prepare).
struct ResultHead {
  uint64_t columns = 0;
  bool definitionsFollow = true;
};
std::optional<ResultHead> parseResultHead(std::string_view payload);

struct Column {
  std::string name;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;
  unsigned decimals = 0;
  unsigned long length = 0;  // the display width
};
std::optional<Column> parseColumn(std::string_view payload);

// A row of the binary format: each column's bytes as sent (a string's
// without its length), nothing for NULL. False when the row is malformed.
bool parseRow(std::string_view payload, std::span<const Column> columns,
              std::vector<std::optional<std::string_view>>& values);

// DATE, DATETIME and TIMESTAMP values as the library would hand them over.
std::optional<MYSQL_TIME> timeValue(const Column& column, std::string_view bytes);
// Any other value as the library converts it to text for a string buffer:
// integers in decimal (zero-filled to their width where the column says
// so), TIME as [-]H:MM:SS with the column's fraction digits, everything
// else as sent. Nothing for FLOAT and DOUBLE, whose text the library makes
// its own way.
std::optional<std::string> valueText(const Column& column, std::string_view bytes);

}  // namespace db::wire
