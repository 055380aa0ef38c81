// Starting the HTTP server on the "Port" setting, as both programs do it: the port text by the
// strict conversion, and a failed activation as text for the program to show or log, with what to
// do about it and a port that would work.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings_store.h"
#include "http/http_server.h"

namespace aerolyn {

// The port a desktop user is offered when the one set cannot be had.
inline constexpr std::int32_t OfferedPort = 8841;

// The line that follows a failed activation's text to say what to do, naming the port, or empty.
// A refused port below 1024 (EACCES) and a port in use (EADDRINUSE) have one; free_port is a port
// to suggest instead, when one was found.
std::string activation_hint(int error_code, std::int32_t port, std::optional<std::int32_t> free_port = {});

// A port from `from` on (at most 100 tried) that nothing listens on now; none when all are taken.
std::optional<std::int32_t> free_port_from(std::int32_t from);

struct StartFailure {
    std::string text;  // the server's text, with the hint on a line of its own after it
    std::optional<std::int32_t> free_port;  // a port that is free now, where that would help
};

// What the program waits for while the data file holds no reading: the request a sensor sends and
// where to. The device id is named by its setting, never by its value.
std::string no_readings_notice(const std::string& host, int port);
// Said when the Device ID setting is empty.
inline constexpr const char* EmptyDeviceIdNotice =
    "the Device ID setting is empty: only readings that carry no id are stored";
// This machine's name, for the addresses the programs print; "localhost" when it has none.
std::string this_host_name();

// Starts the server on every IPv4 interface at the port text, read now. Throws the conversion's
// "'<text>' is not a valid integer value" as the "Port" key's SettingError, with the server untouched. A failed activation leaves
// the server stopped and comes back; nothing comes back once the server listens.
std::optional<StartFailure> try_start_server(HttpServer& server, const SettingsStore& settings);
// The same, with the failure's text alone.
std::optional<std::string> start_server(HttpServer& server, const SettingsStore& settings);

}  // namespace aerolyn
