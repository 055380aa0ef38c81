// The MQTT publisher's thread: connect, publish what is pending, reconnect with a growing pause.
#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/file_io.h"
#include "mqtt/mqtt_messages.h"

namespace aerolyn {

namespace {

using namespace std::chrono_literals;

// Publishes readings to an MQTT broker from one worker thread, which alone uses the mosquitto
// client. reading_decided, called from other threads, puts payloads in a bounded queue; run()
// connects, lets the library handle the socket, then announces the devices and sends what waits.
// The library's callbacks run inside mosquitto_loop on that same thread, so the connection flags
// and the set of unacknowledged messages need no lock. mutex_ guards what the threads share: the
// queue, the newest states, the topics and the stop flag. A new configuration needs stop() before
// start().
constexpr int keepalive_seconds = 30;
constexpr auto first_retry = 1s;
// The pause doubles after each failure up to this limit: 1, 2, 4, 8, 16, then 30 seconds, since 32
// is cut.
constexpr auto last_retry = 30s;

void library_init() {
    // A static local is initialised once even with several threads, so repeated starts do not
    // initialise the library again.
    static const int once = mosquitto_lib_init();
    (void)once;
}

MqttPublisher* self(void* obj) { return static_cast<MqttPublisher*>(obj); }

// The codes the library has no text for; the keepalive timeout is the one a broker that stops
// answering gives.
struct CodeText {
    int rc;
    const char* text;
};
constexpr CodeText code_texts[] = {
    {MOSQ_ERR_KEEPALIVE, "The broker did not answer within the keepalive time."},
    {MOSQ_ERR_LOOKUP, "The broker's host name could not be looked up."},
    {MOSQ_ERR_MALFORMED_PACKET, "The broker sent a malformed packet."},
    {MOSQ_ERR_TIMEOUT, "The broker did not answer in time."},
    {MOSQ_ERR_RETAIN_NOT_SUPPORTED, "The broker does not keep retained messages."},
    {MOSQ_ERR_TOPIC_ALIAS_INVALID, "The broker refused a topic alias."},
    {MOSQ_ERR_ADMINISTRATIVE_ACTION, "The broker's administrator ended the connection."},
    {MOSQ_ERR_ALREADY_EXISTS, "Another client with this client id is connected."},
    {MOSQ_ERR_PLUGIN_DEFER, "A broker plugin deferred the request."},
};

}  // namespace

std::string mqtt_error_text(int rc) {
    // Here the reason is in errno, so this function must run before any other call can change it.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    for (const CodeText& c : code_texts)
        if (c.rc == rc) return c.text;
    return mosquitto_strerror(rc);
}

MqttPublisher::MqttPublisher(Report report, Now now) : report_(std::move(report)), now_(std::move(now)) {
    // The clock must count milliseconds since 1970 in UTC, as announce() compares it with the
    // readings' stored times.
    if (!now_)
        now_ = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
}

// Joins the worker before the members it uses are destroyed; destroying a std::thread that is
// still joinable would end the program.
MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::start(const MqttConfig& config, const std::string& version) {
    if (thread_.joinable()) {
        report_("MQTT: already publishing; the new settings take effect after a restart", true);
        return;
    }
    for (const std::string* prefix : {&config.prefix, &config.discovery_prefix}) {
        if (valid_topic_prefix(*prefix)) continue;
        report_("MQTT: \"" + *prefix + "\" is no topic to publish to (empty, or with + or #); publishing is off", true);
        return;
    }
    config_ = config;
    version_ = version;
    status_topic_ = config.discovery_prefix + "/status";
    devices_ = {sensor_device(config.prefix, config.install_id, config.device_name, config.page_address)};
    std::unordered_map<std::string, std::string> room_topics;
    for (const MqttConfig::Room& room : config.rooms) {
        devices_.push_back(room_device(config.prefix, config.install_id, room.name, room.folder, config.page_address));
        room_topics[room.name] = devices_.back().state_topic;
    }
    const std::string availability = availability_topic(config.prefix);
    retained_topics_ = {availability};
    availability_of_.clear();
    sensor_online_.clear();
    for (const DiscoveryDevice& device : devices_) {
        availability_of_[device.state_topic] = device.availability_topic;
        retained_topics_.insert(device.state_topic);
        retained_topics_.insert(device.availability_topic);
        for (const MqttMessage& d : discovery_messages(device, availability, version_, config.discovery_prefix))
            retained_topics_.insert(d.topic);
    }
    former_cleared_ = false;
    clearing_.clear();
    keep_due_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        // What waited for the last start's broker and topics is not this one's.
        waiting_.clear();
        latest_.clear();
        dropped_newest_.clear();
        first_topic_ = devices_.front().state_topic;
        room_topics_ = std::move(room_topics);
        for (const MqttConfig::Stored& r : config.stored) {
            const auto room = room_topics_.find(r.room);
            if (!r.room.empty() && room == room_topics_.end()) continue;
            latest_[r.room.empty() ? *first_topic_ : room->second] = {state_payload(r.co2, r.humidity, r.signal, r.utc_ms), r.utc_ms};
        }
    }
    thread_ = std::thread([this] { run(); });
}

