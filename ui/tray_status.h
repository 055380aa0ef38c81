// The tray icon: the latest CO2 value drawn on its band's colour, a tooltip with the latest values
// and their time, and a click that asks for the window. Where the desktop offers no tray there is
// no icon on screen, but the status is kept all the same.
#pragma once
#include <optional>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

#include "ui/co2_alert.h"

class QSystemTrayIcon;

namespace aerolyn::ui {

// The band's colour, as the chart page draws it (there translucent, here solid).
QColor bandColour(Co2Band band);

// The icon's picture: the value, rounded, in white on a rounded square of the colour; a dash for
// no value yet.
QImage trayPicture(std::optional<float> ppm, const QColor& colour, int size = 64);

class TrayStatus : public QObject {
    Q_OBJECT
public:
    explicit TrayStatus(QObject* parent = nullptr);

    // A CO2 value and the tooltip that goes with it; stale: on grey, for a reading overdue.
    void show(float ppm, bool stale, const QString& toolTip);
    bool stale() const { return m_stale; }

    std::optional<float> value() const { return m_value; }
    QColor colour() const;
    QImage picture() const { return m_picture; }
    QString toolTip() const { return m_toolTip; }
    // The icon on the desktop's tray; null where there is none.
    QSystemTrayIcon* systemTrayIcon() const { return m_icon; }

signals:
    // The user clicked the icon.
    void showWindowRequested();

private:
    void apply();

    QSystemTrayIcon* m_icon = nullptr;
    std::optional<float> m_value;
    bool m_stale = false;
    QImage m_picture;
    QString m_toolTip;
};

}  // namespace aerolyn::ui
