// Moving bytes between a string and a non-blocking socket, as far as the
// socket allows now, for the handshake relay and the TLS link. Stateless;
// safe from any thread on sockets used by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace db {

// Appends what fd holds now, stopping once into holds limit bytes; false at
// its end or on an error other than "nothing more yet".
bool readAvailable(int fd, std::string& into, size_t limit = SIZE_MAX);

// Sends what fd takes now from the front of from (what went is erased);
// false on an error other than "no room yet".
bool writeAvailable(int fd, std::string& from);

}  // namespace db
