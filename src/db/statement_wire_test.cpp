/*
 * Holds the command builders and answer parsers to byte strings written out by hand. Commands are
 * compared as whole packets framed by packet(), packet streams pass through PacketReader in uneven
 * pieces, and the parsers get bare payloads without a header. Expected bytes that contain zeros
 * carry the s suffix, since a plain literal would end at its first zero.
 */
#include "db/statement_wire.h"

#include <gtest/gtest.h>

#include "db/pipelined_statement.h"

namespace db::wire {
namespace {

using namespace std::string_literals;

// The length goes in three bytes, lowest first, then the sequence number. One header can state at
// most 0xFFFFFF bytes, so the caller has to split anything longer.
std::string packet(std::string_view payload, char seq = 0) {
  std::string p;
  p += static_cast<char>(payload.size() & 0xFF);
  p += static_cast<char>((payload.size() >> 8) & 0xFF);
  p += static_cast<char>(payload.size() >> 16);
  p += seq;
  p += payload;
  return p;
}

TEST(StatementWireTest, CommandsAreFramedAsTheServerReadsThem) {
  std::string out;
  appendPrepare(out, "SELECT ?");
  EXPECT_EQ(out, packet("\x16SELECT ?"));
  out.clear();
  const std::string_view args[] = {"ab"};
  appendExecute(out, kLastStatement, args);
  // command, id, no cursor, one iteration, no NULLs, types follow, a string
  EXPECT_EQ(out, packet("\x17\xFF\xFF\xFF\xFF\0\1\0\0\0\0\1\xFE\0\2ab"s));
  // The size leaves out the four header bytes: 17 here, from 1 command, 4 id, 1 cursor, 4
  // iterations, 1 NULL bitmap, 1 types flag, 2 type and 3 for the length and text of ab.
  EXPECT_EQ(executePayloadSize(args), out.size() - 4);
  out.clear();
  appendClose(out, 0x01020304);
  EXPECT_EQ(out, packet("\x19\x04\x03\x02\x01"));

  // A payload of 16 MiB - 1 or more goes in parts, the last one shorter.
  out.clear();
  // The command byte counts too, so the payload is 0x1000000 bytes: the first part takes the
  // command and all but one x, and the last x follows under sequence 1.
  std::string sql(0xFFFFFF, 'x');
  appendPrepare(out, sql);
  ASSERT_EQ(out.size(), 4 + 0xFFFFFF + 4 + 1u);
  EXPECT_EQ(out.substr(0, 4), "\xFF\xFF\xFF\0"s);
  EXPECT_EQ(out.substr(4 + 0xFFFFFF), "\1\0\0\1x"s);
}

TEST(StatementWireTest, PacketsAreTakenWholeHoweverTheyArrive) {
  // The first seven bytes are exactly the packet of "one"; the next seven hold the empty packet
  // and three of the four header bytes of "three", so a header arrives cut in two.
  std::string stream = packet("one") + packet("") + packet("three");
  std::string big(0xFFFFFF, 'b');
  stream += packet(big) + packet("tail", 1);
  PacketReader reader;
  std::vector<std::string> got;
  // Seven bytes at a time, then a MiB at a time.
  for (size_t pos = 0, step = 7; pos < stream.size(); pos += step) {
    if (pos > 64) step = 1 << 20;
    std::string_view part = std::string_view(stream).substr(pos, step);
    std::span<char> room = reader.space(part.size());
    std::copy(part.begin(), part.end(), room.begin());
    reader.commit(part.size());
    while (std::optional<std::string_view> p = reader.next()) got.emplace_back(*p);
  }
  // Five packets went in, but one of 0xFFFFFF bytes says that more follows, so big and tail come
  // out joined.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "one");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], "three");
  EXPECT_EQ(got[3], big + "tail");
  EXPECT_TRUE(reader.empty());
}

TEST(StatementWireTest, AnswersAreRead) {
  // The number is sent low byte first, 0x047A being 1146. A # announces the five characters of the
  // SQL state; without it the message starts right after the number.
  ServerError e = parseError("\xFF\x7A\x04#42S02Table 'a.b' doesn't exist");
  EXPECT_EQ(e.number, 1146u);
  EXPECT_EQ(e.sqlstate, "42S02");
  EXPECT_EQ(e.message, "Table 'a.b' doesn't exist");
  EXPECT_EQ(parseError("\xFF\x10\x04Too many connections").sqlstate, "");

  std::optional<Prepared> p = parsePrepared("\0\x07\0\0\0\x02\0\x01\0\0\0\0"s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->statement, 7u);
  EXPECT_EQ(p->columns, 2u);
  EXPECT_EQ(p->params, 1u);

  EXPECT_TRUE(parseResultHead("\x02")->definitionsFollow);
  EXPECT_FALSE(parseResultHead("\x02\0"s)->definitionsFollow);
  EXPECT_FALSE(parseResultHead("\x02\0\0"s));
  EXPECT_TRUE(isEnd("\xFE\0\0\x02\0"s));
  // 0xFE can also open an eight-byte length, so nine bytes starting with it do not end a list.
  EXPECT_FALSE(isEnd("\xFE\1\2\3\4\5\6\7\x08"s));

  // catalog, schema, table, org table, name, org name, (extended
  // metadata), then 0x0C and the fixed fields: charset, length, type,
  // flags, decimals, filler.
  std::string fixed = "\x0C\x21\0\x06\0\0\0\x03\x60\0\0\0\0"s;
  std::string names = "\3def\1s\1t\1t\2id\2id";
  for (const std::string& extra : {""s, "\x05\0\4json"s}) {
    std::optional<Column> c = parseColumn(names + extra + fixed);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "id");
    EXPECT_EQ(c->type, MYSQL_TYPE_LONG);
    EXPECT_EQ(c->flags, unsigned(ZEROFILL_FLAG | UNSIGNED_FLAG));
    EXPECT_EQ(c->length, 6u);
  }
  EXPECT_FALSE(parseColumn("\3def\1s"));
}

TEST(StatementWireTest, BinaryRowsGiveEachValueOrNull) {
  const Column columns[] = {{"a", MYSQL_TYPE_LONGLONG},
                            {"b", MYSQL_TYPE_VAR_STRING},
                            {"c", MYSQL_TYPE_DATETIME},
                            {"d", MYSQL_TYPE_TINY}};
  std::vector<std::optional<std::string_view>> values;
  // NULL bitmap starts at bit 2: column b (bit 3) is NULL.
  std::string row = "\0\x08"s + "\1\0\0\0\0\0\0\0"s + "\4\xE8\x07\7\1"s + "\xFF";
  ASSERT_TRUE(parseRow(row, columns, values));
  EXPECT_EQ(values[0], "\1\0\0\0\0\0\0\0"s);
  EXPECT_FALSE(values[1]);
  EXPECT_EQ(values[2], "\xE8\x07\7\1"s);
  EXPECT_EQ(values[3], "\xFF");
  // 0xE8 0x07 is 2024, low byte first. A value of four bytes carries the date alone, so the time
  // of day reads as zero.
  std::optional<MYSQL_TIME> t = timeValue(columns[2], *values[2]);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2024u);
  EXPECT_EQ(t->month, 7u);
  EXPECT_EQ(t->day, 1u);
  EXPECT_EQ(t->hour, 0u);

