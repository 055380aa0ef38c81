// The server button's start, stop and fields.
#include "ui/server_button.h"

#include <utility>

#include "base/log_line.h"
#include "core/server_start.h"
#include "ui/message_box.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

ServerButton::ServerButton(Window window, Form1Layout& ui, Engine& engine, const SensorTray& tray)
    : m_window(std::move(window)), m_ui(ui), m_engine(engine), m_tray(tray) {}

void ServerButton::click() {
    if (m_engine.server.active())
        stop();
    else
        start();
}

void ServerButton::start() {
    if (const std::optional<StartFailure> failure = try_start_server(m_engine.server, m_engine.state.settings)) {
        if (!failure->free_port) {
            showMessage(m_window.widget, QMessageBox::NoIcon, m_window.title(), qs(failure->text));
            m_ui.btnServer->setText(QStringLiteral("Start Server"));
            return;  // the status text and the fields as they were
        }
        // A port that works, one click away. It goes into the field like any edit, and the file
        // gets it with the close's save, as every other setting: a click writes no file.
        const QString port = QString::number(*failure->free_port);
        if (!askQuestion(m_window.widget, m_window.title(),
                         qs(failure->text) + QStringLiteral("\n\nListen on port ") + port +
                             QStringLiteral(" instead? It is saved as the \"Server Port\" setting when the window "
                                            "closes."))) {
            m_ui.btnServer->setText(QStringLiteral("Start Server"));
            return;
        }
        m_ui.edServerPort->setText(port);  // the binding puts it into the store
        start();
        return;
    }
    m_engine.start_publishing();
    if (!m_tray.hasReading(0)) {
        const std::string waiting = no_readings_notice(this_host_name(), m_engine.server.bound_port());
        log_line(Priority::info, waiting);
        m_window.showWaiting();
        m_window.notice(qs(waiting), true);
    }
    if (m_engine.state.settings.device_id().empty()) {
        log_line(Priority::warning, EmptyDeviceIdNotice);
        m_window.notice(qs(std::string(EmptyDeviceIdNotice)), true);
    }
    // The port field's text as typed, read again.
    if (m_engine.server.active())
        m_ui.StatusPanel0->setText(QStringLiteral("  Server Listening on Port: ") + qs(m_engine.state.settings.port_text()));
    m_ui.btnServer->setText(QStringLiteral("Stop Server"));
    setFieldsEnabled();
}

void ServerButton::stop() {
    m_engine.server.stop();  // a timeout leaves the window as it is
    m_ui.btnServer->setText(QStringLiteral("Start Server"));
    m_ui.StatusPanel0->setText(QStringLiteral("Server Stopped"));
    setFieldsEnabled();
}

void ServerButton::setFieldsEnabled() {
    const bool enabled = !m_engine.server.active();
    m_ui.edServerPort->setEnabled(enabled);
    m_ui.edDeviceID->setEnabled(enabled);
}

}  // namespace aerolyn::ui
