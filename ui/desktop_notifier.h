// Desktop notifications: the freedesktop notification service on the session bus, or the tray's
// own message where that service cannot be reached; nothing at all on a desktop with neither.
// Never waits for the service.
#pragma once
#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace aerolyn::ui {

// How long the tray's own message shows.
inline constexpr int TrayBalloonMs = 10000;

// The tray's own message. Its tooltip, which the pointer on the icon brings up over the message,
// is away while the message shows, and back after it unless the tray was given a new one meanwhile.
void showTrayBalloon(QSystemTrayIcon& tray, const QString& summary, const QString& body);

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // tray: the fallback, may be null.
    explicit DesktopNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);

    // Each notification replaces the one before it, so the desktop shows only the latest state.
    void notify(const QString& summary, const QString& body);
    // The id the service gave the latest notification (0 before the first answer).
    uint lastId() const { return m_lastId; }

private:
    void fallBack(const QString& summary, const QString& body);

    QSystemTrayIcon* m_tray;
    uint m_lastId = 0;
};

}  // namespace aerolyn::ui
