// What the server toggle changes on its front end: the button caption, the status text, the two
// fields' enabled state, and the message box of a failed activation.
#pragma once
#include <string>

namespace aerolyn {

class ServerView {
public:
    virtual ~ServerView() = default;
    virtual void set_server_caption(const std::string& caption) = 0;   // btnServer
    virtual void set_status_text(const std::string& text) = 0;         // status panel 0
    virtual void set_fields_enabled(bool enabled) = 0;                 // edServerPort, edDeviceID
    virtual void show_activation_failure(const std::string& text) = 0; // box with no icon
};

}  // namespace aerolyn
