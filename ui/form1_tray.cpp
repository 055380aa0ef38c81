// The tray and the CO2 alert: each sensor's latest reading, the tray on the worst of them (grey once
// overdue), a desktop notification when a sensor crosses the alert level, and the window shown again
// from the tray.
#include "ui/form1.h"

#include <cmath>

#include "ui/desktop_notifier.h"
#include "ui/tray_status.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

// Keeps each sensor's latest CO2 value, usual gap between readings and tooltip lines in m_sensors,
// and draws the tray from the one sensor worstSensor picks. startFromFile seeds a sensor from its
// data file; after that a stored reading runs through readingStored, showCo2 and refreshTray, and
// may end in notify. sensorOf's index counts the engine's sensors, so m_sensors has to keep their
// order.
void TForm1::startFromFile(TraySensor& sensor, const fs::path& dataFile) {
    const StoredLatest stored = latestStored(dataFile);
    sensor.usualGap = stored.usualGap;
    if (!stored.latest) return;
    sensor.latest = stored.latest;
    const LocalDateTime at = civil_from_stamp(stored.latest->stamp);
    sensor.lines = QStringLiteral("CO2 %1 ppm\nat %2")
                       .arg(std::lround(stored.latest->ppm))
                       .arg(qs(regional_time_text(m_engine.state.regional(), {at.hour, at.minute, at.second, 0})));
}

void TForm1::setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

// Only what is stored counts for the tray and the alert: a refused request names no room.
void TForm1::readingStored(const ArrivedReading& reading) {
    const std::optional<std::size_t> sensor = sensorOf(reading.room);
    // A reading without a CO2 value, or of a room no sensor has, changes neither the tray nor the
    // alert.
    if (!sensor || !reading.co2) return;
    showCo2(*sensor, *reading.co2, reading.leftCaption + '\n' + reading.rightCaption + QStringLiteral("\nat ") + reading.time);
}

void TForm1::refreshTray() {
    std::vector<SensorLatest> latest;
    for (const TraySensor& s : m_sensors) latest.push_back({s.latest, s.usualGap});
    const TrayChoice choice = worstSensor(latest, unix_stamp(m_engine.state.clock()), HealthWatch::QuietSeconds);
    // With no sensor chosen the tray keeps what it showed before.
    if (!choice.sensor) return;
    const TraySensor& sensor = m_sensors[*choice.sensor];
    QString toolTip = QStringLiteral("Aerolyn\n");
    if (m_sensors.size() > 1) toolTip += sensor.name + '\n';
    toolTip += sensor.lines;
    // The stamp is read without a check, so a stale choice must be a sensor that has a latest
    // reading. The padding turns 9:05 into 09:05.
    if (choice.state.stale) {
        const LocalDateTime at = civil_from_stamp(sensor.latest->stamp);
        toolTip += QStringLiteral("\nNo reading since %1:%2")
                       .arg(at.hour, 2, 10, QLatin1Char('0'))
                       .arg(at.minute, 2, 10, QLatin1Char('0'));
    }
    m_tray->show(*choice.state.ppm, choice.state.stale, toolTip);
}

void TForm1::showCo2(std::size_t index, float ppm, const QString& lines) {
    TraySensor& sensor = m_sensors[index];
    const std::int64_t now = unix_stamp(m_engine.state.clock());
    // Measured before latest is overwritten: a reading at 1000 after one at 700 gives a gap of 300
    // seconds. A clock that stands still or was set back leaves the old gap.
    if (sensor.latest && now > sensor.latest->stamp) sensor.usualGap = now - sensor.latest->stamp;
    sensor.latest = LatestCo2{ppm, now};
    sensor.lines = lines;
    refreshTray();
    const SettingsStore& s = m_engine.state.settings;
    // The alert takes in the value before the setting is looked at, so its state keeps following
    // the readings while notifications are off.
    const Co2Alert::Change change = sensor.alert.update(ppm, s.alert_ppm());
    if (!s.alert()) return;
    // With rooms, the alert says which room to air.
    const QString where = m_sensors.size() > 1 ? sensor.name + QStringLiteral(": ") : QString();
    const QString value = QString::number(std::lround(ppm));
    if (change == Co2Alert::Change::rose)
        notify(where + (where.isEmpty() ? QStringLiteral("Time to air the room") : QStringLiteral("time to air the room")),
               QStringLiteral("CO2 has reached %1 ppm (the alert is at %2 ppm).").arg(value).arg(s.alert_ppm()));
    else if (change == Co2Alert::Change::fell)
        notify(where + (where.isEmpty() ? QStringLiteral("The air is better again") : QStringLiteral("the air is better again")),
               QStringLiteral("CO2 is back down to %1 ppm.").arg(value));
}

// A notifier given to setNotifier replaces the desktop one; an empty one brings the desktop one
// back.
void TForm1::notify(const QString& summary, const QString& body) {
    if (m_notifier)
        m_notifier(summary, body);
    else
        m_desktopNotifier->notify(summary, body);
}

void TForm1::showFromTray() {
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace aerolyn::ui
