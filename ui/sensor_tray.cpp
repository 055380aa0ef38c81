// The tray and the CO2 alert: the worst sensor chosen, its tooltip, and the alert's notifications.
#include "ui/sensor_tray.h"

#include <cmath>
#include <utility>

#include "ui/desktop_notifier.h"
#include "ui/settings_bindings.h"
#include "ui/tray_status.h"

namespace aerolyn::ui {

// Holds the sensors with their latest CO2 values and shows the worst of them in the tray. add
// reads a sensor's last stored reading but draws nothing, so refresh has to follow once the
// sensors are in. showCo2 takes each new value, redraws through refresh and passes the alert's
// rises and falls to notify.
SensorTray::SensorTray(QWidget* window, Engine& engine) : m_engine(engine) {
    m_status = new TrayStatus(window);
    m_status->setObjectName(QStringLiteral("TrayStatus"));
    // Needs the tray icon of m_status, which therefore has to be made first.
    m_desktopNotifier = new DesktopNotifier(m_status->systemTrayIcon(), window);
}

void SensorTray::add(const QString& name, const fs::path& dataFile) {
    Sensor sensor;
    sensor.name = name;
    const StoredLatest stored = latestStored(dataFile);
    // Taken over even when the file has no latest reading; the sensor then has empty lines and no
    // stamp.
    sensor.usualGap = stored.usualGap;
    if (stored.latest) {
        sensor.latest = stored.latest;
        const LocalDateTime at = civil_from_stamp(stored.latest->stamp);
        sensor.lines = QStringLiteral("CO2 %1 ppm\nat %2")
                           .arg(std::lround(stored.latest->ppm))
                           .arg(qs(regional_time_text(m_engine.state.regional(), {at.hour, at.minute, at.second, 0})));
    }
    // The position here is the index showCo2 takes, so the order of the add calls matters.
    m_sensors.push_back(std::move(sensor));
}

void SensorTray::refresh() {
    std::vector<SensorLatest> latest;
    // One entry per sensor in the same order, so that the chosen index fits m_sensors too.
    for (const Sensor& s : m_sensors) latest.push_back({s.latest, s.usualGap});
    const TrayChoice choice = worstSensor(latest, unix_stamp(m_engine.state.clock()), HealthWatch::QuietSeconds);
    if (!choice.sensor) return;
    const Sensor& sensor = m_sensors[*choice.sensor];
    QString toolTip = QStringLiteral("Aerolyn\n");
    if (m_sensors.size() > 1) toolTip += sensor.name + '\n';
    toolTip += sensor.lines;
    if (choice.state.stale) {
        const LocalDateTime at = civil_from_stamp(sensor.latest->stamp);
        toolTip += QStringLiteral("\nNo reading since %1:%2")
                       .arg(at.hour, 2, 10, QLatin1Char('0'))
                       .arg(at.minute, 2, 10, QLatin1Char('0'));
    }
    m_status->show(*choice.state.ppm, choice.state.stale, toolTip);
}

// The index is not checked: it must belong to a sensor already added.
void SensorTray::showCo2(std::size_t index, float ppm, const QString& lines) {
    Sensor& sensor = m_sensors[index];
    const std::int64_t now = unix_stamp(m_engine.state.clock());
    if (sensor.latest && now > sensor.latest->stamp) sensor.usualGap = now - sensor.latest->stamp;
    // Stamped with the program's clock at arrival, the same clock refresh measures staleness
    // against.
    sensor.latest = LatestCo2{ppm, now};
    sensor.lines = lines;
    // Comes before the alert setting is checked, so the tray follows the value with the alert
    // switched off as well.
    refresh();
    const SettingsStore& s = m_engine.state.settings;
    const Co2Alert::Change change = sensor.alert.update(ppm, s.alert_ppm());
    if (!s.alert()) return;
    // With rooms, the alert says which room to air.
    const QString where = m_sensors.size() > 1 ? sensor.name + QStringLiteral(": ") : QString();
    // Rounded to whole ppm for the text only: 999.6 reads as 1000, while the alert compares the
    // unrounded value.
    const QString value = QString::number(std::lround(ppm));
    if (change == Co2Alert::Change::rose)
        notify(where + (where.isEmpty() ? QStringLiteral("Time to air the room") : QStringLiteral("time to air the room")),
               QStringLiteral("CO2 has reached %1 ppm (the alert is at %2 ppm).").arg(value).arg(s.alert_ppm()));
    else if (change == Co2Alert::Change::fell)
        notify(where + (where.isEmpty() ? QStringLiteral("The air is better again") : QStringLiteral("the air is better again")),
               QStringLiteral("CO2 is back down to %1 ppm.").arg(value));
}

void SensorTray::notify(const QString& summary, const QString& body) {
    if (m_notifier)
        m_notifier(summary, body);
    else
        m_desktopNotifier->notify(summary, body);
}

}  // namespace aerolyn::ui
