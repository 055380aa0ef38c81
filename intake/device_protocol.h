// The device protocol: a reading request decided once (id, texts, numbers, outcome), then taken:
// what it sets as the current reading and answers, and whether its own texts are stored. Every
// reading request ends in one outcome, which the sinks attached here (counters, publishers) are
// told with the decided value.
#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/published.h"
#include "state/decided_reading.h"
#include "state/shared_state.h"
#include "http/request.h"
#include "store/data_store.h"
#include "store/stored_line.h"

namespace aerolyn {

// A reading's number: digits with at most one ".", whatever the locale; a lone "." is 0. Rounded to
// single precision. nullopt for anything else, the empty text included, and beyond the
// single-precision range. Sensors send "."; a "," read as a mark would store a value the chart,
// which reads only ".", draws as a gap.
std::optional<float> parse_value(std::string_view text);

// The signal text read as a finite number (a sign and decimals allowed); none when it is not one.
std::optional<double> signal_value(std::string_view text);

// The plausibility test: left above 10, right above 10 and below 100.
bool plausible(float left, float right);

// Where a sensor's readings go: its room's name (empty for the first sensor), its store and its
// latest texts, fixed for the run.
struct RoomRoute {
    std::string name;
    DataStore* store = nullptr;
    CurrentReading* reading = nullptr;
};

class DeviceProtocol {
public:
    DeviceProtocol(SharedState& state, DataStore& store);
    DeviceProtocol(const DeviceProtocol&) = delete;
    DeviceProtocol& operator=(const DeviceProtocol&) = delete;

    // A GET with parameters: the only requests the protocol looks at.
    static bool is_reading_request(const Request& request);

    // Decides a reading request, once, on the thread that read it: its id against the configured
    // one, its texts, their numbers, and whether it goes to the store (the configured id, both
    // texts numbers that pass the plausibility test). Reads the settings as they stand now.
    DecidedReading decide(const Request& request) const;

    // Takes a decided reading. With the configured id: sets the current reading, tells the window,
    // and sets the answer's status and confirmation text; stores its texts when it goes to the
    // store, and records there what the store made of it. Tells the sinks either way. Throws the
    // IoError of a failed append.
    void take_reading(DecidedReading& reading, Response& response);
    // take_reading in halves around the store, for a caller that does not wait for it: the first
    // does all before the store and gives the store the reading now goes to (none: the sinks have
    // been told); the second records what the store made of it (its IoError, or null and the
    // moment its line was stamped) and tells the sinks.
    DataStore* take_until_store(DecidedReading& reading, Response& response);
    void stored(DecidedReading& reading, const DataStore::Stored& result) const;

    // The rooms, by device id: set at the settings load, and may be set again while the server
    // runs (a reload); a request goes on with the rooms it found. A room's reading is decided as
    // the first sensor's and goes to that room's store, which must outlive the protocol; the first
    // sensor's id, the settings' as they stand now, is looked at first, so a room never takes its
    // readings.
    using Rooms = std::unordered_map<std::string, RoomRoute>;
    void set_rooms(Rooms rooms) { rooms_.set(std::move(rooms)); }

    // Sinks may be added at any time; they must outlive the protocol.
    void add_sink(ReadingSink& sink);

private:
    void tell_sinks(const DecidedReading& reading) const;
    static const RoomRoute* room_of(const Rooms& rooms, const std::string& id);
    // The decided reading's sensor; none for another id.
    const RoomRoute* route_of(const DecidedReading& reading, const Rooms& rooms) const;

    SharedState& state_;
    const RoomRoute first_;
    Published<Rooms> rooms_;
    mutable std::mutex sinks_mutex_;
    std::shared_ptr<const std::vector<ReadingSink*>> sinks_;
};

}  // namespace aerolyn
