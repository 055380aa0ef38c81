// The limits of the HTTP server, with their defaults; a change takes effect at the next start.
#pragma once
#include <chrono>
#include <cstddef>

namespace aerolyn {

struct ServerLimits {
    std::chrono::milliseconds request_deadline{30000};  // to the whole request, and for each write
    std::size_t head_max = 64 * 1024;                   // request line plus headers
    std::size_t body_max = 1024 * 1024;
    std::size_t max_connections = 4096;
    std::size_t buffer_budget = 64 * 1024 * 1024;       // request buffers of all connections together
    int io_threads = 0;  // 0: one for each core the process may run on, at most 64
    int handler_threads = 4;  // for the requests that read the data file (the range data)
};

}  // namespace aerolyn
