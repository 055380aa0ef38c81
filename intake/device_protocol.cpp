// The device protocol: the reading step and the store step of a request, and its outcome.
#include "intake/device_protocol.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/html_text.h"
#include "http/request_parser.h"

namespace aerolyn {

// Turns a GET with parameters into a decided reading and carries it to its sensor and the sinks.
// decide() changes no shared state; take_until_store() updates the current reading, writes the
// confirmation and may hand back a store. A caller given a store must append and then call
// stored(), which tells the sinks; given none, they have already been told. The room table and the
// sink list are read as shared snapshots, so either may be replaced meanwhile.
std::optional<float> parse_value(std::string_view text) {
    // Without this the leading 0 below would turn an empty text into the number 0.
    if (text.empty()) return std::nullopt;
    // from_chars wants "." and a digit before it.
    std::string digits(1, '0');
    bool mark_seen = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '.' && !mark_seen) {
            mark_seen = true;
            digits += '.';
        } else {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Below the smallest double the number is as good as 0; above the largest it fails.
        const auto whole = std::string_view(digits).substr(0, digits.find('.'));
        // A non-zero digit before the mark means too large, as in 1 followed by 400 zeros; "0."
        // with 400 zeros and then a 1 is too small.
        if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
        value = 0;
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Tested before the cast, because a larger double has no float value to become.
    if (value > FLT_MAX) return std::nullopt;
    return static_cast<float>(value);
}

// "-67" gives -67 and an exponent is taken too; "+5" is refused, and so is "inf", which from_chars
// reads but isfinite rejects.
std::optional<double> signal_value(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The bounds themselves fail: left 10 or right 100 is refused, while left 250 with right 60
// passes, as left has no upper limit.
bool plausible(float left, float right) { return left > 10 && right > 10 && right < 100; }

DeviceProtocol::DeviceProtocol(SharedState& state, DataStore& store)
    : state_(state), first_{{}, &store, &state.reading}, sinks_(std::make_shared<const std::vector<ReadingSink*>>()) {}

bool DeviceProtocol::is_reading_request(const Request& request) {
    return !request.parameters.empty() && request.command == "GET";
}

DecidedReading DeviceProtocol::decide(const Request& request) const {
    const auto& params = request.parameters;
    DecidedReading reading;
    reading.at = state_.clock.now();
    reading.id = param_value(params, "id");
    reading.texts = {param_value(params, "leftaxis"), param_value(params, "rightaxis"), param_value(params, "rssi")};
    for (const std::string* text : {&reading.id, &reading.texts.left, &reading.texts.right, &reading.texts.rssi})
        if (text->size() > ReadingTextMax) {
            reading.outcome = ReadingOutcome::too_long;
            return reading;
        }
    if (reading.id != state_.settings.device_id()) {
        const std::shared_ptr<const Rooms> rooms = rooms_.get();
        const RoomRoute* room = room_of(*rooms, reading.id);
        if (!room) return reading;  // other_id
        reading.room = room->name;
    }

    // The first test that fails names the outcome: "12", "50" and an empty rssi give incomplete,
    // but an empty left text is already not_a_number. An rssi that is no number does not prevent
    // storing.
    reading.left_value = parse_value(reading.texts.left);
    reading.right_value = parse_value(reading.texts.right);
    reading.signal_value = signal_value(reading.texts.rssi);
    const ReadingTexts& t = reading.texts;
    if (!reading.left_value || !reading.right_value)
        reading.outcome = ReadingOutcome::not_a_number;
    else if (!plausible(*reading.left_value, *reading.right_value))
        reading.outcome = ReadingOutcome::implausible;
    else if (t.left.empty() || t.right.empty() || t.rssi.empty())
        reading.outcome = ReadingOutcome::incomplete;
    else
        reading.outcome = ReadingOutcome::stored;
    return reading;
}

// The pointer leads into rooms, so the caller must hold that table while using it.
const RoomRoute* DeviceProtocol::room_of(const Rooms& rooms, const std::string& id) {
    if (rooms.empty()) return nullptr;
    auto it = rooms.find(id);
    return it == rooms.end() ? nullptr : &it->second;
}

// An unknown id leaves room empty too and would get the first sensor's route, so id_matches() is
// asked before this. A room is looked up again and may be gone after a reload.
const RoomRoute* DeviceProtocol::route_of(const DecidedReading& reading, const Rooms& rooms) const {
    return reading.room.empty() ? &first_ : room_of(rooms, reading.id);
}

void DeviceProtocol::add_sink(ReadingSink& sink) {
    std::lock_guard lock(sinks_mutex_);
    // Copied and swapped rather than changed in place, since tell_sinks() may be walking the old
    // list.
    auto next = std::make_shared<std::vector<ReadingSink*>>(*sinks_);
    next->push_back(&sink);
    sinks_ = std::move(next);
}

void DeviceProtocol::tell_sinks(const DecidedReading& reading) const {
    std::shared_ptr<const std::vector<ReadingSink*>> sinks;
    {
        // Held only for the copy, so a sink may itself call add_sink().
        std::lock_guard lock(sinks_mutex_);
        sinks = sinks_;
    }
    for (ReadingSink* sink : *sinks) sink->reading_decided(reading);
}

DataStore* DeviceProtocol::take_until_store(DecidedReading& reading, Response& response) {
    if (!reading.id_matches()) {
        tell_sinks(reading);
        return nullptr;
    }

    // Each sensor's reading is its own: its latest texts and its store.
    const std::shared_ptr<const Rooms> rooms = rooms_.get();
    const RoomRoute* sensor = route_of(reading, *rooms);
    if (!sensor) {
        reading.outcome = ReadingOutcome::other_id;
        tell_sinks(reading);
        return nullptr;
    }
    // The texts are kept even when they are no numbers; the earlier value then stays.
    sensor->reading->update([&](CurrentValues& r) {
        r.LeftText = reading.texts.left;
        r.RightText = reading.texts.right;
        r.RssiText = reading.texts.rssi;
        if (reading.left_value) r.LeftValue = *reading.left_value;
        if (reading.right_value) r.RightValue = *reading.right_value;
    });
    state_.events->reading_arrived(reading);
    set_status(response, 200);
    // Echoed into an HTML body, so markup in the values must not become markup.
    response.content_text = "\"Aerolyn\" received: " + html_escape(reading.id) + ",  " +
                            html_escape(reading.texts.left) + ",   " + html_escape(reading.texts.right);
    if (reading.goes_to_store()) return sensor->store;
    tell_sinks(reading);
    return nullptr;
}

void DeviceProtocol::stored(DecidedReading& reading, const DataStore::Stored& result) const {
    if (result.failure) {
        reading.outcome = ReadingOutcome::append_failed;
        reading.failure = result.failure->text;
    } else {
        reading.at = result.at;
    }
    tell_sinks(reading);
}

void DeviceProtocol::take_reading(DecidedReading& reading, Response& response) {
    DataStore* store = take_until_store(reading, response);
    if (!store) return;
    DataStore::Stored result;
    try {
        result.at = store->store(reading.texts);
    } catch (...) {
        // Kept rather than let through, so that stored() tells the sinks before the error is
        // thrown on.
        result.failure = current_failure();
    }
    stored(reading, result);
    if (result.failure) throw IoError(result.failure->code, result.failure->text);
}

}  // namespace aerolyn
