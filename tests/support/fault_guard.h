// The file layer's fault hook set for one scope: removed again however the test leaves it, so a
// failed expectation never leaves later steps failing too.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "base/file_io.h"

namespace aerolyn::testing {

class FaultGuard {
public:
    explicit FaultGuard(FaultHook hook) { set_fault_hook(std::move(hook)); }
    ~FaultGuard() { set_fault_hook(nullptr); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// Fails every call of this kind ("open", "read", "write", "fsync", "rename") with err.
inline FaultHook fail_at(std::string op, int err) {
    return [op = std::move(op), err](std::string_view o, const fs::path&) { return o == op ? err : 0; };
}

// Fails the calls of this kind on this one path with err.
inline FaultHook fail_at(std::string op, fs::path path, int err) {
    return [op = std::move(op), path = std::move(path), err](std::string_view o, const fs::path& p) {
        return o == op && p == path ? err : 0;
    };
}

}  // namespace aerolyn::testing
