// The handshake relay: the client library's handshake with the server, passed
// through here one server packet at a time.
//
// Why: the library's own handling of the handshake falls short in ways the
// service must not show. It answers a greeting only with the method that
// greeting names (and gives the nonce to that method alone), so a server
// whose default method is unusable here could never be logged into; it
// names a refused switch request from stale memory; it reads HY000 where an
// error packet carries no SQLSTATE; and it buffers whatever size a packet
// announces.
//
// How: for the rest of the handshake, the library's descriptor number
// belongs to one end of a socket pair; the server's socket is held here.
// Every packet from the server is read whole (readServerPacket) before the
// library sees it; what the library writes goes to the server unchanged.
// Once the library is done, a connection that stands gets the server's
// socket back under the library's number, with the socket options the
// library had set on its end of the pair.
//
// What it reads: the greeting, auth switch requests and error packets (what
// they said goes into HandshakeSeen); any other packet passes as it is.
// With TLS: a greeting that offers none never reaches the library. Once
// the library's login packet is ready, the relay asks the server for TLS
// with that packet's capabilities, runs the TLS handshake (the certificate
// checked as the mode says, before the login goes out), and from then on
// speaks to the server through the session: the library, which knows
// nothing of TLS, sees packet numbers one lower than the server's.
// What it changes: a greeting naming no method under the plugin-auth
// capability is passed naming mysql_native_password; with nativeFirst,
// every greeting is. A greeting or switch naming a refused method, and a
// packet larger than kMaxHandshakePacket, never reach the library: it gives
// up as on a timeout, and the caller reports what was seen.
//
// Tested by src/db/handshake_packet_test.cpp (the packets: parsing, sizes,
// the greeting rewrite), tests/integration/auth_fallback_test.py (a scripted
// server on loopback: unusable greetings and the native fallback, refused
// switches, error packets with and without a SQLSTATE, packets in pieces, an
// oversized packet) and tests/integration/db_socket_test.cpp (the socket and
// its options after the relay); every other test against the throwaway
// MariaDB opens its connections through it. MariaDB never names
// caching_sha2_password or sha256_password, so those methods are not
// exercised against a real server.
//
// Every wait gives up at the options' deadline, if any: the library then
// gives up as on a timeout, and seen says so.
//
// Runs on the calling task's executor; one relay per connection, not
// thread-safe.
#pragma once

#include <mysql.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "db/deadline.h"
#include "db/handshake_packet.h"
#include "db/tls_context.h"
#include "db/tls_link.h"

namespace db {

// What the server's packets said while a connection was being opened.
struct HandshakeSeen {
  std::string greetingMethod;
  bool refusedGreeting = false;  // kept from the library
  std::string switchMethod;
  bool refusedSwitch = false;  // kept from the library
  std::optional<ServerPacket> error;
  size_t oversizedPacket = 0;  // the size a refused packet announced
  bool timedOut = false;       // the deadline passed
  bool tlsNotOffered = false;  // TLS was asked for; the greeting did not offer it
  std::string tlsFailure;      // why TLS could not start, when it could not
};

struct RelayOptions {
  // Answer the greeting with mysql_native_password and the scramble of its
  // nonce, whatever method it names.
  bool nativeFirst = false;
  // TLS to the server, started before the library's login goes out; none:
  // plain text, the server's socket handed back at the end.
  const TlsContext* tls = nullptr;
  std::string host;  // as configured: what the certificate is checked against
  Deadline deadline;
};

// Runs the rest of a connect that mysql_real_connect_start began on mysql
// and that now waits with status (non-zero) on a TCP connection that
// stands; connected is the connect's result. When no socket pair can be
// made, the library gives up the connect as on a timeout. False when the
// connection stands but the server's socket could not be given back to the
// library. With TLS, a connection that stands comes with link, which then
// carries the library's bytes for the connection's life.
boost::asio::awaitable<bool> relayHandshake(MYSQL* mysql,
                                            const boost::asio::any_io_executor& executor,
                                            MYSQL*& connected, int status,
                                            const RelayOptions& options, HandshakeSeen& seen,
                                            std::unique_ptr<TlsLink>& link);

}  // namespace db
