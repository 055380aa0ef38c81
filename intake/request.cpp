// The status texts and the header lookup of the request and response records.
#include "intake/request.h"

#include <algorithm>
#include <cctype>

namespace aerolyn {

namespace {
// Looks up request headers by name without regard to case, and keeps a response's status and
// reason in step.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: tolower is undefined for negative values, which a plain char
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    // The first match wins; a header present but empty gives an empty string, not nullopt.
    for (const auto& [n, v] : headers)
        if (same_text_ignoring_case(n, name)) return v;
    return std::nullopt;
}

std::string reason_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

void set_status(Response& response, int status) {
    response.status = status;
    response.reason = reason_text(status);
}

}  // namespace aerolyn
