// TForm1: the window wired together (the settings controls bound to the store, the signals
// connected to the rooms editor, the tray, the picker and the server button), start-up, the chart
// view's reload and copy, the timer and the close request.
#include "ui/form1.h"

#include <exception>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>
#include <QTimer>

#include "base/convert.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/log_line.h"
#include "settings/settings_file.h"
#include "core/server_start.h"
#include "ui/clipboard.h"
#include "ui/message_box.h"
#include "ui/settings_bindings.h"
#include "ui/tray_status.h"
#include "ui/window_placement.h"

namespace aerolyn::ui {

TForm1::TForm1(Engine& engine, QWidget* parent, const std::function<void(TForm1&)>& beforeStart)
    : QWidget(parent),
      m_engine(engine),
      m_tray(this, engine),
      m_roomsEditor(m_ui, engine, [this](const QString& text, bool trouble) { notice(text, trouble); }),
      m_serverButton({this, [this] { return programTitle(); },
                      [this](const QString& text, bool trouble) { notice(text, trouble); },
                      [this] { showWaitingForReadings(); }},
                     m_ui, engine, m_tray),
      m_dispatcher(UiDispatcher::of(engine)) {
    m_ui.setupUi(this);
    placeOnScreen(this, QPoint(DesignLeft, DesignTop));

    tmrDailyTimer = new QTimer(this);
    tmrDailyTimer->setObjectName(QStringLiteral("tmrDailyTimer"));
    tmrDailyTimer->setInterval(60000);

    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, this, [this] {
        m_ui.NoticePanel->clear();
        m_ui.NoticePanel->setToolTip({});
    });

    m_dispatcher.setReceiver(this);

    bindSettings(this, m_engine.state.settings, [this](const QString& text) {
        notice(QStringLiteral("The settings file will be saved as UTF-8: \"") + text +
                   QStringLiteral("\" has letters its single-byte text cannot hold"),
               true);
    });
    connect(m_ui.btnServer, &QPushButton::clicked, this, &TForm1::btnServerClick);
    connect(m_ui.btnCopy, &QPushButton::clicked, this, &TForm1::btnCopyClick);
    connect(m_ui.PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);
    connect(m_ui.btnAddRoom, &QPushButton::clicked, this, &TForm1::btnAddRoomClick);
    connect(m_ui.btnRemoveRoom, &QPushButton::clicked, this, &TForm1::btnRemoveRoomClick);
    connect(m_ui.WebBrowser1, &ChartView::copyRequested, this, &TForm1::Copy1Click);
    connect(m_ui.WebBrowser1, &ChartView::downloadSaved, this,
            [this](const QString& path) { notice(QStringLiteral("Saved ") + path, false); });
    connect(m_ui.WebBrowser1, &ChartView::downloadFailed, this, [this](const QString& path, const QString& reason) {
        notice(QStringLiteral("Could not save ") + path + QStringLiteral(": ") + reason, true);
    });
    connect(tmrDailyTimer, &QTimer::timeout, this, &TForm1::tmrDailyTimerTimer);
    connect(m_tray.status(), &TrayStatus::showWindowRequested, this, &TForm1::showFromTray);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TForm1::commitData);
    tmrDailyTimer->start();

    // The tray starts from the data file, not from nothing: its value, and whether it is old.
    m_tray.add({}, m_engine.state.paths.DataFile);
    m_captions.emplace_back();
    m_tray.refresh();

    if (beforeStart) beforeStart(*this);
    FormCreate();
}

TForm1::~TForm1() {
    // An exception leaving a destructor would end the program, so a failed stop is caught and the
    // receiver below is still cleared.
    try {
        m_engine.server.stop();
    } catch (const std::exception&) {
        // Handlers still running after the wait; the engine tries again when it goes.
    }
    // The dispatcher is held by reference and is not this window's to destroy, so it must not keep
    // a pointer to the window.
    m_dispatcher.setReceiver(nullptr);
}

QString TForm1::programTitle() const { return qs(program_title(m_engine.state.paths.program_file.filename().string())); }

void TForm1::setClipboardWriter(std::function<void(const QImage&)> writer) { m_clipboardWriter = std::move(writer); }

bool TForm1::guarded(const std::function<void()>& op) {
    try {
        op();
        return true;
    } catch (const std::exception& e) {
        QString text = qs(failure_text(e.what()));
        if (const auto* setting = dynamic_cast<const SettingError*>(&e)) {
            // The message stays as it is; where the value lives follows it, in the box and the log.
            const std::string place = setting_place(setting->key(), m_engine.state.paths.SettingsFile);
            log_line(Priority::error, failure_text(e.what()));
            log_line(Priority::error, place);
            text += QStringLiteral("\n") + qs(place);
        }
        showMessage(this, QMessageBox::Critical, programTitle(), text);
        return false;
    }
}

