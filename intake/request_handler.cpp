// HTTPServerCommandGet and its helpers: /metrics and the chart's range data answered by the
// program, reading requests to the device protocol, then the files the served files let out.
#include "intake/request_handler.h"

#include "base/error.h"
#include "http/http_date.h"
#include "http/reply.h"

namespace aerolyn {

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

RequestHandler::RequestHandler(SharedState& state, DataStore& store, Sources sources)
    : state_(state), range_source_(std::move(sources.range)), metrics_(std::move(sources.more_figures)), protocol_(state, store),
      overview_(std::move(sources.overview)), served_files_(state), served_faults_(state) {
    protocol_.add_sink(metrics_);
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
    ServedFiles::Opened opened = served_files_.open(shared_document(request.document, *served_files_.room_folders()));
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
