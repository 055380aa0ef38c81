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

// The text the icon draws at a size: the value in ppm from 32 px on ("812", "1450", "12k"); below,
// where four digits are a blur, its hundreds ("8", "15", "99+"), the full value being in the
// tooltip. A dash for no value yet.
QString trayText(std::optional<float> ppm, int size);

// The icon's picture: its text in white on a rounded square of the colour.
QImage trayPicture(std::optional<float> ppm, const QColor& colour, int size = 64);

// The sizes the icon is drawn at, each with its own text: the trays' usual 16 and 22 px, and
// larger for a tray that scales.
inline constexpr int TrayIconSizes[] = {16, 22, 32, 64};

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
    QIcon icon() const { return m_iconImage; }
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
    QImage m_picture;  // at 64 px
    QIcon m_iconImage;  // at every size of TrayIconSizes
    QString m_toolTip;
};

}  // namespace aerolyn::ui
