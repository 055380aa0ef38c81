// HTTPServerCommandGet and its helpers: /metrics and the chart's range data answered by the
// program, reading requests to the device protocol, then the file serving confined to the program
// folder.
#include "intake/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/text.h"
#include "http/http_date.h"
#include "http/reply.h"

namespace aerolyn {

namespace {

// The settings files of the two programs, which may lie side by side in one folder.
constexpr std::string_view AerolynSettingsName = "aerolyn.ini";
constexpr std::string_view ServerSettingsName = "aerolyn-server.ini";
// Both settings files' stem: "aerolyn-server" begins with it too.
constexpr std::string_view SettingsStem = "aerolyn";

// The names beginning with the settings files' stem that the program ships: the page's and the
// overview's scripts and styles in js/. Every other such name may be a copy of the settings.
constexpr std::string_view ShippedNames[] = {
    "aerolyn-axes.js",    "aerolyn-chart.css",  "aerolyn-chart.js",   "aerolyn-csv.js",
    "aerolyn-data.js",    "aerolyn-detail.js",  "aerolyn-interaction.js", "aerolyn-latest.js",
    "aerolyn-refresh.js", "aerolyn-rooms.css",  "aerolyn-rooms.htm",  "aerolyn-rooms.js",
};

constexpr int OpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block the open

// Opens the path unless a symbolic link lies on it (ELOOP); ENOSYS where the kernel cannot tell.
int open_without_links(const fs::path& path) {
    static std::atomic<bool> unsupported{false};
    if (!unsupported.load(std::memory_order_relaxed)) {
        const int fd = file_call::open_without_links(path, OpenFlags);
        if (fd >= 0 || errno != ENOSYS) return fd;
        unsupported = true;
    }
    errno = ENOSYS;
    return -1;
}

// The names a request path walks through, "." and empty ones dropped and ".." taking one back;
// none when ".." would leave the folder.
std::optional<std::vector<std::string_view>> path_segments(std::string_view document) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= document.size()) {
        std::size_t end = document.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = document.size();
        std::string_view seg = document.substr(start, end - start);
        if (seg == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    return segments;
}

}  // namespace

std::optional<fs::path> lexical_path_in(const fs::path& dir, std::string_view document) {
    // A NUL would cut the path short below the checks made here.
    if (document.find('\0') != std::string_view::npos) return std::nullopt;
    const auto found = path_segments(document);
    if (!found) return std::nullopt;  // above the folder
    const std::vector<std::string_view>& segments = *found;
    if (segments.empty()) return std::nullopt;  // the folder itself is no file inside it
    fs::path p = dir;
    for (auto seg : segments) p /= std::string(seg);
    return p;
}

bool is_never_served_name(std::string_view name, const fs::path& settings_file) {
    if (!name.empty() && name.front() == '.') return true;
    const std::string lower = lower_text(name);
    if (lower.ends_with(".ini")) return true;
    for (const std::string& settings : {std::string(AerolynSettingsName), std::string(ServerSettingsName),
                                        lower_text(settings_file.filename().string())})
        if (!settings.empty() && lower.find(settings) != std::string::npos) return true;
    // "aerolyn-server (1).ini", "aerolyn-server.txt": a copy need not keep the whole name.
    if (lower.starts_with(SettingsStem))
        return std::find(std::begin(ShippedNames), std::end(ShippedNames), name) == std::end(ShippedNames);
    return false;
}

namespace {

fs::path real_path_or_none(const fs::path& path) {
    fs::path real;
    return file_call::real_path(path, real) == 0 ? real : fs::path();
}

}  // namespace

std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, std::string_view document) {
    return resolve_in_program_dir(program_dir, real_path_or_none(program_dir), document);
}

std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, const fs::path& real_dir,
                                               std::string_view document, LookupFault* fault) {
    std::optional<fs::path> lexical = lexical_path_in(program_dir, document);
    if (!lexical) return std::nullopt;
    const fs::path& p = *lexical;
    const auto failed = [&](const char* call) -> std::optional<fs::path> {
        if (served_fault(errno) == ServedFault::missing) return p;  // nothing to follow: missing
        if (fault) *fault = LookupFault{errno, call};
        return std::nullopt;
    };

    struct stat st {};
    if (file_call::lstat(p, st) != 0) return failed("lstat");
    fs::path real;
    if (file_call::real_path(p, real) != 0) return failed("realpath");  // a dangling link: missing
    if (real_dir.empty()) return std::nullopt;
    auto [dir_end, real_it] = std::mismatch(real_dir.begin(), real_dir.end(), real.begin(), real.end());
    if (dir_end != real_dir.end() || real_it == real.end()) return std::nullopt;
    return real;
}

