// The served file's failures: kinds, statuses, counts and the one notice per kind.
#include "intake/served_file_faults.h"

#include <cerrno>
#include <cstring>

#include "http/request.h"
#include "intake/exposition.h"

namespace aerolyn {

namespace {

// Entries stand at the kind's enum value minus one, the same slots as counts_ and told_, as
// missing (0) has none: permission (1) is entry 0, io (3) entry 2. A new or reordered kind must
// change the enum, this list and both arrays together.
constexpr const char* kind_names[] = {"permission", "resources", "io"};

}  // namespace

// The file lookup relies on missing too: an errno moved into that group makes a failed lookup pass
// as an absent file, and a password file that cannot be examined as no match.
ServedFault served_fault(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case ENXIO:  // a socket in the folder: nothing a client can read
            return ServedFault::missing;
        case EACCES:
        case EPERM:
            return ServedFault::permission;
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
        case ETXTBSY:
            return ServedFault::resources;
        default:
            return ServedFault::io;
    }
}

int served_fault_status(ServedFault kind) {
    switch (kind) {
        case ServedFault::missing: return 404;
        case ServedFault::permission: return 403;
        case ServedFault::resources: return 503;
        case ServedFault::io: return 500;
    }
    return 500;
}

void ServedFileFaults::report(ServedFault kind, int err, std::string_view call, const fs::path& path, bool answered) {
    // Must precede index(): missing is 0, and 0 - 1 would wrap to a huge slot number.
    if (kind == ServedFault::missing) return;
    const std::size_t i = index(kind);
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    // The exchange reads and sets in one step, so of two threads failing at once only one goes on
    // to the notice; both are already counted.
    if (told_[i].exchange(true)) return;
    const int status = served_fault_status(kind);
    std::string text = "a file cannot be served (" + std::string(call) + " of \"" + path.string() + "\": " +
                       std::strerror(err) + "); ";
    text += answered ? "answered " + std::to_string(status) + " " + reason_text(status) : "its answer ended early";
    text += ". Later failures of this kind are counted in /metrics only.";
    state_.events->notice(text, true);
}

std::string ServedFileFaults::exposition() const {
    constexpr const char* name = "aerolyn_served_file_failures_total";
    std::string out;
    exposition::family(out, name, "counter",
                       "Files of the program folder that exist but could not be opened or sent, by kind.");
    // Kinds still at zero are written too.
    for (std::size_t i = 0; i < counts_.size(); ++i)
        exposition::sample(out, exposition::series(name, "kind=\"" + std::string(kind_names[i]) + "\""),
                           std::to_string(counts_[i].load(std::memory_order_relaxed)));
    return out;
}

}  // namespace aerolyn
