// DesktopNotifier: org.freedesktop.Notifications.Notify, called without waiting for the answer.
#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

namespace aerolyn::ui {

// Sends each message as an asynchronous call on the session bus and turns to the tray balloon when
// the bus is not connected or the call comes back as an error. The answer arrives later through
// the event loop and leaves its id in m_lastId, which the next call passes on as the notification
// to replace. An id of 0 replaces nothing.
DesktopNotifier::DesktopNotifier(QSystemTrayIcon* tray, QObject* parent) : QObject(parent), m_tray(tray) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack(summary, body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!QGuiApplication::desktopFileName().isEmpty()) hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    call << QStringLiteral("Aerolyn") << m_lastId << QGuiApplication::desktopFileName() << summary << body
         << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The texts are captured by value because the answer comes after notify has returned, and an
    // error still needs them for the balloon.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            fallBack(summary, body);
        else
            m_lastId = reply.value();
        watcher->deleteLater();
    });
}

void showTrayBalloon(QSystemTrayIcon& tray, const QString& summary, const QString& body) {
    const QString toolTip = tray.toolTip();
    tray.setToolTip(QString());
    tray.showMessage(summary, body, QSystemTrayIcon::Warning, TrayBalloonMs);
    // With the tray as context the timer's call is dropped if the tray is destroyed first, so the
    // captured reference stays valid.
    QTimer::singleShot(TrayBalloonMs, &tray, [&tray, toolTip] {
        if (tray.toolTip().isEmpty()) tray.setToolTip(toolTip);
    });
}

void DesktopNotifier::fallBack(const QString& summary, const QString& body) {
    if (m_tray != nullptr && m_tray->isVisible()) showTrayBalloon(*m_tray, summary, body);
}

}  // namespace aerolyn::ui