namespace {

// The body of an answer that serves no file: its status's reason as a page.
std::string error_page(const Response& response) {
    return "<html><head><title>Error</title></head><body><h1>" + response.reason + "</h1></body></html>";
}

}  // namespace

void set_not_found(Response& response, std::string_view command) {
    set_status(response, 404);
    if (command != "GET") response.content_text = error_page(response);
}

std::string entity_tag(const struct stat& st) {
    // A served file is replaced by a rename, so its inode changes with its bytes; size and the
    // nanoseconds of its change cover one written in place.
    char text[80];
    const int n = std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                                static_cast<unsigned long long>(st.st_size),
                                static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    return std::string(text, static_cast<std::size_t>(n));
}

bool not_modified(const Request& request, std::string_view etag, std::time_t modified) {
    if (request.command != "GET" && request.command != "HEAD") return false;
    if (const auto tags = request.header("If-None-Match")) {
        // A list of tags, compared weakly as the condition asks; "*" is any.
        std::string_view list = *tags;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            std::string_view tag = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
            while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
            if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
            if (tag == "*" || tag == etag) return true;
        }
        return false;
    }
    if (const auto since = request.header("If-Modified-Since")) {
        const auto t = parse_http_date(*since);
        return t && modified <= *t;
    }
    return false;
}

std::string shared_document(std::string_view document, const std::vector<std::string>& room_folders) {
    if (document == "/Rooms.htm") return "/js/aerolyn-rooms.htm";
    if (room_folders.empty()) return std::string(document);
    // The segments as the file lookup resolves them, so ".." cannot step around the test.
    const auto found = path_segments(document);
    if (!found) return std::string(document);
    const std::vector<std::string_view>& segments = *found;
    if (segments.size() < 4 || segments[0] != "rooms" || segments[2] != "js") return std::string(document);
    if (std::find(room_folders.begin(), room_folders.end(), segments[1]) == room_folders.end())
        return std::string(document);
    std::string shared;
    for (std::size_t i = 2; i < segments.size(); ++i) {
        shared += '/';
        shared += segments[i];
    }
    return shared;
}

RequestHandler::RequestHandler(SharedState& state, DataStore& store, Sources sources)
    : state_(state), range_source_(std::move(sources.range)), protocol_(state, store),
      overview_(std::move(sources.overview)), served_faults_(state) {
    protocol_.add_sink(metrics_);
    real_program_dir_ = real_path_or_none(state_.paths.ProgramDir);
    if (state_.paths.folder_moved()) real_own_scripts_ = real_path_or_none(state_.paths.own_dir / "js");
}

fs::path RequestHandler::real_program_dir() const {
    if (!real_program_dir_.empty()) return real_program_dir_;
    return real_path_or_none(state_.paths.ProgramDir);
}

void RequestHandler::turning_away(bool trouble, std::uint64_t turned_away) {
    if (trouble)
        state_.events->notice("the server turns connections away (answered 503, or not accepted), readings among "
                              "them, for want of open files or room: raise the open-file limit (LimitNOFILE)",
                              true);
    else
        state_.events->notice("the server takes every connection again; " + std::to_string(turned_away) +
                                  " turned away since it started",
                              false);
}

std::optional<DecidedReading> RequestHandler::decide(const Request& request) const {
    if (ReadingMetrics::is_metrics_request(request) || !DeviceProtocol::is_reading_request(request) ||
        range_request(request))
        return std::nullopt;
    return protocol_.decide(request);
}

std::vector<fs::path> RequestHandler::password_files() const {
    std::vector<fs::path> files;
    if (fs::path file = state_.settings.mqtt_password_file(); !file.empty())
        // A relative name is read from the program folder, the working directory.
        files.push_back((file.is_absolute() ? file : state_.paths.ProgramDir / file).lexically_normal());
    if (fs::path credential = state_.paths.mqtt_credential(); !credential.empty()) files.push_back(credential);
    return files;
}

