// Socket options every TCP connection of the service gets, the accepted HTTP
// connections and the database connections alike. Failures are ignored: an
// option that cannot be set changes nothing the peer relies on. A negative
// descriptor is left alone.
#pragma once

namespace base {

// TCP keep-alive on: probes after 15 seconds of idleness, every 15 seconds,
// at most 9.
void setKeepAlive(int fd);

// Small writes leave at once instead of waiting for an acknowledgement.
void setNoDelay(int fd);

}  // namespace base
