// The chart's range data, answered by the program like /metrics: GET /chart-data?from=&to= gives
// the readings stamped in that range as the page's data island, /chart-data.csv every one of them
// as CSV, and HEAD the same without the body. A room's page asks at /rooms/<folder>/chart-data.
// Read-only: it stores nothing and is never a reading (a request with a reading's parameters goes
// to the device protocol).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace aerolyn {

struct RangeRequest {
    std::string room;  // the room's folder; empty for the first sensor
    bool csv = false;
    // Set when the query names a valid range: whole seconds, from at or before to, and points, when
    // given, a whole number from 1 up.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    std::int64_t points = 0;  // the width it is drawn at; 0 when not given
};

// nullopt when the request is no range request.
std::optional<RangeRequest> range_request(const Request& request);

// The data for a range: nullopt when the room is unknown or has no data file. Throws what reading
// the data file throws.
using RangeSource = std::function<std::optional<std::string>(const std::string& room, std::int64_t from,
                                                             std::int64_t to, std::int64_t points, bool csv)>;

// 200 with the island (application/json) or the CSV (text/csv); 400 with the reason for a bad
// range; 404 when there is no such room or no data yet.
Response range_response(const RangeRequest& request, const RangeSource& source);

}  // namespace aerolyn
