// Notifications to the service manager (systemd's Type=notify): one
// datagram to the socket named by NOTIFY_SOCKET. Without that variable,
// or when the socket cannot be reached or its queue is full, nothing happens
// and nothing is written: the call never waits, and the service runs the
// same under any supervisor or none.
#pragma once

#include <string_view>

namespace base {

// state: newline-separated assignments, as "READY=1" or "STOPPING=1".
void notifyServiceManager(std::string_view state);

}  // namespace base