bool RequestHandler::is_secret_file(const fs::path& path, const struct stat& st, Opened& failed) const {
    const auto same_file = [&](const fs::path& secret) {
        struct stat s {};
        if (file_call::stat(secret, s) == 0) return s.st_dev == st.st_dev && s.st_ino == st.st_ino;
        // A file of one name that is not the secret's path cannot be the secret.
        if (served_fault(errno) == ServedFault::missing || st.st_nlink <= 1) return false;
        // Which file this is cannot be told: it is not served.
        failed.err = errno;
        failed.call = "stat";
        failed.path = secret;
        return true;
    };
    // A password file may have any name, so it is known by its path and by what it is.
    for (const fs::path& secret : password_files())
        if (path == secret || same_file(secret)) return true;
    // Names are checked before, so only a hard link shows a settings file under another name.
    if (st.st_nlink <= 1) return false;
    // The settings files are rewritten by rename, so their identities are looked up afresh.
    const fs::path& dir = state_.paths.ProgramDir;
    for (const fs::path& settings : {state_.paths.SettingsFile, dir / AerolynSettingsName, dir / ServerSettingsName})
        if (same_file(settings)) return true;
    return false;
}

bool RequestHandler::never_served(const fs::path& real_dir, const fs::path& path) const {
    // Every folder on the way counts: a hidden folder's files are as private as a hidden file.
    auto [dir_end, it] = std::mismatch(real_dir.begin(), real_dir.end(), path.begin(), path.end());
    if (dir_end != real_dir.end()) return true;
    for (const auto first = it; it != path.end(); ++it) {
        const std::string name = it->string();
        // A room's folder is named by the program, whatever its name begins with.
        if (std::next(first) == it && (*first == "rooms" || *first == "Data") &&
            std::find(room_folders_.begin(), room_folders_.end(), name) != room_folders_.end())
            continue;
        if (is_never_served_name(name, state_.paths.SettingsFile)) return true;
    }
    return is_temp_name(path.filename().string());
}

RequestHandler::Opened RequestHandler::open_served_file(std::string_view document) const {
    Opened opened = open_served_file_in(state_.paths.ProgramDir, real_program_dir(), document);
    if (opened.file || opened.err || !state_.paths.folder_moved()) return opened;
    // A program folder elsewhere has no scripts of its own: the page's come from the installed
    // js/, told by the path as resolved, so that "/js/../x" is no script.
    const auto segments = path_segments(document);
    if (!segments || segments->size() < 2 || segments->front() != "js") return opened;
    std::string script;
    for (std::size_t i = 1; i < segments->size(); ++i) {
        script += '/';
        script += (*segments)[i];
    }
    const fs::path own_scripts = state_.paths.own_dir / "js";
    return open_served_file_in(own_scripts, real_own_scripts_.empty() ? real_path_or_none(own_scripts) : real_own_scripts_,
                               script);
}

RequestHandler::Opened RequestHandler::open_served_file_in(const fs::path& dir, const fs::path& real_dir,
                                                           std::string_view document) const {
    Opened opened;
    if (real_dir.empty()) return opened;
    const auto failure = [&](int err, const char* call, const fs::path& path) {
        if (served_fault(err) != ServedFault::missing) {
            opened.err = err;
            opened.call = call;
            opened.path = path;
        }
        return opened;
    };
    // Inside the folder's real path and free of links, the path is inside by its letters alone.
    std::optional<fs::path> path = lexical_path_in(real_dir, document);
    if (!path || never_served(real_dir, *path)) return opened;
    const char* call = "openat2";
    int fd = open_without_links(*path);
    if (fd < 0 && (errno == ELOOP || errno == ENOSYS || errno == EPERM || errno == EINVAL)) {
        // A link on the way: followed only where its real path stays inside the folder.
        const fs::path named = *path;
        LookupFault fault;
        path = resolve_in_program_dir(dir, real_dir, document, &fault);
        if (!path) return fault.err ? failure(fault.err, fault.call, named) : opened;
        if (never_served(real_dir, *path)) return opened;
        fd = open_without_links(*path);
        if (fd < 0 && errno == ENOSYS) {
            call = "open";
            fd = file_call::open(*path, OpenFlags);
        }
    }
    if (fd < 0) return failure(errno, call, *path);
    struct stat st {};
    if (file_call::fstat(fd, *path, st) != 0) {
        const int err = errno;
        ::close(fd);
        return failure(err, "fstat", *path);
    }
    if (!S_ISREG(st.st_mode) || is_secret_file(*path, st, opened)) {
        ::close(fd);
        return opened;
    }
    opened.etag = entity_tag(st);
    opened.modified = st.st_mtim.tv_sec;
    opened.file = std::make_shared<const ServedFile>(fd, static_cast<std::uint64_t>(st.st_size), std::move(*path));
    return opened;
}

