// One program per program folder: the lock each program holds on its folder while it runs, so a
// second one started on the same folder (and with it the same data file) is refused at start.
#pragma once
#include <optional>
#include <string>

#include "base/fs.h"

namespace aerolyn {

class InstanceLock {
public:
    // Takes the lock on the folder, or gives why not: another program holds it, or the folder
    // cannot be opened. The lock lasts as long as the value, and ends with the process.
    static InstanceLock take(const fs::path& folder);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }
    // Why it is not held; empty when it is.
    const std::string& refusal() const { return refusal_; }

private:
    InstanceLock(int fd, std::string refusal) : fd_(fd), refusal_(std::move(refusal)) {}
    int fd_ = -1;
    std::string refusal_;
};

}  // namespace aerolyn
