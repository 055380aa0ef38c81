// Starting the HTTP server on the "Port" setting, as both programs do it: the port text by the
// strict conversion, and a failed activation as text for the program to show or log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/settings_store.h"
#include "intake/http_server.h"

namespace aerolyn {

// The line that follows a failed activation's text to say what to do, or empty. Only a refused
// port below 1024 (the errno EACCES) has one.
std::string activation_hint(int error_code, std::int32_t port);

// Starts the server on every IPv4 interface at the port text, read now. Throws the conversion's
// "'<text>' is not a valid integer value" with the server untouched. A failed activation leaves
// the server stopped and comes back as the server's text, with the hint on a line of its own
// after it; nothing comes back once the server listens.
std::optional<std::string> start_server(HttpServer& server, const SettingsStore& settings);

}  // namespace aerolyn