  const std::string cut = row.substr(0, row.size() - 1), extra = row + "x";
  EXPECT_FALSE(parseRow(cut, columns, values));
  EXPECT_FALSE(parseRow(extra, columns, values));
}

TEST(StatementWireTest, ValuesReadAsTheLibraryConvertsThem) {
  struct Case {
    Column column;
    std::string bytes;
    std::optional<std::string> text;
  };
  // A column lists name, type, flags, decimals and width. TIME bytes are sign, four of days,
  // hours, minutes, seconds and, if sent, four of microseconds: 34 days and 22 hours give 34 * 24
  // + 22 = 838, and 0x9C40 = 40000 microseconds at two decimals give .04.
  const Case cases[] = {
      {{"", MYSQL_TYPE_TINY}, "\xFF", "-1"},
      {{"", MYSQL_TYPE_TINY, UNSIGNED_FLAG}, "\xFF", "255"},
      {{"", MYSQL_TYPE_LONGLONG}, "\0\0\0\0\0\0\0\x80"s, "-9223372036854775808"},
      {{"", MYSQL_TYPE_LONG, ZEROFILL_FLAG | UNSIGNED_FLAG, 0, 6}, "\x2A\0\0\0"s, "000042"},
      {{"", MYSQL_TYPE_YEAR, ZEROFILL_FLAG | UNSIGNED_FLAG, 0, 4}, "\0\0"s, "0000"},
      {{"", MYSQL_TYPE_TIME, 0, 2}, "\1\0\0\0\0\1\2\3\x40\x9C\0\0"s, "-01:02:03.04"},
      {{"", MYSQL_TYPE_TIME}, "\0\x22\0\0\0\x16\x3B\x3B"s, "838:59:59"},
      {{"", MYSQL_TYPE_TIME, 0, 3}, "", "00:00:00.000"},
      {{"", MYSQL_TYPE_NEWDECIMAL}, "-1.500", "-1.500"},
      {{"", MYSQL_TYPE_DOUBLE}, "\0\0\0\0\0\0\xF8\x3F"s, std::nullopt},
      {{"", MYSQL_TYPE_FLOAT}, "\0\0\xC0\x3F"s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valueText(c.column, c.bytes), c.text) << c.column.type;
  }
}

// The parts of the version count as numbers: compared as text, 10.11 would fall below 10.2.
TEST(StatementWireTest, OnlyMariaDbFrom10_2TakesTheLastStatementId) {
  EXPECT_TRUE(takesLastStatementId("10.11.19-MariaDB-0+deb12u1"));
  EXPECT_TRUE(takesLastStatementId("10.2.0-MariaDB"));
  EXPECT_TRUE(takesLastStatementId("11.4.2-MariaDB-log"));
  EXPECT_FALSE(takesLastStatementId("10.1.48-MariaDB"));
  EXPECT_FALSE(takesLastStatementId("8.0.36"));
  EXPECT_FALSE(takesLastStatementId("MariaDB"));
}

}  // namespace
}  // namespace db::wire
