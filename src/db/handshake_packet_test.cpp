/*
 * Checks the packet reader and the greeting rewriter against packets built by hand. One helper
 * puts a header before a payload, and another lays out a full greeting on top of it, so expected
 * sizes come from the built bytes rather than from the code under test. The cases then cover each
 * packet kind, input cut short, the limits of the length field and the list of allowed methods.
 */
#include "db/handshake_packet.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace db {
namespace {

// Writes the length in three bytes, low byte first, then the sequence number; the payload must
// therefore stay below 16 MiB.
std::string packet(uint8_t seq, std::string_view payload) {
  std::string p;
  p += static_cast<char>(payload.size() & 0xFF);
  p += static_cast<char>(payload.size() >> 8 & 0xFF);
  p += static_cast<char>(payload.size() >> 16 & 0xFF);
  p += static_cast<char>(seq);
  p += payload;
  return p;
}

// A protocol-10 greeting with a 20-byte nonce; method empty: no plugin-auth
// capability at all, unless pluginAuth says the capability is there with an
// empty name. tls: the server offers TLS.
std::string greeting(std::string_view method, bool pluginAuth = false, bool tls = false) {
  // A method name can only be found under the capability, so giving one switches it on.
  pluginAuth = pluginAuth || !method.empty();
  uint32_t caps = 0x0200 | 0x8000 | 0x0008 | (pluginAuth ? 0x80000 : 0) | (tls ? 0x0800 : 0);
  // The literal is split because a hex escape takes in all hex digits that follow: joined up, the
  // version's "10" would become part of the escape.
  std::string g =
      "\x0a"
      "10.11.6-fake";
  g += '\0';
  // The explicit length keeps the NUL bytes, at which a plain literal would end.
  g += std::string("\x07\0\0\0", 4) + "ABCDEFGH" + '\0';
  // The capabilities travel in two halves: the low 16 bits here, the high 16 after collation and
  // status.
  g += static_cast<char>(caps & 0xFF);
  g += static_cast<char>(caps >> 8 & 0xFF);
  g += '\x2d';
  g += std::string("\x02\0", 2);
  g += static_cast<char>(caps >> 16 & 0xFF);
  g += static_cast<char>(caps >> 24 & 0xFF);
  // 0x15 is 21: the 8 nonce bytes above, the 12 below and the closing NUL. The reader then skips
  // 13 bytes for the second part and lands on the method name.
  g += '\x15';
  g += std::string(10, '\0');
  g += "IJKLMNOPQRST";
  g += '\0';
  if (pluginAuth) {
    g += method;
    g += '\0';
  }
  return packet(0, g);
}

using Kind = ServerPacket::Kind;

TEST(HandshakePacketTest, ReadsWhatEachPacketSays) {
  // The error number has its low byte first: 0x6a + 0x04 * 256 = 106 + 1024.
  const std::string err = std::string("\xff\x6a\x04", 3);  // 1130
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    std::string method;
    unsigned errorNumber = 0;
    bool sqlstate = false;
    bool tls = false;
  } cases[] = {
      {"greeting", greeting("auth_gssapi_client"), Kind::Greeting, "auth_gssapi_client"},
      {"greeting offering TLS", greeting("mysql_native_password", false, true), Kind::Greeting,
       "mysql_native_password", 0, false, true},
      {"greeting without method", greeting(""), Kind::Greeting, ""},
      {"greeting naming an empty method", greeting("", true), Kind::Greeting, ""},
      {"switch",
       packet(2, std::string("\xfe"
                             "dialog\0\x04Password: ",
                             17)),
       Kind::AuthSwitch, "dialog"},
      {"old-style switch", packet(2, "\xfe"), Kind::AuthSwitch, "mysql_old_password"},
      {"error without SQLSTATE", packet(0, err + "Host not allowed"), Kind::Error, "", 1130},
      {"error with SQLSTATE", packet(2, err + "#28000Access denied"), Kind::Error, "", 1130, true},
      {"OK", packet(2, std::string("\0\0\0\2\0\0\0", 7)), Kind::Other, ""},
      // 0xFE in the greeting's place is no switch
      {"first packet 0xFE", packet(0, "\xfe"), Kind::Other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra bytes show that reading stops at the announced size and that neither a method name
    // nor the size takes in what follows.
    std::optional<ServerPacket> p = readServerPacket(c.bytes + "next packet");
    // ASSERT rather than EXPECT, as the lines below dereference p.
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(p->method, c.method);
    EXPECT_EQ(p->errorNumber, c.errorNumber);
    EXPECT_EQ(p->sqlstate, c.sqlstate);
    EXPECT_EQ(p->offersTls, c.tls);
    EXPECT_EQ(p->size, c.bytes.size());
    // Four header bytes are enough to learn the size, well before the packet can be read.
    EXPECT_EQ(announcedPacketSize(c.bytes.substr(0, 4)), c.bytes.size());
    // A packet not yet whole says nothing.
    EXPECT_FALSE(readServerPacket(std::string_view(c.bytes).substr(0, c.bytes.size() - 1)));
  }
}

TEST(HandshakePacketTest, RewritesTheGreetingsMethodOnly) {
  std::string original = greeting("client_ed25519");
  std::optional<std::string> rewritten = greetingNaming(original, kNativePassword);
  ASSERT_TRUE(rewritten.has_value());
  // Comparing whole packets covers the header too: the name grows from 14 to 21 characters, so the
  // announced length must grow by 7, while nonce and capabilities stay the same.
  EXPECT_EQ(*rewritten, greeting(kNativePassword));
  std::optional<ServerPacket> p = readServerPacket(*rewritten);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->method, kNativePassword);
  // An empty name under the plugin-auth capability is a name to replace.
  EXPECT_EQ(greetingNaming(greeting("", true), kNativePassword), greeting(kNativePassword));
  // only a whole greeting with the capability
  EXPECT_FALSE(greetingNaming(greeting(""), kNativePassword));
  // One byte short of the announced size, so the packet does not count as whole.
  EXPECT_FALSE(greetingNaming(original.substr(0, original.size() - 1), kNativePassword));
  EXPECT_FALSE(greetingNaming(packet(2, "\xfe"), kNativePassword));
}

TEST(HandshakePacketTest, AnnouncedSizeNeedsTheWholeHeader) {
  EXPECT_EQ(announcedPacketSize(""), 0u);
  // All three length bytes are there, but without the sequence number the header is incomplete.
  EXPECT_EQ(announcedPacketSize(std::string("\xff\xff\xff", 3)), 0u);
  // The largest length three bytes can hold; the header is added on top without wrapping.
  EXPECT_EQ(announcedPacketSize(std::string("\xff\xff\xff\x00", 4)), 4u + 0xFFFFFF);
  // An empty payload still announces 4, which keeps it apart from the 0 of an incomplete header.
  EXPECT_EQ(announcedPacketSize(std::string("\0\0\0\0", 4)), 4u);
}

TEST(HandshakePacketTest, AllowsOnlyTheMethodsTheClientUses) {
  for (std::string_view m : {"mysql_native_password", "caching_sha2_password", "sha256_password"}) {
    EXPECT_TRUE(isAllowedAuthMethod(m)) << m;
  }
  // Besides other methods, this holds a mere prefix of an allowed name and one with the list's
  // comma attached, which a plain substring search in the list would accept.
  for (std::string_view m : {"mysql_clear_password", "mysql_old_password", "client_ed25519",
                             "dialog", "", "mysql_native", "sha256_password,"}) {
    EXPECT_FALSE(isAllowedAuthMethod(m)) << m;
  }
}

}  // namespace
}  // namespace db
