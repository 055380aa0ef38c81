// The status texts and the header lookup of the request and response records.
#include "http/request.h"

#include "base/text.h"

namespace aerolyn {

// A header sent with an empty value gives an empty string rather than nullopt, so callers can tell
// it from a missing one. The value is a copy.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_text_ignoring_case(n, name)) return v;
    return std::nullopt;
}

std::string reason_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// Changes both fields together, so the reason of an earlier status does not stay beside the new
// one.
void set_status(Response& response, int status) {
    response.status = status;
    response.reason = reason_text(status);
}

}  // namespace aerolyn
