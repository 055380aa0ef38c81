// The static files of the program folder: the path a request names resolved inside the folder, the
// names never served as they may hold the settings, and a file opened to serve only when it is
// none of the secret files.
#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/published.h"
#include "http/request.h"
#include "state/shared_state.h"

struct stat;

namespace aerolyn {

// The path a document names inside dir, by its letters alone: dir, "/" and the document, with "/"
// and "\" both separators, repeated separators folded, "." and ".." resolved. nullopt when it
// would leave dir, name dir itself, or hold a NUL.
std::optional<fs::path> lexical_path_in(const fs::path& dir, std::string_view document);

// Whether a file or folder of this name is never served, as it may hold the settings: a hidden name
// (an editor's swap file, a version control folder), any name ending in ".ini", any name that
// contains either program's settings file name or this one, and any name beginning with their stem
// "aerolyn" but the scripts the program ships, all in any letter case (the file itself on a
// case-insensitive disk, and its copies: "~", "#...#", ".bak", ".dpkg-old", " (1)", ".txt", ...).
bool is_never_served_name(std::string_view name, const fs::path& settings_file);

// The file a document names: ProgramDir, "/" and the document, with "/" and "\" both separators,
// repeated separators folded, "." and ".." resolved. nullopt when the result is not strictly
// inside ProgramDir, or when it exists and its real path (symbolic links followed) is not.
std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, std::string_view document);
// A lookup on the way that failed for another cause than the file not being there.
struct LookupFault {
    int err = 0;
    const char* call = "";
};
// The same with the folder's real path already known, since it is fixed for the run. A failed
// lookup of what the name is (not its absence) gives nullopt, and fault says which.
std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, const fs::path& real_program_dir,
                                               std::string_view document, LookupFault* fault = nullptr);

// A strong validator of a served file's bytes, quoted.
std::string entity_tag(const struct stat& st);

// A room's page lies at rooms/<folder>/HighChart.htm and asks for its scripts beside it; those
// (rooms/<folder>/js/...) are the program folder's js/... . The overview page Rooms.htm is
// js/aerolyn-rooms.htm. The document unchanged otherwise, and for a folder that is no room's.
std::string shared_document(std::string_view document, const std::vector<std::string>& room_folders);

class ServedFiles {
public:
    explicit ServedFiles(SharedState& state);
    ServedFiles(const ServedFiles&) = delete;
    ServedFiles& operator=(const ServedFiles&) = delete;

    // A file opened to serve, or why not: no file and no failure when there is none to serve.
    struct Opened {
        std::shared_ptr<const ServedFile> file;
        int err = 0;  // a failure of a file that may be there
        const char* call = "";
        fs::path path;
        std::string etag;          // of the opened file
        std::time_t modified = 0;
    };
    // The file the document names, open, when it may be served: a regular file inside the folder
    // (links followed only where they stay inside), no name on its way that is never served, no
    // settings file by identity (a hard link, say), no MQTT password file by path or identity, and
    // no temporary file of ours.
    Opened open(std::string_view document) const;

    // The rooms' folders: set at the settings load, and may be set again while the server runs (a
    // reload); a request goes on with the folders it found.
    using Folders = std::vector<std::string>;
    void set_room_folders(Folders folders) { room_folders_.set(std::move(folders)); }
    std::shared_ptr<const Folders> room_folders() const { return room_folders_.get(); }

private:
    // The same inside one folder (the program folder, or the program's own js/ for its scripts).
    Opened open_in(const fs::path& dir, const fs::path& real_dir, std::string_view document) const;
    // The MQTT password file of the settings of this moment and the service's credential, where set.
    std::vector<fs::path> password_files() const;
    // Whether the file opened at path, st, is a password file or a settings file; one whose identity
    // cannot be read fails.
    bool is_secret_file(const fs::path& path, const struct stat& st, Opened& failed) const;
    bool never_served(const fs::path& real_dir, const fs::path& path) const;
    fs::path real_program_dir() const;

    SharedState& state_;
    fs::path real_program_dir_;  // resolved once: no path lookups of the folder per request
    fs::path real_own_scripts_;  // the program's own js/, when the program folder is elsewhere
    Published<Folders> room_folders_;
};

}  // namespace aerolyn
