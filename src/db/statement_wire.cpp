/*
 * Encodes commands of the MySQL client protocol and decodes the server's replies, working on
 * memory only. Each command leaves room for a header, writes its payload behind it and lets
 * frame() complete the packet. In the other direction, received bytes go into the room given by
 * PacketReader::space, next() cuts out whole payloads, and the parse functions take those apart.
 * Row values are views into the payload, so they must be used before the reader is asked for more
 * room or another payload.
 */
#include "db/statement_wire.h"

#include <algorithm>
#include <charconv>

namespace db::wire {

namespace {

constexpr uint8_t kComQuery = 0x03;
constexpr uint8_t kComStmtPrepare = 0x16;
constexpr uint8_t kComStmtExecute = 0x17;
constexpr uint8_t kComStmtClose = 0x19;
// The largest length the header's three bytes can hold. A part of exactly this size announces that
// another one follows.
constexpr size_t kMaxPart = 0xFFFFFF;

// Low byte first, as the protocol wants it: 0x1234 becomes 34 12.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Values from 251 on cannot stand in a single byte, since those first bytes are markers. So 250 is
// written as FA, but 251 as FC FB 00.
void putLength(std::string& out, uint64_t n) {
  if (n < 251) {
    out += static_cast<char>(n);
  } else if (n < (1u << 16)) {
    out += '\xFC';
    put16(out, static_cast<uint32_t>(n));
  } else if (n < (1u << 24)) {
    out += '\xFD';
    put16(out, static_cast<uint32_t>(n & 0xFFFF));
    out += static_cast<char>(n >> 16);
  } else {
    out += '\xFE';
    put32(out, static_cast<uint32_t>(n));
    put32(out, static_cast<uint32_t>(n >> 32));
  }
}

// Has to agree with putLength, marker byte included, or executePayloadSize would be wrong.
size_t lengthSize(uint64_t n) {
  return n < 251 ? 1 : n < (1u << 16) ? 3 : n < (1u << 24) ? 4 : 9;
}

// Frames a payload built after a 4-byte placeholder at start: the header
// written in place, or, from 16 MiB - 1 on, the payload split into parts of
// at most that, each with its header, sequence from 0.
void frame(std::string& out, size_t start) {
  size_t size = out.size() - start - 4;
  auto header = [](char* at, size_t part, uint8_t seq) {
    at[0] = static_cast<char>(part & 0xFF);
    at[1] = static_cast<char>((part >> 8) & 0xFF);
    at[2] = static_cast<char>(part >> 16);
    at[3] = static_cast<char>(seq);
  };
  if (size < kMaxPart) {
    header(&out[start], size, 0);
    return;
  }
  // Copied aside because the headers of later parts go between bytes that now lie next to each
  // other.
  std::string payload = out.substr(start + 4);
  out.resize(start);
  uint8_t seq = 0;
  size_t pos = 0;
  for (;;) {
    // A payload of exactly 16777215 bytes gives one full part and then an empty one, which tells
    // the server that the payload has ended.
    size_t part = std::min(kMaxPart, payload.size() - pos);
    char head[4];
    // The sequence number wraps from 255 to 0 by its type.
    header(head, part, seq++);
    out.append(head, 4);
    out.append(payload, pos, part);
    pos += part;
    if (part < kMaxPart) return;
  }
}

// A command whose payload is its byte and a text.
void appendText(std::string& out, uint8_t command, std::string_view text) {
  // out may already hold earlier commands; only what comes after start is framed.
  size_t start = out.size();
  out.append(4, '\0');
  out += static_cast<char>(command);
  out += text;
  frame(out, start);
}

// Reads n bytes, low byte first, without checking bounds: callers make sure that they are there
// and that n is at most 8. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended.
uint64_t little(std::string_view b, size_t pos, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<uint8_t>(b[pos + i])) << (8 * i);
  return v;
}

// A length-encoded integer at pos, which moves past it.
std::optional<uint64_t> readLength(std::string_view b, size_t& pos) {
  if (pos >= b.size()) return std::nullopt;
  uint8_t first = static_cast<uint8_t>(b[pos]);
  // 99 stands for the first bytes 0xFB and 0xFF, which start no length. FC 2C 01 gives n = 2 and
  // the value 300, and pos moves on by three.
  size_t n = first < 251 ? 0 : first == 0xFC ? 2 : first == 0xFD ? 3 : first == 0xFE ? 8 : 99;
  if (n == 99 || pos + 1 + n > b.size()) return std::nullopt;
  uint64_t v = n == 0 ? first : little(b, pos + 1, n);
  pos += 1 + n;
  return v;
}

std::optional<std::string_view> readString(std::string_view b, size_t& pos) {
  std::optional<uint64_t> n = readLength(b, pos);
  // Compared with what is left instead of adding to pos, because a huge length could overflow the
  // sum.
  if (!n || *n > b.size() - pos) return std::nullopt;
  std::string_view s = b.substr(pos, *n);
  pos += *n;
  return s;
}

// The width of each fixed-size binary value; 0: length-encoded; -1: a
// length byte then that many bytes (dates and times).
int fixedSize(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
      return 1;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      return 2;
    // A three-byte integer still travels as four bytes.
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
      return 4;
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DOUBLE:
      return 8;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return -1;
    default:
      return 0;
  }
}

