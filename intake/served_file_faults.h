// A served file that exists but cannot be opened or sent: which kind of failure its errno is, the
// status a user gets for it, and the count of each kind for /metrics, told once per kind (stderr
// and the status bar). A file that is simply not there is none of these: it stays the empty 404.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "state/shared_state.h"

namespace aerolyn {

enum class ServedFault : std::uint8_t {
    missing,     // ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, ENXIO: the file is not there to serve (404)
    permission,  // EACCES, EPERM: 403 Forbidden
    resources,   // out of descriptors (EMFILE, ENFILE) or memory, or the file busy: 503 Service Unavailable
    io,          // any other failure of the file or its disk: 500 Internal Server Error
};
ServedFault served_fault(int err);
// The status for the kind (404 for missing).
int served_fault_status(ServedFault kind);

class ServedFileFaults {
public:
    explicit ServedFileFaults(SharedState& state) : state_(state) {}
    ServedFileFaults(const ServedFileFaults&) = delete;
    ServedFileFaults& operator=(const ServedFileFaults&) = delete;

    // Counts a failure of the call ("openat2", "open", "lstat", "realpath", "stat", "fstat",
    // "sendfile") on the path and tells it the first time its kind occurs; answered: whether the
    // status said so (a failed sendfile comes after the head, so its answer only ends early).
    void report(ServedFault kind, int err, std::string_view call, const fs::path& path, bool answered);
    std::uint64_t count(ServedFault kind) const { return counts_[index(kind)].load(std::memory_order_relaxed); }
    // aerolyn_served_file_failures_total by kind, in the exposition format.
    std::string exposition() const;

private:
    static std::size_t index(ServedFault kind) { return static_cast<std::size_t>(kind) - 1; }
    SharedState& state_;
    std::array<std::atomic<std::uint64_t>, 3> counts_{};
    std::array<std::atomic<bool>, 3> told_{};
};

}  // namespace aerolyn
