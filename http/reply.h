// The answer as bytes: the head of a response, and the stock answer to a failure that left the
// handler.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace aerolyn {

// "HTTP/1.1 <status> <reason>", "Connection: close", the content type, "Date" unless the answer
// is undated, its own headers, "Content-Length" when a length is given, and the empty line.
std::string reply_head(const Response& response, std::optional<std::uint64_t> content_length);

// 500 "Internal Server Error" with the failure's message as its text.
Response failure_reply(std::string_view message);

}  // namespace aerolyn
