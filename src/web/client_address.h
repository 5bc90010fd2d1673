// The client address the access log shows. With every peer a trusted proxy,
// this is what the client (or the proxy in front) put in "X-Forwarded-For" or
// "X-Real-IP"; it grants nothing and only feeds the log.
#pragma once

#include <string>
#include <string_view>

#include "base/ip_address.h"

namespace web {

// peer: the connection's far end. forwardedFor, realIP: the first value of
// each header, empty when absent. Replaces out's text (reusing its storage)
// with the address, or with nothing when the peer has no IP address.
void resolveClientIP(std::string& out, const base::PeerAddress& peer, std::string_view forwardedFor,
                     std::string_view realIP);

std::string resolveClientIP(const base::PeerAddress& peer, std::string_view forwardedFor,
                            std::string_view realIP);

}  // namespace web
