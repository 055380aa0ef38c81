// HTTP's date: the Date header of every answer, Last-Modified, and If-Modified-Since read back.
// True UTC from the system clock, unlike the readings' stamps.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace aerolyn {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);
// The moment of this second, formatted once a second per thread.
const std::string& http_date_now();
// The preferred form above; the obsolete RFC 850 and asctime forms, which a client may still send,
// too. nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace aerolyn
