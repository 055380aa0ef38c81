// Fuzzes a whole exchange as the server runs it: the bytes a client sends through the request
// reader into the handler. The handler answers a file or a reading 200 or 404, a range of the
// chart's data 200, 400 for no valid range or 404 for no such room; it serves nothing outside the
// program folder, never the settings file, its copies or a hidden file, and echoes no markup from
// the request into its answer.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/fs.h"
#include "state/shared_state.h"
#include "fuzz/targets/fuzz_check.h"
#include "intake/range_request.h"
#include "intake/request_handler.h"
#include "http/request_parser.h"
#include "store/data_store.h"

using namespace aerolyn;

namespace {

fs::path root, real_folder, real_settings, real_other_settings;
std::unique_ptr<SharedState> state;
std::unique_ptr<DataStore> store;
std::unique_ptr<RequestHandler> handler;
constexpr const char* range_island = "{\"data\":[]}";
constexpr const char* range_csv = "time,co2\r\n";

// Works on path parts, and p must have at least one part more than dir, so the folder itself
// doesn't count as inside.
bool strictly_inside(const fs::path& dir, const fs::path& p) {
    auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
    return d == dir.end() && q != p.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = ::aerolyn::fuzz::scratch_folder("handler");
    const fs::path folder = root / "prog";
    fs::create_directories(folder / "Data");
    fs::create_directories(folder / "js");
    std::ofstream(root / "secret.txt") << "secret";
    std::ofstream(folder / "HighChart.htm") << "<html></html>";
    std::ofstream(folder / "js" / "chart.js") << "1;";
    std::ofstream(folder / "aerolyn-server.ini") << "[CO2 Sensor]\r\nPort=8841\r\n";
    // The settings by other names: a hard link, and a spelling a case-insensitive disk would open.
    fs::create_hard_link(folder / "aerolyn-server.ini", folder / "js" / "hard.txt");
    std::ofstream(folder / "AEROLYN-SERVER.INI") << "[CO2 Sensor]\r\n";
    std::ofstream(folder / ".HighChart.htm.tmp-1-0-1") << "<html>";
    // Copies an editor or a package upgrade leaves beside the settings, and hidden files.
    std::ofstream(folder / ".aerolyn-server.ini.swp") << "[CO2 Sensor]\r\n";
    std::ofstream(folder / "aerolyn-server.ini~") << "[CO2 Sensor]\r\n";
    std::ofstream(folder / "js" / "#Aerolyn.ini#") << "[CO2 Sensor]\r\n";
    fs::create_directories(folder / ".git");
    std::ofstream(folder / ".git" / "config") << "secret";
    std::ofstream(folder / "aerolyn.ini") << "[CO2 Sensor]\r\n";
    fs::create_hard_link(folder / "aerolyn.ini", folder / "x.txt");
    fs::create_directory_symlink("..", folder / "up");
    state = std::make_unique<SharedState>(Paths::for_program(folder / "aerolyn-server"));
    state->settings.set_device_id("co2_sensor");
    real_folder = fs::canonical(folder);
    real_settings = fs::canonical(state->paths.SettingsFile);
    real_other_settings = fs::canonical(folder / "aerolyn.ini");
    store = std::make_unique<DataStore>(*state);
    // The first sensor has data; there are no rooms.
    RequestHandler::Sources sources;
    sources.range = [](const std::string& room, std::int64_t, std::int64_t, std::int64_t,
                       bool csv) -> std::optional<std::string> {
        if (!room.empty()) return std::nullopt;
        return std::string(csv ? range_csv : range_island);
    };
    handler = std::make_unique<RequestHandler>(*state, *store, std::move(sources));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool peer_closed = in.ConsumeBool();
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const ParsedRequest parsed = parse_request(bytes, peer_closed);
    if (parsed.result != ParseResult::good) return 0;
    // Kept small: every stored reading lands in this one file.
    std::error_code ec;
    if (fs::file_size(state->paths.DataFile, ec) > (1u << 20) && !ec) fs::remove(state->paths.DataFile, ec);

    const Response r = handler->HTTPServerCommandGet(parsed.request);
    if (const auto range = range_request(parsed.request)) {
        FUZZ_CHECK(!r.serve_file, bytes);
        if (!range->range) {
            FUZZ_CHECK(r.status == 400 && r.reason == "Bad Request", bytes);
        } else if (range->room.empty()) {
            FUZZ_CHECK(r.status == 200 && r.content_text == (range->csv ? range_csv : range_island), bytes);
        } else {
            FUZZ_CHECK(r.status == 404 && r.content_text == "No such room, or no readings yet.\n", bytes);
        }
        return 0;
    }
    // 304 only for a file asked for with a condition, and then without the file.
    const bool conditional = parsed.request.header("If-None-Match") || parsed.request.header("If-Modified-Since");
    FUZZ_CHECK(r.status == 200 || r.status == 404 || (r.status == 304 && conditional && !r.serve_file), bytes);
    FUZZ_CHECK(r.reason == (r.status == 200 ? "OK" : r.status == 304 ? "Not Modified" : "Not Found"), bytes);
    if (r.serve_file) {
        const fs::path real = fs::canonical(r.serve_file->path, ec);
        FUZZ_CHECK(!ec && fs::is_regular_file(real) && strictly_inside(real_folder, real), bytes);
        FUZZ_CHECK(real != real_settings, bytes);
        struct stat served {};
        FUZZ_CHECK(::fstat(r.serve_file->fd(), &served) == 0, bytes);
        for (const fs::path& settings_path : {real_settings, real_other_settings}) {
            struct stat settings {};
            FUZZ_CHECK(::stat(settings_path.c_str(), &settings) == 0, bytes);
            FUZZ_CHECK(served.st_ino != settings.st_ino || served.st_dev != settings.st_dev, bytes);
        }
        for (auto it = std::next(real.begin(), std::distance(real_folder.begin(), real_folder.end())); it != real.end(); ++it)
            FUZZ_CHECK(!is_never_served_name(it->string(), state->paths.SettingsFile), bytes);
        FUZZ_CHECK(!is_temp_name(real.filename().string()), bytes);
    }
    if (ReadingMetrics::is_metrics_request(parsed.request)) {
        FUZZ_CHECK(r.status == 200 && r.content_type == metrics_content_type, bytes);
        return 0;
    }
    const std::string confirmation = "\"Aerolyn\" received: ";
    if (r.content_text.rfind(confirmation, 0) == 0) {
        FUZZ_CHECK(r.content_text.find_first_of("<>\"'", confirmation.size()) == std::string::npos, r.content_text);
    } else {
        FUZZ_CHECK(r.content_text.empty() ||
                       r.content_text == "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>",
                   r.content_text);
    }
    return 0;
}
