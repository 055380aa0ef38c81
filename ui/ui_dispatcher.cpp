// The core's events as queued calls on the dispatcher, which lives on the UI thread: Qt runs them
// there in order, and drops those still waiting when the dispatcher goes.
#include "ui/ui_dispatcher.h"

#include <memory>

#include "base/log_line.h"
#include "core/engine.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

UiDispatcher& UiDispatcher::of(Engine& engine) {
    if (auto* existing = dynamic_cast<UiDispatcher*>(engine.events())) return *existing;
    auto made = std::unique_ptr<UiDispatcher>(new UiDispatcher(engine.state));
    UiDispatcher& dispatcher = *made;
    engine.set_events(std::move(made));
    // The sinks hear the store's outcome; the arrival comes before it.
    engine.handler.protocol().add_sink(dispatcher);
    return dispatcher;
}

ArrivedReading UiDispatcher::arrived(const DecidedReading& decided) const {
    // The titles as they stand at the moment of the request.
    const SettingsStore& settings = m_state.settings;
    ArrivedReading reading{qs(decided.room), qs(settings.left_title() + ": " + decided.texts.left),
                           qs(settings.right_title() + " : " + decided.texts.right), decided.left_value, {}};
    const Regional regional = m_state.regional();
    const LocalDateTime& at = decided.at.local;
    reading.time = qs(regional_time_text(regional, {at.hour, at.minute, at.second, 0}));
    return reading;
}

void UiDispatcher::reading_arrived(const DecidedReading& decided) {
    QMetaObject::invokeMethod(
        this,
        [this, reading = arrived(decided)] {
            if (m_receiver) m_receiver->readingArrived(reading);
        },
        Qt::QueuedConnection);
}

void UiDispatcher::reading_decided(const DecidedReading& decided) {
    if (decided.outcome != ReadingOutcome::stored || !decided.left_value) return;
    QMetaObject::invokeMethod(
        this,
        [this, reading = arrived(decided)] {
            if (m_receiver) m_receiver->readingStored(reading);
        },
        Qt::QueuedConnection);
}

void UiDispatcher::chart_written(const fs::path& chart_file) {
    QMetaObject::invokeMethod(
        this,
        [this, path = qs(chart_file.string())] {
            if (m_receiver) m_receiver->chartWritten(path);
        },
        Qt::QueuedConnection);
}

void UiDispatcher::notice(const std::string& text, bool trouble) {
    // The status bar shows the latest; the log keeps them all.
    log_line(trouble ? Priority::warning : Priority::info, text);
    QMetaObject::invokeMethod(
        this,
        [this, text = qs(text), trouble] {
            if (m_receiver) m_receiver->notice(text, trouble);
        },
        Qt::QueuedConnection);
}

}  // namespace aerolyn::ui
