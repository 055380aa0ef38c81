// The server toggle btnServerClick: starts the server on the port text (strict conversion) or
// stops it, and keeps the front end's caption, status text and fields in step with its state.
#pragma once
#include <cstdint>
#include <string>

#include "app/shared_state.h"
#include "intake/http_server.h"
#include "intake/server_view.h"

namespace aerolyn {

// The line that follows a failed activation's text to say what to do, or empty. Only a refused
// port below 1024 ("Socket Error # 13", EACCES) has one.
std::string activation_hint(const std::string& failure, std::int32_t port);

class ServerControl {
public:
    ServerControl(SharedState& state, HttpServer& server, ServerView& view);

    // Start branch when inactive, stop branch when active. Throws the strict conversion's
    // "'<text>' is not a valid integer value" and the stop's "Terminate Thread Timeout"; a failed
    // activation is shown through the view instead, with the hint on a line of its own after it.
    void btnServerClick();

private:
    void set_enabled_states();

    SharedState& state_;
    HttpServer& server_;
    ServerView& view_;
};

}  // namespace aerolyn