void MqttPublisher::stop() {
    if (!thread_.joinable()) return;
    {
        // The flag is set under the lock so that the worker cannot check it, miss the notification
        // and then sleep through its whole pause. Clearing first_topic_ makes reading_decided
        // ignore readings from here on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        first_topic_.reset();
    }
    stop_cv_.notify_all();
    // Joined without the lock, which the worker still needs to finish. For the same reason stop()
    // must not be called from the report function on the worker thread: it would wait for itself.
    thread_.join();
}

// True when the whole delay has passed, false on a stop, including one requested before the wait
// began.
bool MqttPublisher::wait_unless_stopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

// Sent with quality of service 1, so the broker acknowledges each message, and retained, so later
// subscribers get the last state at once. Success means that the library accepted the message, not
// that the broker has it. Callers that pass no mid do not count against the window of
// send_waiting.
int MqttPublisher::publish(mosquitto* m, const std::string& topic, const std::string& payload, int* mid) {
    const int rc = mosquitto_publish(m, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) report_("MQTT: cannot publish to " + topic + ": " + mqtt_error_text(rc), true);
    return rc;
}

void MqttPublisher::connected(mosquitto* m, int rc) {
    const std::string where = config_.host + ":" + std::to_string(config_.port);
    if (rc != 0) {
        report_("MQTT: " + where + " refused the connection: " + mosquitto_connack_string(rc), true);
        outage_reported_ = true;
        return;
    }
    connected_ = true;
    connected_now_.store(true, std::memory_order_relaxed);
    announce_ = true;
    outage_reported_ = false;
    // What the library still holds from the last connection it sends again itself; its answers
    // no longer count against the window.
    in_flight_.clear();
    // Subscriptions end with the connection (a clean session), so each connect asks again, and
    // only here: every subscribe makes the broker resend a retained "online".
    mosquitto_subscribe(m, nullptr, status_topic_.c_str(), 1);
    report_("MQTT: connected to " + where, false);
}