std::string integerText(const Column& column, std::string_view bytes) {
  uint64_t raw = little(bytes, 0, bytes.size());
  bool isUnsigned = (column.flags & UNSIGNED_FLAG) != 0;
  // Enough for 20 digits, or for a sign and 19 digits.
  char buf[24];
  std::to_chars_result r;
  if (isUnsigned) {
    r = std::to_chars(buf, buf + sizeof buf, raw);
  } else {
    unsigned bits = static_cast<unsigned>(bytes.size() * 8);
    // Extends the sign by hand: the single byte FE is 254 with its top bit set, and 254 - 256
    // gives -2. Eight-byte values are only cast, as shifting by 64 would be undefined.
    int64_t v = bits < 64 && (raw >> (bits - 1)) != 0 ? int64_t(raw) - (int64_t(1) << bits)
                                                      : static_cast<int64_t>(raw);
    r = std::to_chars(buf, buf + sizeof buf, v);
  }
  std::string text(buf, r.ptr);
  // Zeros fill up to the column's display width: 42 in a column of width 5 becomes 00042.
  if ((column.flags & ZEROFILL_FLAG) != 0 && text.size() < column.length) {
    text.insert(0, column.length - text.size(), '0');
  }
  return text;
}

void twoDigits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::optional<std::string> durationText(const Column& column, std::string_view bytes) {
  // The server leaves out trailing parts that are zero: no bytes is a zero duration, 8 bytes have
  // no microseconds, 12 have them.
  if (bytes.size() != 0 && bytes.size() != 8 && bytes.size() != 12) return std::nullopt;
  bool negative = false;
  uint64_t hours = 0;
  unsigned minutes = 0, seconds = 0, micros = 0;
  if (bytes.size() >= 8) {
    negative = bytes[0] != 0;
    // Days are folded into the hours, so 1 day and 2 hours read as 26.
    hours = little(bytes, 1, 4) * 24 + static_cast<uint8_t>(bytes[5]);
    minutes = static_cast<uint8_t>(bytes[6]);
    seconds = static_cast<uint8_t>(bytes[7]);
  }
  if (bytes.size() == 12) micros = static_cast<unsigned>(little(bytes, 8, 4));
  std::string text = negative ? "-" : "";
  // Pads to two digits at least; 100 hours and more keep all their digits.
  if (hours < 10) text += '0';
  text += std::to_string(hours);
  text += ':';
  twoDigits(text, minutes);
  text += ':';
  twoDigits(text, seconds);
  unsigned digits = std::min(column.decimals, 6u);
  if (digits > 0) {
    char fraction[7];
    unsigned v = micros;
    // Filled from the right so that leading zeros survive: 45000 microseconds give 045000, and a
    // column with 3 decimals then shows .045.
    for (int i = 5; i >= 0; --i, v /= 10) fraction[i] = static_cast<char>('0' + v % 10);
    text += '.';
    text.append(fraction, digits);
  }
  return text;
}

}  // namespace

void appendPrepare(std::string& out, std::string_view sql) {
  appendText(out, kComStmtPrepare, sql);
}

// The fields go out in the protocol's fixed order, and executePayloadSize counts the same ones, so
// a change here needs the same change there.
void appendExecute(std::string& out, uint32_t statement, std::span<const std::string_view> args) {
  size_t start = out.size();
  out.append(4, '\0');
  out += static_cast<char>(kComStmtExecute);
  put32(out, statement);
  out += '\0';    // no cursor
  put32(out, 1);  // iteration count
  if (!args.empty()) {
    // One bit for each argument, rounded up to whole bytes: 8 arguments take one byte, 9 take two.
    out.append((args.size() + 7) / 8, '\0');  // no NULLs
    out += '\1';                              // the types follow
    for (size_t i = 0; i < args.size(); ++i) {
      out += static_cast<char>(MYSQL_TYPE_STRING);
      // The second byte of a type carries its unsigned flag, which means nothing for a string.
      out += '\0';
    }
    for (std::string_view a : args) {
      putLength(out, a.size());
      out += a;
    }
  }
  frame(out, start);
}

