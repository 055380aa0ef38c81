// The request handler HTTPServerCommandGet: hands reading requests to the device protocol, answers
// GET /metrics, and serves the files of the program folder. Beside it the pure helpers of the file
// serving.
#pragma once
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "state/shared_state.h"
#include "intake/device_protocol.h"
#include "intake/metrics.h"
#include "intake/range_request.h"
#include "http/request.h"
#include "http/request_handling.h"
#include "intake/served_file_faults.h"
#include "store/data_store.h"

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

// The answer for a missing file: 404, and for any method but GET the small error page.
void set_not_found(Response& response, std::string_view command);

// A strong validator of a served file's bytes, quoted.
std::string entity_tag(const struct stat& st);
// Whether a GET or HEAD of a file with this tag and modification time is answered 304: any tag
// of If-None-Match equal to it (or "*"), else, without that header, If-Modified-Since at or after
// the time.
bool not_modified(const Request& request, std::string_view etag, std::time_t modified);

// A room's page lies at rooms/<folder>/HighChart.htm and asks for its scripts beside it; those
// (rooms/<folder>/js/...) are the program folder's js/... . The overview page Rooms.htm is
// js/aerolyn-rooms.htm. The document unchanged otherwise, and for a folder that is no room's.
std::string shared_document(std::string_view document, const std::vector<std::string>& room_folders);

class RequestHandler : public RequestHandling {
public:
    // Where the answers that others make come from, fixed for the handler's life: the chart's
    // range data, and the overview's JSON for GET /rooms.json. Either may be empty (none is
    // answered then, as when there is no data).
    struct Sources {
        RangeSource range;
        std::function<std::string()> overview;
    };
    RequestHandler(SharedState& state, DataStore& store, Sources sources = {});
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // A reading request decided by the device protocol; none for any other request. The server
    // calls it on the I/O thread that read the request, and answers the readings that go to the
    // store in the halves below.
    std::optional<DecidedReading> decide(const Request& request) const;

    // One request, with the reading decide() made of it. Throws only what SaveHCData throws (the
    // server answers 500 with its message).
    Response HTTPServerCommandGet(const Request& request, std::optional<DecidedReading> reading);
    // The same, deciding the reading here.
    Response HTTPServerCommandGet(const Request& request) { return HTTPServerCommandGet(request, decide(request)); }

    // The rooms' folders, set once before the server starts.
    void set_room_folders(std::vector<std::string> folders) { room_folders_ = std::move(folders); }

    // How the server answers: a reading that goes to the store is deferred, so that no thread
    // waits for the disk: start takes the reading up to the store and queues it there, and the
    // store's writer says once the line is on disk (or failed); finish then tells the sinks and
    // makes the answer: 500 with the failure's message, or the file the request names, opened only
    // then, so that a page rebuilt by this reading is the one served. The chart's range data reads
    // the data file and goes to a worker; everything else is answered at once.
    Plan plan(const Request& request) override;
    Response answer(const Request& request, Work* work) override;
    void start(const Request& request, Work& work, Done done) override;
    Response finish(const Request& request, Work& work) override;
    // A failed sendfile, reported with the served files' faults.
    void file_send_failed(int err, const fs::path& path) override;
    // Told to the user as a notice, once when it begins and once when it ends.
    void turning_away(bool trouble, std::uint64_t turned_away) override;

    // The served files that exist but could not be opened or sent.
    ServedFileFaults& served_file_faults() { return served_faults_; }
    const ServedFileFaults& served_file_faults() const { return served_faults_; }

    // Where reading sinks attach.
    DeviceProtocol& protocol() { return protocol_; }
    const ReadingMetrics& metrics() const { return metrics_; }
    ReadingMetrics& metrics() { return metrics_; }

private:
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
    Opened open_served_file(std::string_view document) const;
    // The same inside one folder (the program folder, or the program's own js/ for its scripts).
    Opened open_served_file_in(const fs::path& dir, const fs::path& real_dir, std::string_view document) const;
    // The MQTT password file of the settings of this moment and the service's credential, where set.
    std::vector<fs::path> password_files() const;
    // Whether the file opened at path, st, is a password file or a settings file; one whose identity
    // cannot be read fails.
    bool is_secret_file(const fs::path& path, const struct stat& st, Opened& failed) const;
    bool never_served(const fs::path& real_dir, const fs::path& path) const;
    // The file the request names, or the answer for a missing one; a reading's answer gets no
    // validators and is never 304.
    void serve(const Request& request, Response& response, bool reading) const;
    fs::path real_program_dir() const;

    SharedState& state_;
    const RangeSource range_source_;
    ReadingMetrics metrics_;  // a sink of protocol_, so it is made before it and outlives it
    DeviceProtocol protocol_;
    fs::path real_program_dir_;  // resolved once: no path lookups of the folder per request
    fs::path real_own_scripts_;  // the program's own js/, when the program folder is elsewhere
    std::vector<std::string> room_folders_;
    const std::function<std::string()> overview_;
    mutable ServedFileFaults served_faults_;
};

}  // namespace aerolyn
