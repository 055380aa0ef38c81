// The head bytes of an answer and the stock failure answer.
#include "http/reply.h"

#include "http/http_date.h"

namespace aerolyn {

// Builds the status line and headers of an answer as one string, up to and including the blank
// line that ends them; the body is not added here. failure_reply makes a Response with status 500
// and the given message as its text.
std::string reply_head(const Response& response, std::optional<std::uint64_t> content_length) {
    std::string head;
    head.reserve(96 + response.reason.size() + response.content_type.size());
    head += "HTTP/1.1 ";
    head += std::to_string(response.status);
    head += ' ';
    head += response.reason;
    head += "\r\nConnection: close\r\nContent-Type: ";
    head += response.content_type;
    head += "\r\n";
    if (response.dated) {
        head += "Date: ";
        head += http_date_now();
        head += "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // Tests whether a length was given, not its value: 0 still writes "Content-Length: 0". Without
    // one, the close announced above marks the body's end.
    if (content_length) {
        head += "Content-Length: ";
        head += std::to_string(*content_length);
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

Response failure_reply(std::string_view message) {
    Response r;
    set_status(r, 500);
    r.content_text = message;
    return r;
}

}  // namespace aerolyn
