// Hands the core's events to the window on the UI thread. The engine owns the one dispatcher for
// its whole life, so a handler thread that reports after the window has gone (a stop that timed
// out) still reaches a live object; the window it forwards to comes and goes on the UI thread.
#pragma once
#include <optional>

#include <QObject>
#include <QString>

#include "state/shared_state.h"

namespace aerolyn {
class Engine;
}

namespace aerolyn::ui {

// A reading of the configured device or a room as the window shows it: the room's name (empty for
// the first sensor), the labels' captions, and the CO2
// value with the time it arrived, all from the one decided reading and taken on the request's
// thread, so that they belong together whatever other requests do meanwhile.
struct ArrivedReading {
    QString room;
    QString leftCaption;
    QString rightCaption;
    std::optional<float> co2;
    QString time;
};

// What the window does with the core's events; called on the UI thread only.
class UiEvents {
public:
    // Every request of a sensor's device, refused ones too, as it arrives.
    virtual void readingArrived(const ArrivedReading& reading) = 0;
    // A reading whose line is in its sensor's data file; its time is the line's.
    virtual void readingStored(const ArrivedReading& reading) = 0;
    virtual void chartWritten(const QString& chartFile) = 0;
    virtual void notice(const QString& text, bool trouble) = 0;

protected:
    ~UiEvents() = default;
};

class UiDispatcher : public QObject, public CoreEvents, public ReadingSink {
    Q_OBJECT
public:
    // The engine's dispatcher, made on the first call (on the UI thread, before the server starts),
    // and a sink of its readings' outcomes.
    static UiDispatcher& of(Engine& engine);

    // Where the events go from now on; nullptr drops them. UI thread only.
    void setReceiver(UiEvents* receiver) { m_receiver = receiver; }

    // CoreEvents, from any thread: each is a queued call, never waited for.
    void reading_arrived(const DecidedReading& reading) override;
    void chart_written(const fs::path& chart_file) override;
    void notice(const std::string& text, bool trouble) override;
    // ReadingSink: the stored ones go on as readingStored.
    void reading_decided(const DecidedReading& reading) override;

private:
    ArrivedReading arrived(const DecidedReading& decided) const;

    explicit UiDispatcher(SharedState& state) : m_state(state) {}

    SharedState& m_state;
    UiEvents* m_receiver = nullptr;  // read and written on the UI thread only
};

}  // namespace aerolyn::ui