void MqttPublisher::announce(mosquitto* m) {
    announce_ = false;
    reannounce_ = false;
    last_announce_ = std::chrono::steady_clock::now();
    const std::string availability = availability_topic(config_.prefix);
    publish(m, availability, "online");
    for (const MqttMessage& d : former_discovery_removals(config_.prefix)) publish(m, d.topic, d.payload);
    for (const DiscoveryDevice& device : devices_)
        for (const MqttMessage& d : discovery_messages(device, availability, version_, config_.discovery_prefix))
            publish(m, d.topic, d.payload);
    if (!former_cleared_) clear_former_topics(m);
    // A broker that lost its retained messages, or a Home Assistant that just started, gets each
    // newest state again, unless one waits anyway or it is older than the quiet time (which would
    // show a quiet sensor available again). A sensor with no fresh state is told unavailable, so
    // its retained state, however old, is not shown as current.
    {
        std::lock_guard lock(mutex_);
        for (const DiscoveryDevice& device : devices_) {
            const auto latest = latest_.find(device.state_topic);
            sensor_online_[device.state_topic] = latest != latest_.end() && fresh(latest->second.stored_at_utc_ms);
        }
    }
    for (const DiscoveryDevice& device : devices_)
        publish(m, device.availability_topic, sensor_online_[device.state_topic] ? "online" : "offline");
    std::lock_guard lock(mutex_);
    for (const auto& [topic, latest] : latest_) {
        if (!fresh(latest.stored_at_utc_ms) || dropped_newest_.count(topic)) continue;
        if (std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.topic == topic; })) continue;
        waiting_.push_back({topic, latest.payload, latest.stored_at_utc_ms});
    }
}

bool MqttPublisher::fresh(std::int64_t stored_at_utc_ms) const {
    return stored_at_utc_ms >= now_() - std::int64_t{SensorQuietSeconds} * 1000;
}

void MqttPublisher::say_quiet(mosquitto* m) {
    std::vector<std::string> quiet;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [topic, online] : sensor_online_) {
            if (!online) continue;
            const auto latest = latest_.find(topic);
            if (latest == latest_.end() || !fresh(latest->second.stored_at_utc_ms)) quiet.push_back(topic);
        }
    }
    for (const std::string& topic : quiet)
        if (publish(m, availability_of_.at(topic), "offline") == MOSQ_ERR_SUCCESS) sensor_online_[topic] = false;
}

void MqttPublisher::clear_former_topics(mosquitto* m) {
    if (config_.topics_file.empty()) return;
    std::vector<std::string> former;
    try {
        former = read_lines(config_.topics_file);
    } catch (const IoError&) {
        // None kept yet: the first start that keeps them.
    }
    former_cleared_ = true;
    for (const std::string& topic : former) {
        if (topic.empty() || retained_topics_.count(topic)) continue;
        // An empty retained message removes the broker's: Home Assistant forgets the sensor.
        int mid = 0;
        if (publish(m, topic, "", &mid) != MOSQ_ERR_SUCCESS) {
            // Kept on file, to be cleared at the next start.
            former_cleared_ = false;
            continue;
        }
        clearing_.insert(mid);
    }
    // Written once the broker has taken the clearing, so a stop before it clears them next time.
    if (former_cleared_ && clearing_.empty()) keep_due_ = true;
}

void MqttPublisher::keep_topics() {
    keep_due_ = false;
    try {
        std::string text;
        for (const std::string& topic : retained_topics_) text += topic + '\n';
        write_file_atomic(config_.topics_file, text);
    } catch (const IoError& e) {
        report_(std::string("MQTT: the topics published are not kept (") + e.what() +
                    "); a room removed later stays in Home Assistant until removed there",
                true);
    }
}

void MqttPublisher::disconnected(int) {
    connected_ = false;
    connected_now_.store(false, std::memory_order_relaxed);
}

void MqttPublisher::published(int mid) {
    in_flight_.erase(mid);
    if (clearing_.erase(mid) && clearing_.empty() && former_cleared_) keep_due_ = true;
}

void MqttPublisher::message(const std::string& topic, const std::string& payload, bool retained) {
    // A retained "online" comes with the subscription of a connect, whose announcement covers it.
    if (topic != status_topic_ || payload != "online" || retained || reannounce_) return;
    reannounce_ = true;
    reannounce_at_ = std::max(std::chrono::steady_clock::now() + ReannounceSettle, last_announce_ + ReannounceGap);
}

