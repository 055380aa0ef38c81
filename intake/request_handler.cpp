// HTTPServerCommandGet and its helpers: reading requests go to the device protocol, then the file
// serving confined to the program folder.
#include "intake/request_handler.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace aerolyn {

std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, std::string_view document) {
    std::error_code ec;
    fs::path real_dir = fs::canonical(program_dir, ec);
    return resolve_in_program_dir(program_dir, ec ? fs::path() : real_dir, document);
}

std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, const fs::path& real_dir,
                                               std::string_view document) {
    // A NUL would cut the path short below the checks made here.
    if (document.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= document.size()) {
        std::size_t end = document.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = document.size();
        std::string_view seg = document.substr(start, end - start);
        if (seg == "..") {
            if (segments.empty()) return std::nullopt;  // above ProgramDir
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    if (segments.empty()) return std::nullopt;  // ProgramDir itself is no file inside it
    fs::path p = program_dir;
    for (auto seg : segments) p /= std::string(seg);

    std::error_code ec;
    auto status = fs::symlink_status(p, ec);
    if (ec || !fs::exists(status)) return p;  // missing: nothing to follow
    fs::path real = fs::canonical(p, ec);
    if (ec) return p;  // a dangling link or a vanished file: missing in any case
    if (real_dir.empty()) return std::nullopt;
    auto [dir_end, real_it] = std::mismatch(real_dir.begin(), real_dir.end(), real.begin(), real.end());
    if (dir_end != real_dir.end() || real_it == real.end()) return std::nullopt;
    return real;
}

void set_not_found(Response& response, std::string_view command) {
    set_status(response, 404);
    if (command != "GET")
        response.content_text = "<html><head><title>Error</title></head><body><h1>" + response.reason + "</h1></body></html>";
}

RequestHandler::RequestHandler(SharedState& state, DataStore& store) : state_(state), protocol_(state, store) {
    protocol_.add_sink(metrics_);
    std::error_code ec;
    fs::path real = fs::canonical(state_.paths.ProgramDir, ec);
    if (!ec) real_program_dir_ = real;
}

fs::path RequestHandler::real_program_dir() const {
    if (!real_program_dir_.empty()) return real_program_dir_;
    std::error_code ec;
    fs::path real = fs::canonical(state_.paths.ProgramDir, ec);
    return ec ? fs::path() : real;
}

bool RequestHandler::may_block(const Request& request) { return DeviceProtocol::is_reading_request(request); }

bool RequestHandler::is_settings_file(const fs::path& resolved) const {
    // resolved is a real path, so a link to the settings file shows up as the file itself.
    fs::path dir = real_program_dir();
    if (dir.empty() || resolved.parent_path() != dir) return false;
    fs::path name = resolved.filename();
    return name == state_.paths.SettingsFile.filename() || name == "aerolyn.ini" || name == "aerolyn-server.ini";
}

Response RequestHandler::HTTPServerCommandGet(const Request& request) {
    Response response;
    if (ReadingMetrics::is_metrics_request(request)) {
        response.content_type = metrics_content_type;
        response.content_text = metrics_.exposition();
        return response;
    }

    // A failed append leaves here: the server answers 500 with its message.
    if (DeviceProtocol::is_reading_request(request)) protocol_.take_reading(request, response);

    // Tested only now, so a chart page rebuilt by this very request is the one served.
    const fs::path real_dir = real_program_dir();
    std::optional<fs::path> file = resolve_in_program_dir(state_.paths.ProgramDir, real_dir, request.document);
    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec) && !is_settings_file(*file)) {
        response.content_type = GetMIMEType(state_.MimeTable, file->string());
        response.serve_file = *file;
        return response;
    }
    set_not_found(response, request.command);
    return response;
}

}  // namespace aerolyn