void appendClose(std::string& out, uint32_t statement) {
  size_t start = out.size();
  out.append(4, '\0');
  out += static_cast<char>(kComStmtClose);
  put32(out, statement);
  frame(out, start);
}

void appendQuery(std::string& out, std::string_view sql) {
  appendText(out, kComQuery, sql);
}

size_t preparePayloadSize(std::string_view sql) {
  return 1 + sql.size();
}

// Counts the payload without its packet header. For the one argument "42" that is 10 fixed bytes,
// 1 for the NULL bits, 1 for the types flag, 2 for the type, 1 for the length and 2 of text: 17.
size_t executePayloadSize(std::span<const std::string_view> args) {
  size_t size = 1 + 4 + 1 + 4;
  if (args.empty()) return size;
  size += (args.size() + 7) / 8 + 1 + 2 * args.size();
  for (std::string_view a : args) size += lengthSize(a.size()) + a.size();
  return size;
}

std::span<char> PacketReader::space(size_t min) {
  // What earlier payloads pointed into is spent.
  if (consumed_ > 0 && (consumed_ == filled_ || buffer_.size() - filled_ < min)) {
    // Moves unread bytes to the front only when room is short, which saves copying on each call.
    // Views returned earlier are invalid from here on.
    buffer_.erase(0, consumed_);
    filled_ -= consumed_;
    consumed_ = 0;
  }
  // At least doubles the buffer, so many small reads do not each cause a reallocation.
  if (buffer_.size() - filled_ < min) buffer_.resize(std::max(filled_ + min, buffer_.size() * 2));
  return std::span<char>(buffer_.data() + filled_, buffer_.size() - filled_);
}

std::optional<std::string_view> PacketReader::next() {
  std::string_view in(buffer_.data(), filled_);
  size_t pos = consumed_;
  size_t parts = 0;
  size_t total = 0;
  for (;;) {
    // With a header or body still incomplete, consumed_ is left alone, and the next call starts
    // again at the same packet.
    if (in.size() - pos < 4) return std::nullopt;
    size_t part = little(in, pos, 3);
    if (in.size() - pos - 4 < part) return std::nullopt;
    total += part;
    pos += 4 + part;
    ++parts;
    if (part < kMaxPart) break;
  }
  size_t first = consumed_;
  consumed_ = pos;
  // The usual case needs no copy: the payload is a view into buffer_.
  if (parts == 1) return in.substr(first + 4, total);
  // The buffer for joined payloads is reused, so a view of an earlier joined payload ends here.
  joined_.clear();
  joined_.reserve(total);
  for (size_t p = first; p < pos;) {
    size_t part = little(in, p, 3);
    joined_.append(in, p + 4, part);
    p += 4 + part;
  }
  return std::string_view(joined_);
}

bool isError(std::string_view payload) {
  return !payload.empty() && static_cast<uint8_t>(payload[0]) == 0xFF;
}

ServerError parseError(std::string_view payload) {
  ServerError e;
  // FF 7A 04 gives 0x047A, error 1146. A shorter payload leaves the number as ServerError sets it
  // up.
  if (payload.size() >= 3) e.number = static_cast<unsigned>(little(payload, 1, 2));
  size_t pos = 3;
  // The five characters after the "#" are the SQL state. Without that mark the message starts
  // right behind the number.
  if (payload.size() >= 9 && payload[3] == '#') {
    e.sqlstate = payload.substr(4, 5);
    pos = 9;
  }
  if (pos < payload.size()) e.message = payload.substr(pos);
  return e;
}

bool isEnd(std::string_view payload) {
  // The size matters because 0xFE also introduces an eight-byte length, and such a payload has at
  // least 9 bytes.
  return !payload.empty() && static_cast<uint8_t>(payload[0]) == 0xFE && payload.size() < 9;
}

std::optional<Prepared> parsePrepared(std::string_view payload) {
  // Nine bytes cover the fields read here: the zero status byte, a four-byte statement id and two
  // two-byte counts.
  if (payload.size() < 9 || payload[0] != '\0') return std::nullopt;
  Prepared p;
  p.statement = static_cast<uint32_t>(little(payload, 1, 4));
  p.columns = static_cast<unsigned>(little(payload, 5, 2));
  p.params = static_cast<unsigned>(little(payload, 7, 2));
  return p;
}

std::optional<ResultHead> parseResultHead(std::string_view payload) {
  size_t pos = 0;
  std::optional<uint64_t> n = readLength(payload, pos);
  // A count of zero is how a reply without a result set begins, so it is no head either.
  if (!n || *n == 0) return std::nullopt;
  ResultHead head{*n, true};
  // One byte behind the count says whether column definitions are sent; without it they are taken
  // to follow. The subtraction cannot wrap, as readLength has consumed at least one byte.
  if (pos == payload.size() - 1) {
    head.definitionsFollow = payload[pos] != 0;
  } else if (pos != payload.size()) {
    return std::nullopt;
  }
  return head;
}

