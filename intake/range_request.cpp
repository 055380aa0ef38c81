// Recognising a range request and answering it.
#include "intake/range_request.h"

#include <charconv>

#include "http/request_parser.h"

namespace aerolyn {

namespace {

// Decides from method, path and parameters whether a request asks for chart data, then turns the
// source's result into a response. range_request has two ways to say no: nullopt leaves the
// request to other handlers, while a RangeRequest without a range is one range_response answers
// with 400.
constexpr std::string_view island_name = "chart-data", csv_name = "chart-data.csv";

// A decimal whole number with an optional "-", nothing else.
std::optional<std::int64_t> stamp_of(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text such as "12x"; a number too large for 64 bits fails
    // through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool has_parameter(const std::vector<std::string>& params, std::string_view name) {
    for (const std::string& p : params) {
        const std::string_view piece(p);
        // Without an "=", find gives npos and the whole piece is the key, so a bare "points"
        // counts as given.
        const std::string_view key = piece.substr(0, piece.find('='));
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                // Setting bit 0x20 folds ASCII letters to lower case, so "RSSI" matches "rssi".
                return (a | 0x20) == (b | 0x20);
            }))
            return true;
    }
    return false;
}

}  // namespace

std::optional<RangeRequest> range_request(const Request& request) {
    if (request.command != "GET" && request.command != "HEAD") return std::nullopt;
    for (const char* reading : {"id", "leftaxis", "rightaxis", "rssi"})
        if (has_parameter(request.parameters, reading)) return std::nullopt;
    std::string_view path = request.path;
    RangeRequest r;
    // "/chart-data", or "/rooms/<folder>/chart-data" for a room.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // "/rooms/kitchen/chart-data.csv" splits into the name "chart-data.csv" and the dir
    // "/rooms/kitchen", giving the room "kitchen"; "/chart-data" leaves dir empty.
    const std::string_view name = path.substr(slash + 1), dir = path.substr(0, slash);
    if (name == csv_name) r.csv = true;
    else if (name != island_name) return std::nullopt;
    if (!dir.empty()) {
        constexpr std::string_view rooms = "/rooms/";
        // Exactly one non-empty folder may follow: "/rooms//chart-data" and
        // "/rooms/a/b/chart-data" are both turned down.
        if (dir.substr(0, rooms.size()) != rooms || dir.size() == rooms.size() ||
            dir.find('/', rooms.size()) != std::string_view::npos)
            return std::nullopt;
        r.room = std::string(dir.substr(rooms.size()));
    }
    const auto from = stamp_of(param_value(request.parameters, "from"));
    const auto to = stamp_of(param_value(request.parameters, "to"));
    // Three states: 0 when points is absent, the number when valid, and nullopt when given but
    // unusable, so "points=0" is refused rather than taken as absent.
    std::optional<std::int64_t> points = 0;
    if (has_parameter(request.parameters, "points")) {
        points = stamp_of(param_value(request.parameters, "points"));
        if (points && *points < 1) points.reset();
    }
    if (from && to && *from <= *to && points) {
        r.range = std::pair{*from, *to};
        r.points = *points;
    }
    // Returned even with no range set, so a bad query on a chart path gets its 400 instead of
    // being treated as a file.
    return r;
}

Response range_response(const RangeRequest& request, const RangeSource& source) {
    Response response;
    response.content_type = "text/plain; charset=utf-8";
    if (!request.range) {
        set_status(response, 400);
        response.content_text =
            "A range is asked as from=<stamp>&to=<stamp>: whole seconds, from at or before to; points=<n>, "
            "if given, is a whole number from 1.\n";
        return response;
    }
    // An empty source counts as no data and ends in the 404 below.
    auto data = source ? source(request.room, request.range->first, request.range->second, request.points, request.csv)
                       : std::nullopt;
    if (!data) {
        set_status(response, 404);
        response.content_text = request.room.empty() ? "No readings yet.\n" : "No such room, or no readings yet.\n";
        return response;
    }
    response.content_type = request.csv ? "text/csv; charset=utf-8" : "application/json";
    response.content_text = std::move(*data);
    return response;
}

}  // namespace aerolyn
