// Many clients at once: one thread per client, each sending round after round until its rounds
// are done or the flood is stopped. The destructor stops and joins, so a failed expectation never
// leaves threads running into the next test.
#pragma once
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace aerolyn::testing {

class ClientFlood {
public:
    static constexpr int Endless = std::numeric_limits<int>::max();

    // send(client, round) for round 0, 1, ... below rounds, on each of `clients` threads.
    ClientFlood(int clients, int rounds, std::function<void(int client, int round)> send)
        : send_(std::move(send)), running_(clients) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, c, rounds] {
                for (int r = 0; r < rounds && !stop_; ++r) send_(c, r);
                --running_;
            });
    }
    ~ClientFlood() {
        stop();
        join();
    }
    ClientFlood(const ClientFlood&) = delete;
    ClientFlood& operator=(const ClientFlood&) = delete;

    // No client starts another round.
    void stop() { stop_ = true; }
    // Every client is done.
    bool finished() const { return running_ == 0; }
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::function<void(int, int)> send_;
    std::atomic<bool> stop_{false};
    std::atomic<int> running_;
    std::vector<std::thread> threads_;
};

}  // namespace aerolyn::testing
