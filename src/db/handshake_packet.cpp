/*
 * Turns raw bytes from the server into a description of the packet at their start, and can rebuild
 * a greeting under another method name. Reading begins with the size in the header; nothing is
 * decoded until the whole packet is present. Greetings need a walk over fields of varying length,
 * which the reader and the rewriter share, so both agree on where the method name begins. No state
 * is kept between calls.
 */
#include "db/handshake_packet.h"

#include <cstdint>

namespace db {

namespace {

constexpr size_t kHeader = 4;
constexpr uint32_t kSsl = 0x0800;
constexpr uint32_t kSecureConnection = 0x8000;
// Bit 19 lies in the upper half of the capabilities, so it can only be seen once the second
// capabilities field has been read.
constexpr uint32_t kPluginAuth = 0x80000;
constexpr size_t kMinAuthDataPart2 = 13;
// Fixed fields between the end of the server version and the second part
// of the nonce: thread id (4), nonce part 1 (8), filler (1), capabilities
// (2), collation (1), status (2), capabilities (2), nonce length (1),
// reserved (10).
constexpr size_t kAfterVersion = 4 + 8 + 1 + 2;
constexpr size_t kRestOfFixed = 1 + 2 + 2 + 1 + 10;

// The NUL-terminated text at pos, or up to the end of the packet (some
// servers leave out the last NUL).
std::string_view textAt(std::string_view payload, size_t pos) {
  // substr throws when pos is past the end; pos equal to the size is fine and gives an empty text.
  if (pos > payload.size()) return {};
  std::string_view rest = payload.substr(pos);
  return rest.substr(0, rest.find('\0'));
}

// Where the greeting's method name starts, and whether there is one;
// caps receives the capabilities it announces.
std::optional<size_t> greetingMethodOffset(std::string_view payload, bool& named, uint32_t& caps) {
  named = false;
  caps = 0;
  if (payload.empty() || payload[0] != '\x0a') return std::nullopt;
  size_t versionEnd = payload.find('\0', 1);
  if (versionEnd == std::string_view::npos) return std::nullopt;
  // Lands just behind the low capability bytes, hence the reads at pos - 2 and pos - 1 below.
  size_t pos = versionEnd + 1 + kAfterVersion;
  if (pos > payload.size()) return std::nullopt;
  auto byte = [&](size_t i) {
    // Going through unsigned char stops a byte such as 0xFF from being sign-extended and setting
    // every higher bit.
    return static_cast<uint32_t>(static_cast<unsigned char>(payload[i]));
  };
  caps = byte(pos - 2) | byte(pos - 1) << 8;
  // caps holds just its low 16 bits here, enough for the TLS bit but never the plugin-auth one.
  if (pos + kRestOfFixed > payload.size()) return pos;  // an old greeting: no method
  caps |= (byte(pos + 3) | byte(pos + 4) << 8) << 16;
  size_t nonceLength = byte(pos + 5);
  pos += kRestOfFixed;
  if (caps & kSecureConnection) {
    // The first 8 nonce bytes are already behind pos. A length of 21 or less skips 13 bytes, and
    // 30 skips 22; comparing before subtracting also keeps a length below 8 from wrapping around.
    pos += nonceLength > 8 + kMinAuthDataPart2 ? nonceLength - 8 : kMinAuthDataPart2;
  }
  if (!(caps & kPluginAuth) || pos > payload.size()) return pos;
  named = true;
  return pos;
}

}  // namespace

// Compares whole list entries, so a prefix of an allowed name or a name with a comma in it does
// not match.
bool isAllowedAuthMethod(std::string_view method) {
  std::string_view list = kAllowedAuthMethods;
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

size_t announcedPacketSize(std::string_view bytes) {
  if (bytes.size() < kHeader) return 0;
  auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(bytes[i])); };
  // The length is little-endian and leaves out the header: bytes 05 00 00 give 9.
  return kHeader + (byte(0) | byte(1) << 8 | byte(2) << 16);
}

std::optional<ServerPacket> readServerPacket(std::string_view bytes) {
  size_t announced = announcedPacketSize(bytes);
  if (announced == 0 || bytes.size() < announced) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t length = announced - kHeader;
  unsigned seq = byte(3);
  std::string_view payload = bytes.substr(kHeader, length);
  ServerPacket p;
  // Set before the kind is known, so that a caller can step over packets of kind Other too.
  p.size = kHeader + length;
  // With an empty payload there may be no byte after the header to look at.
  if (length == 0) return p;
  unsigned char first = byte(kHeader);
  if (first == 0xFF && length >= 3) {
    p.kind = ServerPacket::Kind::Error;
    p.errorNumber = byte(kHeader + 1) | byte(kHeader + 2) << 8;
    // 9 is the marker 0xFF, two bytes of error number, '#' and five characters of SQLSTATE.
    p.sqlstate = length >= 9 && payload[3] == '#';
  } else if (first == 0xFE && seq > 0) {
    p.kind = ServerPacket::Kind::AuthSwitch;
    // The one-byte form asks for the pre-4.1 method.
    p.method = length == 1 ? "mysql_old_password" : std::string(textAt(payload, 1));
  } else if (seq == 0 && first == 0x0a) {
    bool named = false;
    uint32_t caps = 0;
    std::optional<size_t> at = greetingMethodOffset(payload, named, caps);
    // A greeting cut off before its capabilities stays Other, with its size filled in.
    if (!at) return p;
    p.kind = ServerPacket::Kind::Greeting;
    p.offersTls = (caps & kSsl) != 0;
    if (named) p.method = textAt(payload, *at);
  }
  return p;
}

std::optional<std::string> greetingNaming(std::string_view packet, std::string_view method) {
  std::optional<ServerPacket> p = readServerPacket(packet);
  // Bytes after the greeting are refused as well, since the result replaces the whole input.
  if (!p || p->kind != ServerPacket::Kind::Greeting || p->size != packet.size()) {
    return std::nullopt;
  }
  std::string_view payload = packet.substr(kHeader);
  bool named = false;
  uint32_t caps = 0;
  std::optional<size_t> at = greetingMethodOffset(payload, named, caps);
  if (!at || !named) return std::nullopt;
  // Keeps the sequence number, nonce and capabilities as they were; everything from the old name
  // on is dropped.
  std::string out(packet.substr(0, kHeader + *at));
  out += method;
  out += '\0';
  // The new name changes the payload's length, so the three length bytes are written again, low
  // byte first.
  size_t length = out.size() - kHeader;
  out[0] = static_cast<char>(length & 0xFF);
  out[1] = static_cast<char>(length >> 8 & 0xFF);
  out[2] = static_cast<char>(length >> 16 & 0xFF);
  return out;
}

}  // namespace db