void MqttPublisher::run() {
    library_init();
    const std::string client_id = "aerolyn-" + node_id(config_.prefix) + "-" + std::to_string(::getpid());
    mosquitto* m = mosquitto_new(client_id.c_str(), true, this);
    if (!m) {
        report_("MQTT: cannot make a client: " + std::string(std::strerror(errno)), true);
        return;
    }
    const std::string availability = availability_topic(config_.prefix);
    mosquitto_will_set(m, availability.c_str(), 7, "offline", 1, true);
    if (!config_.user.empty())
        mosquitto_username_pw_set(m, config_.user.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
    if (config_.tls) {
        const int rc = config_.ca_file.empty()
                           ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(m, config_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            report_("MQTT: cannot use TLS with " + (config_.ca_file.empty() ? "the system's certificates" : config_.ca_file) +
                    " (" + mqtt_error_text(rc) + "); publishing is off",
                    true);
            mosquitto_destroy(m);
            return;
        }
    }
    mosquitto_connect_callback_set(m, [](mosquitto* mq, void* obj, int rc) { self(obj)->connected(mq, rc); });
    mosquitto_disconnect_callback_set(m, [](mosquitto*, void* obj, int rc) { self(obj)->disconnected(rc); });
    mosquitto_publish_callback_set(m, [](mosquitto*, void* obj, int mid) { self(obj)->published(mid); });
    mosquitto_message_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message* msg) {
        self(obj)->message(msg->topic, std::string(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen)),
                           msg->retain);
    });

    const std::string where = config_.host + ":" + std::to_string(config_.port);
    std::chrono::milliseconds retry = first_retry;
    bool first = true;
    auto lost = [&](int rc) {
        connected_ = false;
        connected_now_.store(false, std::memory_order_relaxed);
        if (!outage_reported_) {
            std::string why = mqtt_error_text(rc);
            // A certificate that is not trusted, or that names another host, ends in this one code.
            if (config_.tls && rc == MOSQ_ERR_TLS)
                why += " The broker's certificate is not trusted by " +
                       (config_.ca_file.empty() ? std::string("the system's certificates") : config_.ca_file) +
                       ", or does not name " + config_.host + ".";
            report_("MQTT: no connection to " + where + " (" + why + "); trying again", true);
        }
        outage_reported_ = true;
    };
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        if (mosquitto_socket(m) < 0) {
            const int rc = first ? mosquitto_connect_async(m, config_.host.c_str(), config_.port, keepalive_seconds)
                                 : mosquitto_reconnect_async(m);
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                lost(rc);
                if (!wait_unless_stopped(retry)) break;
                retry = std::min<std::chrono::milliseconds>(retry * 2, last_retry);
                continue;
            }
        }
        // Handles the socket for a quarter second at most, so a new reading goes out soon.
        int rc = mosquitto_loop(m, 250, 1);
        // Published here rather than in the callbacks, which run under the library's locks.
        if (rc == MOSQ_ERR_SUCCESS && connected_ &&
            (announce_ || (reannounce_ && std::chrono::steady_clock::now() >= reannounce_at_)))
            announce(m);
        if (rc == MOSQ_ERR_SUCCESS && connected_) send_waiting(m);
        if (rc == MOSQ_ERR_SUCCESS && connected_) say_quiet(m);
        if (keep_due_) keep_topics();
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_) retry = first_retry;
            continue;
        }
        lost(rc);
        if (mosquitto_socket(m) >= 0) mosquitto_disconnect(m);
        if (!wait_unless_stopped(retry)) break;
        retry = std::min<std::chrono::milliseconds>(retry * 2, last_retry);
    }

    if (connected_) {
        // A clean end sends no last will, so the availability is said here.
        publish(m, availability, "offline");
        for (int i = 0; i < 4 && mosquitto_want_write(m); ++i) mosquitto_loop(m, 250, 1);
        mosquitto_disconnect(m);
        mosquitto_loop(m, 250, 1);
    }
    mosquitto_destroy(m);
    connected_now_.store(false, std::memory_order_relaxed);
    say_dropped();
}

}  // namespace aerolyn