Response RequestHandler::HTTPServerCommandGet(const Request& request, std::optional<DecidedReading> reading) {
    Response response;
    if (ReadingMetrics::is_metrics_request(request)) {
        response.content_type = metrics_content_type;
        response.content_text = metrics_.exposition() + served_faults_.exposition();
        return response;
    }
    if (auto range = range_request(request)) return range_response(*range, range_source_);
    if (overview_ && (request.command == "GET" || request.command == "HEAD") && request.path == "/rooms.json" &&
        request.query.empty()) {
        response.content_type = "application/json";
        response.content_text = overview_();
        return response;
    }

    // A failed append leaves here: the server answers 500 with its message.
    if (reading) {
        response.dated = false;  // a reading's answer is the sensor's, byte for byte
        protocol_.take_reading(*reading, response);
    }
    serve(request, response, reading.has_value());
    return response;
}

namespace {
// A request's reading between the steps of its answer.
struct ReadingWork final : RequestHandling::Work {
    std::optional<DecidedReading> reading;
    Response response;          // while the reading is in the store
    DataStore::Stored stored;   // what the store said, written before it calls done
};
}  // namespace

RequestHandling::Plan RequestHandler::plan(const Request& request) {
    std::unique_ptr<ReadingWork> work;
    // Only a reading request has something to keep: a file's request costs no allocation.
    if (std::optional<DecidedReading> reading = decide(request)) {
        work = std::make_unique<ReadingWork>();
        work->reading = std::move(reading);
        if (work->reading->goes_to_store()) return {Route::deferred, std::move(work)};
    }
    return {range_request(request) ? Route::on_worker : Route::at_once, std::move(work)};
}

Response RequestHandler::answer(const Request& request, Work* work) {
    auto* w = static_cast<ReadingWork*>(work);
    return HTTPServerCommandGet(request, w ? std::move(w->reading) : std::nullopt);
}

void RequestHandler::start(const Request&, Work& work, Done done) {
    auto& w = static_cast<ReadingWork&>(work);
    if (DataStore* store = protocol_.take_until_store(*w.reading, w.response)) {
        store->store_async(w.reading->texts, [&w, done = std::move(done)](DataStore::Stored stored, std::size_t together) {
            w.stored = std::move(stored);
            done(together);
        });
        return;
    }
    done(1);  // not one for the store: nothing to wait for
}

Response RequestHandler::finish(const Request& request, Work& work) {
    auto& w = static_cast<ReadingWork&>(work);
    DecidedReading& reading = *w.reading;
    if (reading.goes_to_store()) protocol_.stored(reading, w.stored);
    // The store's failure is the answer's, with its message.
    if (w.stored.failure) throw IoError(w.stored.failure->code, w.stored.failure->text);
    Response response = std::move(w.response);
    response.dated = false;
    serve(request, response, true);
    return response;
}

void RequestHandler::file_send_failed(int err, const fs::path& path) {
    served_faults_.report(served_fault(err), err, "sendfile", path, false);
}

void RequestHandler::serve(const Request& request, Response& response, bool reading) const {
    // Opened only now, so a chart page rebuilt by this very request is the one served.
    Opened opened = open_served_file(shared_document(request.document, room_folders_));
    if (opened.file) {
        response.content_type = GetMIMEType(state_.MimeTable, opened.file->path.string());
        if (!reading) {
            response.headers.emplace_back("Last-Modified", http_date(opened.modified));
            response.headers.emplace_back("ETag", opened.etag);
            if (not_modified(request, opened.etag, opened.modified)) return set_status(response, 304);
        }
        response.serve_file = std::move(opened.file);
        return;
    }
    if (opened.err == 0) {
        // The empty 404 stays as it always was.
        if (request.command == "GET") response.dated = false;
        return set_not_found(response, request.command);
    }
    // A file that is there but cannot be read now: its own status, and a word to the user.
    const ServedFault kind = served_fault(opened.err);
    served_faults_.report(kind, opened.err, opened.call, opened.path, true);
    set_status(response, served_fault_status(kind));
    // A reading's confirmation stays the body, as with a missing file.
    if (response.content_text.empty() || request.command != "GET")
        response.content_text = error_page(response);
}

}  // namespace aerolyn
