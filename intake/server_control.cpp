// btnServerClick: the start and stop branches of the server toggle and the front end's state.
#include "intake/server_control.h"

#include <cctype>
#include <cerrno>

#include "app/convert.h"
#include "app/error.h"

namespace aerolyn {

// Toggles the server from one button and keeps the view in step with it. btnServerClick asks the
// server whether it is active: if so it stops it, otherwise it reads the port from the settings
// and starts it. When the start throws an Error, activation_hint may add advice to the message for
// a port from 1 to 1023 that was refused with EACCES.
std::string activation_hint(const std::string& failure, std::int32_t port) {
    const std::string refused = "Socket Error # " + std::to_string(EACCES);
    // The character after the number must not be a digit, or a longer error number that begins
    // with the same digits would match as well.
    const bool is_refused = failure.compare(0, refused.size(), refused) == 0 &&
                            (failure.size() == refused.size() || !std::isdigit(static_cast<unsigned char>(failure[refused.size()])));
    if (!is_refused || port <= 0 || port >= 1024) return {};
    return "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: choose a port of 1024 or more, "
           "such as 8841, or grant the program that capability.";
}

ServerControl::ServerControl(SharedState& state, HttpServer& server, ServerView& view)
    : state_(state), server_(server), view_(view) {}

void ServerControl::set_enabled_states() { view_.set_fields_enabled(!server_.active()); }

void ServerControl::btnServerClick() {
    if (server_.active()) {
        server_.stop();  // "Terminate Thread Timeout" goes to the caller, the window unchanged
        view_.set_server_caption("Start Server");
        view_.set_status_text("Server Stopped");
        set_enabled_states();
        return;
    }
    // Stands outside the try, so an exception from the conversion goes to the caller before the
    // server or the view is touched.
    std::int32_t port = str_to_int(state_.settings.port_text());
    try {
        server_.start(port);
    } catch (const Error& e) {
        std::string text = e.what();
        if (const std::string hint = activation_hint(text, port); !hint.empty()) text += "\n" + hint;
        view_.show_activation_failure(text);
        // The failure ends with the server stopped and the start caption back, and the return
        // skips the listening text and the stop caption below.
        server_.stop();
        view_.set_server_caption("Start Server");
        return;
    }
    if (server_.active()) view_.set_status_text("  Server Listening on Port: " + state_.settings.port_text());
    view_.set_server_caption("Stop Server");
    set_enabled_states();
}

}  // namespace aerolyn
