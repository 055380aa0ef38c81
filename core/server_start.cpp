// The port conversion, the activation and the hint after a refused low port.
#include "core/server_start.h"

#include <cerrno>

#include "app/convert.h"
#include "app/error.h"

namespace aerolyn {

std::string activation_hint(int error_code, std::int32_t port) {
    if (error_code != EACCES || port <= 0 || port >= 1024) return {};
    return "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: choose a port of 1024 or more, "
           "such as 8841, or grant the program that capability.";
}

std::optional<std::string> start_server(HttpServer& server, const SettingsStore& settings) {
    const std::int32_t port = str_to_int(settings.port_text());
    try {
        server.start(port);
    } catch (const Error& e) {
        std::string text = e.what();
        const auto* system = dynamic_cast<const SystemError*>(&e);
        if (const std::string hint = activation_hint(system ? system->code() : 0, port); !hint.empty()) text += "\n" + hint;
        server.stop();
        return text;
    }
    return std::nullopt;
}

}  // namespace aerolyn
