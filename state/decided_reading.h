// A reading request decided once, on the thread that read it: whether its id is the configured
// device's, its texts, their numbers and what becomes of it. The store, the sinks (metrics, MQTT,
// health) and the window all take this one value, so none of them reads the current reading back
// or parses the texts again.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace aerolyn {

// The three received texts of a reading, as they are stored.
struct ReadingTexts {
    std::string left, right, rssi;
};

// The longest id, CO2, humidity or signal text taken: far past any id or value of ordinary length
// (a long device id must still match), yet four of them stay well inside the request head's limit.
// A reading with a longer one is refused whole, so no request can store a line of any length.
inline constexpr std::size_t ReadingTextMax = 1024;

// What becomes of a reading request. Until the store has taken it, stored and incomplete mean
// that it goes to the store; the store turns it into append_failed when the data file refuses it.
enum class ReadingOutcome {
    stored,         // its line is in the data file
    other_id,       // its id is neither the configured device's nor a room's: nothing taken
    not_a_number,   // its left or right text does not read as a number: shown, not stored
    implausible,    // its numbers fail the plausibility test: shown, not stored
    incomplete,     // plausible, but a text is empty: nothing appended
    append_failed,  // the data file refused the line: answered 500
    too_long,       // its id or a text is longer than ReadingTextMax: nothing taken
};
// "stored", "other_id", ... for logs and metric labels.
std::string_view outcome_name(ReadingOutcome outcome);

struct DecidedReading {
    std::string id;
    std::string room;  // the name of the room whose id it carries; empty for the first sensor's and others
    ReadingTexts texts;
    std::optional<float> left_value, right_value;  // the texts read as numbers, where they do
    std::optional<double> signal_value;             // the rssi text as a number (sign and decimals allowed)
    ReadingOutcome outcome = ReadingOutcome::other_id;
    std::string failure;  // why the append failed, when it did
    // When it was decided; once stored, the moment its line was stamped.
    Instant at;

    // A reading refused as too long is not taken either, whatever its id.
    bool id_matches() const { return outcome != ReadingOutcome::other_id && outcome != ReadingOutcome::too_long; }
    // Whether taking it writes to the data file, and so may wait on DataLock and the disk.
    bool goes_to_store() const { return outcome == ReadingOutcome::stored || outcome == ReadingOutcome::incomplete; }
};

// Told of every reading request once its outcome is known (the store's included), on the
// connection thread and outside DataLock, before the answer is sent. Must not block.
class ReadingSink {
public:
    virtual ~ReadingSink() = default;
    virtual void reading_decided(const DecidedReading& reading) = 0;
};

}  // namespace aerolyn
