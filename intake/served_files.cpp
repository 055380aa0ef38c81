// Which files of the program folder may be served, and opening them: a request path resolved
// inside the folder, links followed only where they stay inside, the names that may hold the
// settings never served, and the password and settings files known by what they are.
#include "intake/served_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/file_io.h"
#include "base/temp_name.h"
#include "base/text.h"
#include "intake/served_file_faults.h"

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

std::string entity_tag(const struct stat& st) {
    // A served file is replaced by a rename, so its inode changes with its bytes; size and the
    // nanoseconds of its change cover one written in place.
    char text[80];
    const int n = std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                                static_cast<unsigned long long>(st.st_size),
                                static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    return std::string(text, static_cast<std::size_t>(n));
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

ServedFiles::ServedFiles(SharedState& state)
    : state_(state), real_program_dir_(real_path_or_none(state.paths.ProgramDir)) {
    if (state_.paths.folder_moved()) real_own_scripts_ = real_path_or_none(state_.paths.own_dir / "js");
}

fs::path ServedFiles::real_program_dir() const {
    if (!real_program_dir_.empty()) return real_program_dir_;
    return real_path_or_none(state_.paths.ProgramDir);
}

std::vector<fs::path> ServedFiles::password_files() const {
    std::vector<fs::path> files;
    if (fs::path file = state_.settings.mqtt_password_file(); !file.empty())
        // A relative name is read from the program folder, the working directory.
        files.push_back((file.is_absolute() ? file : state_.paths.ProgramDir / file).lexically_normal());
    if (fs::path credential = state_.paths.mqtt_credential(); !credential.empty()) files.push_back(credential);
    return files;
}

bool ServedFiles::is_secret_file(const fs::path& path, const struct stat& st, Opened& failed) const {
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

bool ServedFiles::never_served(const fs::path& real_dir, const fs::path& path) const {
    // Every folder on the way counts: a hidden folder's files are as private as a hidden file.
    auto [dir_end, it] = std::mismatch(real_dir.begin(), real_dir.end(), path.begin(), path.end());
    if (dir_end != real_dir.end()) return true;
    const std::shared_ptr<const Folders> room_folders = room_folders_.get();
    for (const auto first = it; it != path.end(); ++it) {
        const std::string name = it->string();
        // A room's folder is named by the program, whatever its name begins with.
        if (std::next(first) == it && (*first == "rooms" || *first == "Data") &&
            std::find(room_folders->begin(), room_folders->end(), name) != room_folders->end())
            continue;
        if (is_never_served_name(name, state_.paths.SettingsFile)) return true;
    }
    return is_temp_name(path.filename().string());
}

ServedFiles::Opened ServedFiles::open(std::string_view document) const {
    Opened opened = open_in(state_.paths.ProgramDir, real_program_dir(), document);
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
    return open_in(own_scripts, real_own_scripts_.empty() ? real_path_or_none(own_scripts) : real_own_scripts_,
                   script);
}

ServedFiles::Opened ServedFiles::open_in(const fs::path& dir, const fs::path& real_dir,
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

}  // namespace aerolyn