std::optional<Column> parseColumn(std::string_view payload) {
  // catalog, schema, table, original table, name, original name, then
  // (with extended metadata) one more string, and the fixed fields, which
  // end the packet.
  size_t pos = 0;
  std::optional<std::string_view> name;
  // Each round overwrites name, so the fifth string remains: the column's name as the query gives
  // it, alias included.
  for (int i = 0; i < 5; ++i) {
    name = readString(payload, pos);
    if (!name) return std::nullopt;
  }
  constexpr size_t kFixed = 13;
  if (payload.size() - pos < kFixed) return std::nullopt;
  // Counted from the end, so the strings after the name need not be walked, however many there
  // are.
  size_t fixed = payload.size() - kFixed;
  // The first fixed byte is the length of the twelve that follow it.
  if (payload[fixed] != '\x0C') return std::nullopt;
  Column c;
  c.name = *name;
  c.length = static_cast<unsigned long>(little(payload, fixed + 3, 4));
  c.type = static_cast<enum_field_types>(static_cast<uint8_t>(payload[fixed + 7]));
  c.flags = static_cast<unsigned>(little(payload, fixed + 8, 2));
  c.decimals = static_cast<uint8_t>(payload[fixed + 10]);
  return c;
}

bool parseRow(std::string_view payload, std::span<const Column> columns,
              std::vector<std::optional<std::string_view>>& values) {
  // Everything starts as NULL, so a column whose NULL bit is set can simply be skipped. After a
  // false return, values may be partly filled.
  values.assign(columns.size(), std::nullopt);
  // The first two bits of the NULL map are reserved: 6 columns fit in one byte, 7 need two.
  size_t nullBytes = (columns.size() + 7 + 2) / 8;
  if (payload.size() < 1 + nullBytes || payload[0] != '\0') return false;
  std::string_view nulls = payload.substr(1, nullBytes);
  size_t pos = 1 + nullBytes;
  for (size_t i = 0; i < columns.size(); ++i) {
    size_t bit = i + 2;
    if ((static_cast<uint8_t>(nulls[bit / 8]) >> (bit % 8)) & 1) continue;
    int size = fixedSize(columns[i].type);
    if (size > 0) {
      if (payload.size() - pos < static_cast<size_t>(size)) return false;
      values[i] = payload.substr(pos, size);
      pos += size;
    } else if (size < 0) {
      if (pos >= payload.size()) return false;
      size_t n = static_cast<uint8_t>(payload[pos]);
      if (payload.size() - pos - 1 < n) return false;
      values[i] = payload.substr(pos + 1, n);
      pos += 1 + n;
    } else {
      values[i] = readString(payload, pos);
      // NULL is told by the bit map alone, so a missing string here means a malformed row.
      if (!values[i]) return false;
    }
  }
  // Leftover bytes mean that the row does not match the columns.
  return pos == payload.size();
}

std::optional<MYSQL_TIME> timeValue(const Column& column, std::string_view b) {
  // The length tells which parts were sent: none for a zero date, 4 for the date, 7 with the time
  // of day, 11 with microseconds. What is left out stays zero.
  if (b.size() != 0 && b.size() != 4 && b.size() != 7 && b.size() != 11) return std::nullopt;
  MYSQL_TIME t{};
  // Taken from the column and not from the length, since a DATETIME at midnight may arrive with
  // only its 4 date bytes.
  t.time_type = column.type == MYSQL_TYPE_DATE ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
  if (b.size() >= 4) {
    t.year = static_cast<unsigned>(little(b, 0, 2));
    t.month = static_cast<uint8_t>(b[2]);
    t.day = static_cast<uint8_t>(b[3]);
  }
  if (b.size() >= 7) {
    t.hour = static_cast<uint8_t>(b[4]);
    t.minute = static_cast<uint8_t>(b[5]);
    t.second = static_cast<uint8_t>(b[6]);
  }
  if (b.size() == 11) t.second_part = static_cast<unsigned long>(little(b, 7, 4));
  return t;
}

std::optional<std::string> valueText(const Column& column, std::string_view bytes) {
  switch (column.type) {
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      // No text is made for floating-point values; the caller has to handle the empty result.
      return std::nullopt;
    case MYSQL_TYPE_TIME:
      return durationText(column, bytes);
    default:
      break;
  }
  if (fixedSize(column.type) > 0) return integerText(column, bytes);
  return std::string(bytes);
}

}  // namespace db::wire
