// The device protocol: whether a request is a reading of the configured device, what it sets as
// the current reading and answers, and whether its own texts are stored. Every reading request
// ends in one outcome, which the sinks attached here (counters, publishers) are told.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared_state.h"
#include "intake/request.h"
#include "store/data_store.h"
#include "store/stored_line.h"

namespace aerolyn {

// True when every character is a digit or "."; true for the empty text.
bool IsNumber(std::string_view text);

// A reading's number: digits with at most one decimal mark, which is "." (what a sensor sends on any
// locale) or the locale's own mark; a lone mark is 0. Rounded to single precision. nullopt for
// anything else, the empty text included, and beyond the single-precision range.
std::optional<float> parse_value(std::string_view text, char locale_decimal_mark);

// The signal text read as a finite number (a sign and decimals allowed); none when it is not one.
std::optional<double> signal_value(std::string_view text);

// The plausibility test: left above 10, right above 10 and below 100.
bool plausible(float left, float right);

// What became of a reading request.
enum class ReadingOutcome {
    stored,         // its line is in the data file
    other_id,       // its id is not the configured device's: nothing taken
    not_a_number,   // its left or right text does not read as a number: shown, not stored
    implausible,    // its numbers fail the plausibility test: shown, not stored
    incomplete,     // plausible, but a text is empty: nothing appended
    append_failed,  // the data file refused the line: answered 500
};
// "stored", "other_id", ... for logs and metric labels.
std::string_view outcome_name(ReadingOutcome outcome);

// A reading request as received.
struct DeviceReading {
    std::string id;
    StoredTexts texts;
    std::optional<float> left_value, right_value;  // the texts read as numbers, where they do
    std::optional<double> signal_value;             // the rssi text as a number (sign and decimals allowed)
    std::string failure;  // why the append failed, when it did
};

// Told of every reading request once its outcome is known, on the connection thread and outside
// DataLock, before the answer is sent. Must not block.
class ReadingSink {
public:
    virtual ~ReadingSink() = default;
    virtual void reading_decided(const DeviceReading& reading, ReadingOutcome outcome) = 0;
};

class DeviceProtocol {
public:
    DeviceProtocol(SharedState& state, DataStore& store);
    DeviceProtocol(const DeviceProtocol&) = delete;
    DeviceProtocol& operator=(const DeviceProtocol&) = delete;

    // A GET with parameters: the only requests the protocol looks at.
    static bool is_reading_request(const Request& request);

    // Whether taking the request may write to the data file, and so wait on DataLock and the disk:
    // a reading of the configured device whose two texts read as numbers and pass the plausibility
    // test. Everything else is answered without waiting.
    bool may_store(const Request& request) const;

    // Takes a reading request. With the configured id: sets the current reading and the captions,
    // and the answer's status and confirmation text; stores the request's own texts when they read
    // as numbers and pass the plausibility test. Throws the IoError of a failed append.
    ReadingOutcome take_reading(const Request& request, Response& response);

    // Sinks may be added at any time; they must outlive the protocol.
    void add_sink(ReadingSink& sink);

private:
    ReadingOutcome decide_and_store(const DeviceReading& reading);
    void tell_sinks(const DeviceReading& reading, ReadingOutcome outcome) const;

    SharedState& state_;
    DataStore& store_;
    mutable std::mutex sinks_mutex_;
    std::shared_ptr<const std::vector<ReadingSink*>> sinks_;
};

}  // namespace aerolyn
