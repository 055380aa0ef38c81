// The tray and the CO2 alert over every sensor: each one's latest reading (from its data file at
// start, then from what is stored), the tray on the worst of them on its band's colour (grey once
// overdue), and a desktop notification when a sensor crosses the alert level.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "base/fs.h"
#include "core/engine.h"
#include "ui/co2_alert.h"
#include "ui/tray_state.h"

class QWidget;

namespace aerolyn::ui {

class DesktopNotifier;
class TrayStatus;

class SensorTray {
public:
    // The tray icon's status and the notifications are children of window.
    SensorTray(QWidget* window, Engine& engine);
    SensorTray(const SensorTray&) = delete;
    SensorTray& operator=(const SensorTray&) = delete;

    // The tray icon's status, kept also where the desktop has no tray.
    TrayStatus* status() const { return m_status; }
    // Replaces the desktop notifications for tests; empty restores the real ones.
    using Notifier = std::function<void(const QString& summary, const QString& body)>;
    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    // A sensor more, in the engine's order, starting from its data file's latest reading; its name
    // is told in the tooltip and the alert once there is more than one.
    void add(const QString& name, const fs::path& dataFile);
    void setName(std::size_t sensor, const QString& name) { m_sensors[sensor].name = name; }
    std::size_t size() const { return m_sensors.size(); }
    const QString& name(std::size_t sensor) const { return m_sensors[sensor].name; }
    bool hasReading(std::size_t sensor) const { return m_sensors[sensor].latest.has_value(); }

    // A sensor's stored CO2 value, with its reading's tooltip lines: the tray, and a notification
    // when it crosses the alert level.
    void showCo2(std::size_t sensor, float ppm, const QString& lines);
    // The tray from the latest readings and the time.
    void refresh();

private:
    struct Sensor {
        QString name;
        std::optional<LatestCo2> latest;
        std::int64_t usualGap = 60;
        QString lines;  // its latest reading's tooltip lines
        Co2Alert alert;
    };
    void notify(const QString& summary, const QString& body);

    Engine& m_engine;
    TrayStatus* m_status = nullptr;
    DesktopNotifier* m_desktopNotifier = nullptr;
    Notifier m_notifier;
    std::vector<Sensor> m_sensors;  // the first sensor, then each room in the engine's order
};

}  // namespace aerolyn::ui