// Start-up, in order; the first failing step is shown and the rest skipped.
void TForm1::FormCreate() {
    guarded([this] {
        // DataLock and MimeTable belong to the engine's shared state and exist already.
        m_engine.prepare_folders();
        try {
            m_engine.load_settings();
        } catch (...) {
            fillFromSettings();  // the keys before the failing one are loaded
            setUpRooms();
            m_roomsEditor.fill();
            throw;
        }
        fillFromSettings();
        setUpRooms();
        m_roomsEditor.fill();
        showWaitingForReadings();
        {
            // Selected by the program: not a user's page change.
            const QSignalBlocker blocker(m_ui.PageControl1);
            m_ui.PageControl1->setCurrentIndex(ChartTabIndex);
        }
        m_engine.chart.lock_and_build();
        if (m_engine.state.settings.start_minimized()) setWindowState(windowState() | Qt::WindowMinimized);
        if (m_engine.state.settings.auto_start()) btnServerClick();
    });
}

// Shows the store's values; the store keeps its own bytes until the user edits a field.
void TForm1::fillFromSettings() { showSettings(this, m_engine.state.settings.snapshot()); }

void TForm1::btnServerClick() {
    guarded([this] { m_serverButton.click(); });
}

// The empty chart area of a first start says what the program waits for, with the port it
// listens on, or the port it will listen on.
void TForm1::showWaitingForReadings() {
    if (m_picked != 0 || m_tray.hasReading(0)) return;
    const int port = m_engine.server.active() ? m_engine.server.bound_port()
                                              : str_to_int_def(m_engine.state.settings.port_text(), 80);
    m_ui.WebBrowser1->showWaiting(qs(no_readings_notice(this_host_name(), port)));
}

void TForm1::PageControl1Change() {
    guarded([this] {
        m_ui.btnCopy->setEnabled(m_ui.PageControl1->currentIndex() == ChartTabIndex);
        // Every tab change rebuilds the first sensor's chart, then the picked room's if there is
        // one. An exception in the first build skips the second and shows the error box.
        m_engine.chart.lock_and_build();
        buildPickedRoomChart();
    });
}

// The rebuild of a tab change, then the same picture as the context menu's "Copy". Only the
// chart tab has a chart to copy; elsewhere the click just disables the button.
void TForm1::btnCopyClick() {
    guarded([this] {
        const bool onChart = m_ui.PageControl1->currentIndex() == ChartTabIndex;
        m_ui.btnCopy->setEnabled(onChart);
        m_engine.chart.lock_and_build();
        buildPickedRoomChart();
        // Runs after both builds; a throw from the first one ends the click with the error box and
        // nothing is copied.
        if (onChart) CopyHighChart();
    });
}

void TForm1::btnAddRoomClick() { m_roomsEditor.add(); }

void TForm1::btnRemoveRoomClick() { m_roomsEditor.removePicked(); }

void TForm1::Copy1Click() {
    // No rebuild here: the menu copies the chart as the view shows it.
    guarded([this] { CopyHighChart(); });
}

void TForm1::CopyHighChart() {
    // No readings, no chart: a blank picture on the clipboard would say nothing.
    const auto size = aerolyn::file_size(pickedDataFile());
    if (!size || *size == 0) {
        notice(QStringLiteral("Nothing to copy: there are no readings yet"), false);
        return;
    }
    const QImage picture = m_ui.WebBrowser1->picture();
    if (m_clipboardWriter)
        m_clipboardWriter(picture);
    else
        putImageOnClipboard(picture);
    notice(QStringLiteral("Chart copied"), false);
}

void TForm1::tmrDailyTimerTimer() {
    m_tray.refresh();
    guarded([this] { m_engine.minute_tick(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TForm1::FormCloseQuery() {
    return guarded([this] {
        m_engine.save_settings();
        m_roomsEditor.save();
    });
}

// The session manager's end of session is a close request too: the settings are saved first.
void TForm1::commitData(QSessionManager& manager) {
    if (!FormCloseQuery()) manager.cancel();
}

// A room's page finds its scripts where the server serves them from: the program folder's js/.
void TForm1::loadChart(const QString& path) {
    m_ui.WebBrowser1->showChart(path, m_picked == 0 ? QString() : qs(m_engine.state.paths.ChartFile.string()));
}

// Only what is stored counts for the tray and the alert: a refused request names no room.
void TForm1::readingStored(const ArrivedReading& reading) {
    const std::optional<std::size_t> sensor = sensorOf(reading.room);
    if (!sensor || !reading.co2) return;
    m_tray.showCo2(*sensor, *reading.co2, reading.leftCaption + '\n' + reading.rightCaption + QStringLiteral("\nat ") + reading.time);
}

void TForm1::showFromTray() {
    // Clears just the minimized flag, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Every sensor's page is told when written; the view shows the picked one's.
void TForm1::chartWritten(const QString& chartFile) {
    // Pages of sensors not picked are passed over here; RoomPickerChange loads them when they are
    // chosen.
    if (chartFile == qs(pickedChartFile().string())) loadChart(chartFile);
}

void TForm1::notice(const QString& text, bool trouble) {
    // Trouble stays until the next notice; good news goes after a while.
    m_ui.NoticePanel->setText(text);
    m_ui.NoticePanel->setToolTip(text);
    // Stopping matters when good news came shortly before: its timer would still run out and clear
    // the trouble text. Good news restarts the timer, so each one gets its full ten seconds.
    if (trouble)
        m_noticeTimer->stop();
    else
        m_noticeTimer->start(10000);
}

}  // namespace aerolyn::ui
