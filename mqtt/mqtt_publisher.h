// Publishes each stored reading to an MQTT broker as one retained JSON message, with Home
// Assistant's discovery messages and an availability topic whose last will says "offline". One
// thread of its own talks to the broker through libmosquitto and reconnects when the broker comes
// back; the store's threads only add each reading to a short queue, so a slow or absent broker
// never holds up a reading and never piles up memory: past the queue's bound the oldest waiting
// readings are dropped, counted, and said once. When Home Assistant says it is back ("online" on
// "<discovery prefix>/status") the discovery and the current state are published again. Each
// sensor has an availability of its own, "offline" while it is quiet, and the topics of a former
// start that this one no longer uses (a room removed) are cleared from the broker.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/decided_reading.h"
#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_settings.h"

struct mosquitto;

namespace aerolyn {

// The text of a libmosquitto result code, with texts of our own where the library has none (the
// keepalive timeout among them).
std::string mqtt_error_text(int rc);

class MqttPublisher : public ReadingSink {
public:
    // trouble: the text tells of a problem (else of a connection made).
    using Report = std::function<void(const std::string& text, bool trouble)>;
    // Milliseconds since 1970 in UTC: the clock that stamps the readings.
    using Now = std::function<std::int64_t()>;
    // report: where connection changes and problems go (the log and the window's status bar).
    // now: how old a reading is, so a quiet sensor's last one is not sent again as new; the
    // system's clock when empty.
    explicit MqttPublisher(Report report, Now now = {});
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;
    ~MqttPublisher() override;

    // Starts the publisher's thread; a second start, or a prefix no topic can be made of, is
    // reported and ignored. version: the program's, for the discovery messages.
    void start(const MqttConfig& config, const std::string& version);
    // Says "offline", disconnects and ends the thread, within about a second when the broker is
    // slow.
    void stop();
    // Between a start and the stop.
    bool running() const { return thread_.joinable(); }
    // Whether the broker is connected right now (for /metrics).
    bool connected() const { return connected_now_.load(std::memory_order_relaxed); }
    // Readings dropped since the start because the broker did not take them fast enough.
    std::uint64_t dropped() const;

    // Readings waiting for the broker at most; beyond them the oldest is dropped.
    static constexpr std::size_t QueueMax = 64;
    // Readings handed to the library and not yet acknowledged by the broker at most.
    static constexpr std::size_t InFlightMax = 8;
    // Home Assistant's "online" is answered a moment later, and no sooner than the gap after the
    // last announcement, by one announcement however many come meanwhile (a burst, a script).
    static constexpr std::chrono::seconds ReannounceGap{5};
    static constexpr std::chrono::milliseconds ReannounceSettle{1000};

    // On the store's threads, after a reading is stored: its state message joins the queue; never
    // waits for the broker.
    void reading_decided(const DecidedReading& reading) override;

private:
    void run();
    bool wait_unless_stopped(std::chrono::milliseconds delay);
    int publish(mosquitto* m, const std::string& topic, const std::string& payload, int* mid = nullptr);
    void connected(mosquitto* m, int rc);
    void announce(mosquitto* m);
    void clear_former_topics(mosquitto* m);
    void keep_topics();
    void send_waiting(mosquitto* m);
    void say_quiet(mosquitto* m);
    bool fresh(std::int64_t stored_at_utc_ms) const;
    void say_dropped();
    void disconnected(int rc);
    void published(int mid);
    void message(const std::string& topic, const std::string& payload, bool retained);

    struct Waiting {
        std::string topic, payload;
        std::int64_t stored_at_utc_ms = 0;
    };
    struct Latest {
        std::string payload;
        std::int64_t stored_at_utc_ms;
    };

    Report report_;
    Now now_;
    MqttConfig config_;
    std::string version_;
    std::vector<DiscoveryDevice> devices_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    // Between a start and its stop: where readings go, the first sensor's and by room name.
    std::optional<std::string> first_topic_;
    std::unordered_map<std::string, std::string> room_topics_;
    std::deque<Waiting> waiting_;  // states not yet handed to the broker, oldest first
    std::map<std::string, Latest> latest_;  // by state topic: the newest, published again after a reconnect
    std::set<std::string> dropped_newest_;  // state topics whose newest state was dropped from waiting_
    std::uint64_t dropped_ = 0, dropped_unsaid_ = 0;

    std::atomic<bool> connected_now_{false};  // connected_, for other threads

    // The publisher thread's own.
    bool connected_ = false;
    bool announce_ = false;  // availability, discovery and the fresh states are due
    bool reannounce_ = false;  // Home Assistant said "online" since the last announcement
    std::chrono::steady_clock::time_point last_announce_{}, reannounce_at_{};
    bool outage_reported_ = false;
    std::unordered_set<int> in_flight_;  // state messages the broker has not yet acknowledged
    std::string status_topic_;           // where Home Assistant says it has started
    // By state topic: its device's availability topic, and whether it last said "online".
    std::unordered_map<std::string, std::string> availability_of_;
    std::unordered_map<std::string, bool> sensor_online_;
    std::set<std::string> retained_topics_;  // every topic this start keeps a message on
    bool former_cleared_ = false;            // the former starts' topics are cleared, or being cleared
    std::unordered_set<int> clearing_;       // their clearing messages not yet acknowledged
    bool keep_due_ = false;                  // the topics file is to be written
};

}  // namespace aerolyn
