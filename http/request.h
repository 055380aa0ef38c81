// The request and response records that pass between the request reader, the handler and the
// connection: plain data, no behaviour beyond the status texts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"

namespace aerolyn {

struct Request {
    std::string command;   // the method, upper-cased: "GET", "POST" or "HEAD"
    std::string document;  // the decoded path, backslashes taken as "/"
    std::string protocol;  // the text after the request line's last blank
    std::string target;    // the text between the first and the last blank
    std::string path;      // the target before its first "?", as sent
    std::string query;     // the target after its first "?" (empty without one)
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    std::vector<std::string> parameters;  // decoded pieces of the parameter source, empty ones too

    // The value of the first header of that name (compared without regard to case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    friend bool operator==(const Request&, const Request&) = default;
};

// A file opened for an answer; the descriptor is closed with the last reference.
struct ServedFile {
    ServedFile(int fd, std::uint64_t size, std::filesystem::path path)
        : descriptor(fd), size(size), path(std::move(path)) {}
    int fd() const { return descriptor.get(); }

    const FileDescriptor descriptor;    // closed with the answer
    const std::uint64_t size;             // when it was opened
    const std::filesystem::path path;   // as opened
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "text/html";
    std::string content_text;
    // Set by the handler: the connection streams this file, with its own length, instead of
    // content_text.
    std::shared_ptr<const ServedFile> serve_file;
    // Sent after Content-Type, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    // Whether the answer carries Date; off only where an answer's bytes are kept exactly.
    bool dated = true;
};

// 200 "OK", 304 "Not Modified", 400 "Bad Request", 403 "Forbidden", 404 "Not Found",
// 500 "Internal Server Error", 503 "Service Unavailable"; "Unknown" for any other.
std::string reason_text(int status);
void set_status(Response& response, int status);

}  // namespace aerolyn
