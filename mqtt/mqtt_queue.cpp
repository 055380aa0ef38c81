// The publisher's queue: the store's threads add each reading's state, the oldest dropped past the
// bound and said once; the publisher's thread hands them to the broker a few in flight at a time.
#include <mosquitto.h>

#include <algorithm>
#include <utility>

#include "mqtt/mqtt_publisher.h"

namespace aerolyn {

void MqttPublisher::reading_decided(const DecidedReading& reading) {
    if (reading.outcome != ReadingOutcome::stored || !reading.left_value || !reading.right_value) return;
    std::string payload = state_payload(*reading.left_value, *reading.right_value, reading.signal_value, reading.at.utc_ms);
    std::lock_guard lock(mutex_);
    if (!first_topic_) return;  // not publishing
    std::string topic = *first_topic_;
    if (!reading.room.empty()) {
        auto room = room_topics_.find(reading.room);
        if (room == room_topics_.end()) return;
        topic = room->second;
    }
    latest_[topic] = Latest{payload, reading.at.utc_ms};
    dropped_newest_.erase(topic);
    waiting_.push_back({topic, std::move(payload), reading.at.utc_ms});
    if (waiting_.size() <= QueueMax) return;
    const std::string oldest = std::move(waiting_.front().topic);
    waiting_.pop_front();
    ++dropped_;
    ++dropped_unsaid_;
    // A topic left with nothing waiting gets its newest state once the queue has drained.
    if (std::none_of(waiting_.begin(), waiting_.end(), [&](const Waiting& x) { return x.topic == oldest; }))
        dropped_newest_.insert(oldest);
}

std::uint64_t MqttPublisher::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void MqttPublisher::send_waiting(mosquitto* m) {
    while (in_flight_.size() < InFlightMax) {
        Waiting w;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                // Drained: the topics whose newest state was dropped get it now.
                for (const std::string& topic : dropped_newest_)
                    waiting_.push_back({topic, latest_.at(topic).payload, latest_.at(topic).stored_at_utc_ms});
                dropped_newest_.clear();
                if (waiting_.empty()) break;
            }
            w = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Available again with its next reading; one that waited past the quiet time is not.
        bool& online = sensor_online_[w.topic];
        if (!online && fresh(w.stored_at_utc_ms) && publish(m, availability_of_.at(w.topic), "online") == MOSQ_ERR_SUCCESS)
            online = true;
        int mid = 0;
        if (publish(m, w.topic, w.payload, &mid) != MOSQ_ERR_SUCCESS) {
            std::lock_guard lock(mutex_);
            waiting_.push_front(std::move(w));
            break;
        }
        in_flight_.insert(mid);
    }
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        drained = waiting_.empty() && dropped_unsaid_ > 0;
    }
    if (drained && in_flight_.empty()) say_dropped();
}

void MqttPublisher::say_dropped() {
    std::uint64_t n = 0;
    {
        std::lock_guard lock(mutex_);
        n = std::exchange(dropped_unsaid_, 0);
    }
    if (n == 0) return;
    report_("MQTT: " + std::to_string(n) + (n == 1 ? " reading was" : " readings were") +
                " not published: the broker did not take them, and only the newest " + std::to_string(QueueMax) +
                " wait for it",
            true);
}

}  // namespace aerolyn
