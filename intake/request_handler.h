// The request handler HTTPServerCommandGet: hands reading requests to the device protocol, answers
// GET /metrics, and serves the files of the program folder that the served files let out.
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
#include "intake/served_files.h"
#include "store/data_store.h"

namespace aerolyn {

// The answer for a missing file: 404, and for any method but GET the small error page.
void set_not_found(Response& response, std::string_view command);

// Whether a GET or HEAD of a file with this tag and modification time is answered 304: any tag
// of If-None-Match equal to it (or "*"), else, without that header, If-Modified-Since at or after
// the time.
bool not_modified(const Request& request, std::string_view etag, std::time_t modified);

class RequestHandler : public RequestHandling {
public:
    // Where the answers that others make come from, fixed for the handler's life: the chart's
    // range data, the overview's JSON for GET /rooms.json, and the program's own figures that
    // /metrics writes after the readings' (MQTT, accepts, memory). Any may be empty (none is
    // answered or written then, as when there is no data).
    struct Sources {
        RangeSource range;
        std::function<std::string()> overview;
        std::function<std::string()> more_figures;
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

    // The rooms' folders, as ServedFiles::set_room_folders takes them: at the settings load and
    // again at a reload, while the server runs.
    void set_room_folders(std::vector<std::string> folders) { served_files_.set_room_folders(std::move(folders)); }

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
    // The file the request names, or the answer for a missing one; a reading's answer gets no
    // validators and is never 304.
    void serve(const Request& request, Response& response, bool reading) const;

    SharedState& state_;
    const RangeSource range_source_;
    ReadingMetrics metrics_;  // a sink of protocol_, so it is made before it and outlives it
    DeviceProtocol protocol_;
    const std::function<std::string()> overview_;
    ServedFiles served_files_;
    mutable ServedFileFaults served_faults_;
};

}  // namespace aerolyn
