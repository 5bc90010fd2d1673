// What the server's packets say while a connection is being opened, read
// before the client library gets them. The library's
// own reports of these are not to be trusted: a refused switch request is
// named from stale memory, and a missing SQLSTATE reads as HY000.
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

// The methods the client uses; any other is refused.
inline constexpr std::string_view kNativePassword = "mysql_native_password";
inline constexpr std::string_view kAllowedAuthMethods =
    "mysql_native_password,caching_sha2_password,sha256_password";
bool isAllowedAuthMethod(std::string_view method);

struct ServerPacket {
  enum class Kind { Other, Greeting, AuthSwitch, Error };
  Kind kind = Kind::Other;
  std::string method;        // Greeting, AuthSwitch: the method named ("" for none)
  unsigned errorNumber = 0;  // Error
  bool sqlstate = false;     // Error: the packet carries a SQLSTATE
  bool offersTls = false;    // Greeting: the server can switch to TLS
  size_t size = 0;           // the whole packet, header included
};

// The largest packet taken from a server before a connection stands. The
// handshake's packets are small (a greeting, a switch request, an RSA public
// key, an error); a larger one is refused rather than buffered, so a
// misbehaving server cannot make each new connection cost its 16 MiB.
inline constexpr size_t kMaxHandshakePacket = 64 * 1024;

// The packet at the start of bytes, if bytes hold all of it.
std::optional<ServerPacket> readServerPacket(std::string_view bytes);
// The size, header included, that the packet at the start of bytes
// announces; 0 while bytes do not hold its header.
size_t announcedPacketSize(std::string_view bytes);

// A greeting packet (header included) naming method instead; nothing when
// packet is not a whole greeting.
std::optional<std::string> greetingNaming(std::string_view packet, std::string_view method);

}  // namespace db
