// Publishes each stored reading to an MQTT broker as one retained JSON message, with Home
// Assistant's discovery messages and an availability topic whose last will says "offline". One
// thread of its own talks to the broker through libmosquitto and reconnects when the broker comes
// back; the connection threads only leave the newest reading in a one-message slot, so a slow or
// absent broker never holds up a reading and never piles up memory.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/settings_store.h"
#include "intake/device_protocol.h"

struct mosquitto;

namespace aerolyn {

struct MqttConfig {
    std::string host;
    int port = 1883;
    std::string prefix;          // the state and availability topics lie below it
    std::string user, password;  // no login when the user is empty
    bool password_in_settings = false;  // the password came from the settings file itself
    bool tls = false;
    std::string ca_file;  // with TLS: the certificates to trust; empty for the system's
};

// The port the broker listens on for TLS when the settings keep the plain default.
inline constexpr int MqttPlainPort = 1883, MqttTlsPort = 8883;

// The text of a libmosquitto result code, with texts of our own where the library has none (the
// keepalive timeout among them).
std::string mqtt_error_text(int rc);

// The broker settings of the store, the password file or credential read now; none while "MQTT Host"
// is empty, or, with `problem` set to what to tell, when a password file named cannot be read.
// credentials_dir: the service's credentials ($CREDENTIALS_DIRECTORY), empty for none.
std::optional<MqttConfig> mqtt_config(const SettingsStore& settings, const std::filesystem::path& credentials_dir,
                                      std::string& problem);

// The settings file holds the broker password: a file others may read is made its owner's alone.
// What was done or could not be done, for the log; none when nothing needed doing.
std::optional<std::string> protect_password_file(const std::filesystem::path& settings_file);

class MqttPublisher : public ReadingSink {
public:
    // trouble: the text tells of a problem (else of a connection made).
    using Report = std::function<void(const std::string& text, bool trouble)>;
    // report: where connection changes and problems go (the log and the window's status bar).
    explicit MqttPublisher(Report report);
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

    void reading_decided(const DecidedReading& reading) override;

private:
    void run();
    bool wait_unless_stopped(std::chrono::milliseconds delay);
    void publish(mosquitto* m, const std::string& topic, const std::string& payload, int* mid = nullptr);
    void connected(int rc);
    void announce(mosquitto* m);
    void disconnected(int rc);
    void published(int mid);

    Report report_;
    MqttConfig config_;
    std::string version_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::optional<std::string> pending_;  // the newest state not yet handed to the broker
    std::optional<std::string> latest_;   // the newest state, published again after a reconnect

    std::atomic<bool> connected_now_{false};  // connected_, for other threads

    // The publisher thread's own.
    bool connected_ = false;
    bool announce_ = false;  // availability and discovery are due after a connect
    bool outage_reported_ = false;
    int state_mid_ = 0;  // the state message the broker has not yet acknowledged
};

}  // namespace aerolyn
