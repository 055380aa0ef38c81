// The server button: the start on the port field's text (with a free port offered when it is in
// use) and the stop, the status text and the fields that can be edited while the server is stopped.
#include "ui/form1.h"

#include "base/convert.h"
#include "base/log_line.h"
#include "core/server_start.h"
#include "ui/message_box.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

void TForm1::btnServerClick() {
    guarded([this] {
        if (m_engine.server.active())
            stopServer();
        else
            startServer();
    });
}

void TForm1::startServer() {
    if (const std::optional<StartFailure> failure = try_start_server(m_engine.server, m_engine.state.settings)) {
        if (!failure->free_port) {
            showMessage(this, QMessageBox::NoIcon, programTitle(), qs(failure->text));
            m_ui.btnServer->setText(QStringLiteral("Start Server"));
            return;  // the status text and the fields as they were
        }
        // A port that works, one click away. It goes into the field like any edit, and the file
        // gets it with the close's save, as every other setting: a click writes no file.
        const QString port = QString::number(*failure->free_port);
        if (!askQuestion(this, programTitle(),
                         qs(failure->text) + QStringLiteral("\n\nListen on port ") + port +
                             QStringLiteral(" instead? It is saved as the \"Server Port\" setting when the window "
                                            "closes."))) {
            m_ui.btnServer->setText(QStringLiteral("Start Server"));
            return;
        }
        m_ui.edServerPort->setText(port);  // the binding puts it into the store
        startServer();
        return;
    }
    m_engine.start_publishing();
    if (!m_tray.hasReading(0)) {
        const std::string waiting = no_readings_notice(this_host_name(), m_engine.server.bound_port());
        log_line(Priority::info, waiting);
        showWaitingForReadings();
        notice(qs(waiting), true);
    }
    if (m_engine.state.settings.device_id().empty()) {
        log_line(Priority::warning, EmptyDeviceIdNotice);
        notice(qs(std::string(EmptyDeviceIdNotice)), true);
    }
    // The port field's text as typed, read again.
    if (m_engine.server.active())
        m_ui.StatusPanel0->setText(QStringLiteral("  Server Listening on Port: ") + qs(m_engine.state.settings.port_text()));
    m_ui.btnServer->setText(QStringLiteral("Stop Server"));
    setServerFieldsEnabled();
}

// The empty chart area of a first start says what the program waits for, with the port it
// listens on, or the port it will listen on.
void TForm1::showWaitingForReadings() {
    if (m_picked != 0 || m_tray.hasReading(0)) return;
    const int port = m_engine.server.active() ? m_engine.server.bound_port()
                                              : str_to_int_def(m_engine.state.settings.port_text(), 80);
    m_ui.WebBrowser1->showWaiting(qs(no_readings_notice(this_host_name(), port)));
}

void TForm1::stopServer() {
    m_engine.server.stop();  // a timeout leaves the window as it is
    m_ui.btnServer->setText(QStringLiteral("Start Server"));
    m_ui.StatusPanel0->setText(QStringLiteral("Server Stopped"));
    setServerFieldsEnabled();
}

void TForm1::setServerFieldsEnabled() {
    const bool enabled = !m_engine.server.active();
    m_ui.edServerPort->setEnabled(enabled);
    m_ui.edDeviceID->setEnabled(enabled);
}

}  // namespace aerolyn::ui
