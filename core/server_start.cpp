// The port conversion, the activation and the hint after a refused low port.
#include "core/server_start.h"

#include <cctype>
#include <cerrno>

#include "app/convert.h"
#include "app/error.h"

namespace aerolyn {

std::string activation_hint(const std::string& failure, std::int32_t port) {
    const std::string refused = "Socket Error # " + std::to_string(EACCES);
    const bool is_refused = failure.compare(0, refused.size(), refused) == 0 &&
                            (failure.size() == refused.size() || !std::isdigit(static_cast<unsigned char>(failure[refused.size()])));
    if (!is_refused || port <= 0 || port >= 1024) return {};
    return "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: choose a port of 1024 or more, "
           "such as 8841, or grant the program that capability.";
}

std::optional<std::string> start_server(HttpServer& server, const SettingsStore& settings) {
    const std::int32_t port = str_to_int(settings.port_text());
    try {
        server.start(port);
    } catch (const Error& e) {
        std::string text = e.what();
        if (const std::string hint = activation_hint(text, port); !hint.empty()) text += "\n" + hint;
        server.stop();
        return text;
    }
    return std::nullopt;
}

}  // namespace aerolyn
