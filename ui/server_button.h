// The server button: the start on the port field's text (with a free port offered when it is in
// use) and the stop, the status text and the fields that can be edited while the server is stopped.
#pragma once
#include <functional>

#include <QString>

#include "core/engine.h"
#include "ui/form1_layout.h"
#include "ui/sensor_tray.h"

class QWidget;

namespace aerolyn::ui {

class ServerButton {
public:
    // What the button asks of the window it sits in.
    struct Window {
        QWidget* widget = nullptr;                          // the boxes' parent
        std::function<QString()> title;                     // the boxes' caption
        std::function<void(const QString&, bool)> notice;   // the notice panel
        std::function<void()> showWaiting;                  // the empty chart area's text
    };
    ServerButton(Window window, Form1Layout& ui, Engine& engine, const SensorTray& tray);
    ServerButton(const ServerButton&) = delete;
    ServerButton& operator=(const ServerButton&) = delete;

    // The click: the stop while the server listens, else the start. The stop's "Terminate Thread
    // Timeout" and the start's conversion failure are thrown, a failed activation is shown in a box
    // with no icon.
    void click();

private:
    void start();
    void stop();
    // edServerPort and edDeviceID can be edited exactly while the server does not listen.
    void setFieldsEnabled();

    Window m_window;
    Form1Layout& m_ui;
    Engine& m_engine;
    const SensorTray& m_tray;
};

}  // namespace aerolyn::ui
