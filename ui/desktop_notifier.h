// Desktop notifications: the freedesktop notification service on the session bus, or the tray's
// own message where that service cannot be reached; nothing at all on a desktop with neither.
// Never waits for the service.
#pragma once
#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace aerolyn::ui {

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
