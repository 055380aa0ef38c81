// HTTPServerCommandGet and its helpers: the device protocol, the plausibility test under
// DataLock, and the file serving confined to the program folder.
#include "intake/request_handler.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "app/html_text.h"
#include "intake/request_parser.h"

namespace aerolyn {

bool IsNumber(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

std::optional<float> parse_value(std::string_view text, char decimal_separator) {
    if (text.empty() || !IsNumber(text)) return std::nullopt;
    auto dots = std::count(text.begin(), text.end(), '.');
    if (decimal_separator == '.' ? dots > 1 : dots > 0) return std::nullopt;
    if (text == ".") return 0.0f;
    // from_chars wants a digit before the point.
    std::string digits(text.front() == '.' ? 1 : 0, '0');
    digits.append(text);
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Below the smallest double the number is as good as 0; above the largest it fails.
        value = std::strtod(digits.c_str(), nullptr);
        if (std::isinf(value)) return std::nullopt;
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (value > FLT_MAX) return std::nullopt;
    return static_cast<float>(value);
}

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

RequestHandler::RequestHandler(SharedState& state, DataStore& store) : state_(state), store_(store) {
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

bool RequestHandler::may_block(const Request& request) {
    return !request.parameters.empty() && request.command == "GET";
}

bool RequestHandler::is_settings_file(const fs::path& resolved) const {
    // resolved is a real path, so a link to the settings file shows up as the file itself.
    fs::path dir = real_program_dir();
    if (dir.empty() || resolved.parent_path() != dir) return false;
    fs::path name = resolved.filename();
    return name == state_.paths.SettingsFile.filename() || name == "aerolyn.ini" || name == "aerolyn-server.ini";
}

Response RequestHandler::HTTPServerCommandGet(const Request& request) {
    Response response;

    if (may_block(request)) {
        const auto& params = request.parameters;
        std::string id = param_value(params, "id");
        if (id == state_.settings.device_id()) {
            Reading r = state_.reading.get();
            r.LeftText = param_value(params, "leftaxis");
            r.RightText = param_value(params, "rightaxis");
            r.RssiText = param_value(params, "rssi");
            char separator = state_.regional().decimal_separator;
            if (auto v = parse_value(r.LeftText, separator)) r.LeftValue = *v;
            if (auto v = parse_value(r.RightText, separator)) r.RightValue = *v;
            state_.reading.set(r);
            state_.events->reading_arrived(state_.settings.left_title() + ": " + r.LeftText,
                                           state_.settings.right_title() + " : " + r.RightText);
            set_status(response, 200);
            // Echoed into an HTML body, so markup in the values must not become markup.
            response.content_text = "\"Aerolyn\" received: " + html_escape(id) + ",  " + html_escape(r.LeftText) +
                                    ",   " + html_escape(r.RightText);
        }

        std::lock_guard lock(state_.DataLock);
        Reading current = state_.reading.get();
        if (current.LeftValue > 10 && current.RightValue > 10 && current.RightValue < 100) store_.SaveHCData();
    }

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
