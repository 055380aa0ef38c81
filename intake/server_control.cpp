// btnServerClick: the start and stop branches of the server toggle and the front end's state.
#include "intake/server_control.h"

#include "app/convert.h"
#include "app/error.h"

namespace aerolyn {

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
    std::int32_t port = str_to_int(state_.settings.port_text());
    try {
        server_.start(port);
    } catch (const Error& e) {
        view_.show_activation_failure(e.what());
        server_.stop();
        view_.set_server_caption("Start Server");
        return;
    }
    if (server_.active()) view_.set_status_text("  Server Listening on Port: " + state_.settings.port_text());
    view_.set_server_caption("Stop Server");
    set_enabled_states();
}

}  // namespace aerolyn
