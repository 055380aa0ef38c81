// The names of the reading outcomes.
#include "state/decided_reading.h"

namespace aerolyn {

// Gives each outcome a string literal, so the returned view stays valid for the whole run.
std::string_view outcome_name(ReadingOutcome outcome) {
    switch (outcome) {
        case ReadingOutcome::stored: return "stored";
        case ReadingOutcome::other_id: return "other_id";
        case ReadingOutcome::not_a_number: return "not_a_number";
        case ReadingOutcome::implausible: return "implausible";
        case ReadingOutcome::incomplete: return "incomplete";
        case ReadingOutcome::append_failed: return "append_failed";
        case ReadingOutcome::too_long: return "too_long";
    }
    // Only a value outside the enumerators gets here; with no default, a compiler can warn of an
    // outcome without a case.
    return "unknown";
}

}  // namespace aerolyn
