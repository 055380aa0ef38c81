// Telling systemd how the service stands (sd_notify's protocol, spoken here): "READY=1" once it
// listens, "WATCHDOG=1" while it serves, over the datagram socket that NOTIFY_SOCKET names.
#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace aerolyn {

// Sends the state text ("READY=1", "WATCHDOG=1", "STATUS=...") when NOTIFY_SOCKET names a socket
// (a path, or "@" for an abstract one); false when there is none or the send fails.
bool notify_service(std::string_view state);

// The watchdog interval the service manager expects of this process (WATCHDOG_USEC, and
// WATCHDOG_PID when set naming this process); none when it expects none.
std::optional<std::chrono::microseconds> watchdog_interval();

}  // namespace aerolyn
