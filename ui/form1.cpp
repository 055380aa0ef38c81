// TForm1: start-up, the settings controls bound to the store, the server button, the labels and
// the tray, the chart view's reload and copy, the timer and the close request.
#include "ui/form1.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>
#include <QTimer>
#include <QUrl>

#include "base/convert.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/log_line.h"
#include "settings/settings_file.h"
#include "core/server_start.h"
#include "ui/clipboard.h"
#include "ui/desktop_notifier.h"
#include "ui/message_box.h"
#include "ui/settings_bindings.h"
#include "ui/tray_status.h"
#include "ui/window_placement.h"

namespace aerolyn::ui {

TForm1::TForm1(Engine& engine, QWidget* parent, const std::function<void(TForm1&)>& beforeStart)
    : QWidget(parent), m_engine(engine), m_dispatcher(UiDispatcher::of(engine)) {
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

    m_tray = new TrayStatus(this);
    m_tray->setObjectName(QStringLiteral("TrayStatus"));
    m_desktopNotifier = new DesktopNotifier(m_tray->systemTrayIcon(), this);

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
    connect(m_tray, &TrayStatus::showWindowRequested, this, &TForm1::showFromTray);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TForm1::commitData);
    tmrDailyTimer->start();

    // The tray starts from the data file, not from nothing: its value, and whether it is old.
    m_sensors.emplace_back();
    startFromFile(m_sensors.front(), m_engine.state.paths.DataFile);
    refreshTray();

    if (beforeStart) beforeStart(*this);
    FormCreate();
}

TForm1::~TForm1() {
    try {
        m_engine.server.stop();
    } catch (const std::exception&) {
        // Handlers still running after the wait; the engine tries again when it goes.
    }
    m_dispatcher.setReceiver(nullptr);
}

QString TForm1::programTitle() const { return qs(program_title(m_engine.state.paths.program_file.filename().string())); }

void TForm1::startFromFile(TraySensor& sensor, const fs::path& dataFile) {
    const StoredLatest stored = latestStored(dataFile);
    sensor.usualGap = stored.usualGap;
    if (!stored.latest) return;
    sensor.latest = stored.latest;
    const LocalDateTime at = civil_from_stamp(stored.latest->stamp);
    sensor.lines = QStringLiteral("CO2 %1 ppm\nat %2")
                       .arg(std::lround(stored.latest->ppm))
                       .arg(qs(regional_time_text(m_engine.state.regional(), {at.hour, at.minute, at.second, 0})));
}

void TForm1::setUpRooms() {
    if (m_engine.sensors.size() == 1 || m_sensors.size() > 1) return;
    // Each sensor goes by the name the rooms overview gives it; the first one's is shown already.
    m_sensors.front().name = qs(m_engine.sensor_name(*m_engine.sensors.front()));
    m_ui.RoomPicker->addItem(m_sensors.front().name);
    for (std::size_t i = m_sensors.size(); i < m_engine.sensors.size(); ++i) {
        const Room& room = *m_engine.sensors[i];
        TraySensor sensor;
        sensor.name = qs(m_engine.sensor_name(room));
        startFromFile(sensor, room.site().DataFile);
        m_ui.RoomPicker->addItem(sensor.name);
        m_sensors.push_back(std::move(sensor));
    }
    m_ui.RoomPicker->show();
    m_ui.RoomsLink->show();
    connect(m_ui.RoomPicker, &QComboBox::currentIndexChanged, this, &TForm1::RoomPickerChange);
    connect(m_ui.RoomsLink, &QLabel::linkActivated, this, &TForm1::showRoomsOverview);
    refreshTray();
}

// The overview is the server's page: it follows the rooms' readings as a browser does.
void TForm1::showRoomsOverview() {
    if (!m_engine.server.active()) {
        notice(QStringLiteral("All rooms are shown once the server listens: start it first"), false);
        return;
    }
    m_ui.WebBrowser1->load(QUrl(QStringLiteral("http://127.0.0.1:%1/Rooms.htm").arg(m_engine.server.bound_port())));
}

void TForm1::fillRoomList() {
    RoomsRead read;
    try {
        read = load_rooms(*m_engine.ini, m_engine.state.settings.device_id());
    } catch (const std::exception& e) {
        // Mended in the file, not here: an edit on top of an unread file could pick the wrong section.
        m_ui.RoomsBox->setEnabled(false);
        m_ui.RoomsBox->setToolTip(qs(e.what()));
        return;
    }
    m_roomList = std::move(read.rooms);
    for (const RoomSetting& room : m_roomList) m_ui.cbRooms->addItem(qs(room.name + ": " + room.device_id));
    // A room that is off is listed with the reason, so that it can be mended in the file or removed.
    QStringList problems;
    for (RoomProblem& problem : read.problems) {
        problems.push_back(qs(problem.text));
        if (problem.room.empty()) continue;
        m_ui.cbRooms->addItem(qs(problem.room + ": off"));
        m_ui.cbRooms->setItemData(m_ui.cbRooms->count() - 1, qs(problem.text), Qt::ToolTipRole);
        m_offRooms.push_back(std::move(problem));
    }
    m_ui.RoomsBox->setToolTip(problems.join(QLatin1Char('\n')));
}

void TForm1::btnAddRoomClick() {
    const std::string name = m_ui.edRoomName->text().trimmed().toStdString();
    const std::string id = m_ui.edRoomDeviceID->text().trimmed().toStdString();
    std::string problem;
    if (room_folder(name).empty() || name.find_first_of("[]") != std::string::npos)
        problem = "A room's name needs a letter or a digit, and no [ or ]";
    else if (id.empty())
        problem = "A room needs the device id of its sensor";
    else if (id == m_engine.state.settings.device_id())
        problem = "That device id is the first sensor's: each sensor needs its own";
    for (const RoomSetting& room : m_roomList) {
        if (!problem.empty()) break;
        if (room_folder(room.name) == room_folder(name)) problem = "There is a room " + room.name + " already";
        else if (room.device_id == id) problem = "That device id is " + room.name + "'s: each sensor needs its own";
    }
    if (!problem.empty()) {
        notice(qs(problem), true);
        return;
    }
    RoomSetting room{name, room_folder(name), id};
    m_roomList.push_back(room);
    m_addedRooms.push_back(room);
    // Before the rooms that are off, which the list keeps last.
    const int at = static_cast<int>(m_roomList.size()) - 1;
    m_ui.cbRooms->insertItem(at, qs(name + ": " + id));
    m_ui.cbRooms->setCurrentIndex(at);
    m_ui.edRoomName->clear();
    m_ui.edRoomDeviceID->clear();
    notice(qs(name + " is added: it takes readings from the next start"), false);
}

void TForm1::btnRemoveRoomClick() {
    const int index = m_ui.cbRooms->currentIndex();
    if (index < 0) return;
    const auto at = static_cast<std::size_t>(index);
    if (at >= m_roomList.size()) {
        // A room that is off: its section goes at the close.
        if (at - m_roomList.size() >= m_offRooms.size()) return;
        m_removedRooms.push_back(m_offRooms[at - m_roomList.size()].room);
        m_offRooms.erase(m_offRooms.begin() + static_cast<std::ptrdiff_t>(at - m_roomList.size()));
        m_ui.cbRooms->removeItem(index);
        return;
    }
    const std::string name = m_roomList[at].name;
    m_roomList.erase(m_roomList.begin() + index);
    m_ui.cbRooms->removeItem(index);
    const auto added = std::find_if(m_addedRooms.begin(), m_addedRooms.end(), [&](const RoomSetting& r) { return r.name == name; });
    if (added != m_addedRooms.end())
        m_addedRooms.erase(added);
    else
        m_removedRooms.push_back(name);
}

void TForm1::saveRoomChanges() {
    for (const std::string& name : m_removedRooms) m_engine.ini->remove_section("Room " + name);
    m_removedRooms.clear();
    for (const RoomSetting& room : m_addedRooms) m_engine.ini->write_string("Room " + room.name, "DeviceID", room.device_id);
    m_addedRooms.clear();
}

const fs::path& TForm1::pickedChartFile() const {
    return m_engine.sensors[m_picked]->site().ChartFile;
}

const fs::path& TForm1::pickedDataFile() const {
    return m_engine.sensors[m_picked]->site().DataFile;
}

void TForm1::buildPickedRoomChart() {
    if (m_picked == 0) return;  // its callers build the first sensor's page already
    Room& room = *m_engine.sensors[m_picked];
    try {
        room.chart.lock_and_build();
    } catch (const std::exception& e) {
        notice(qs(room.setting().name + ": " + e.what()), true);
    }
}

void TForm1::RoomPickerChange(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_sensors.size()) return;
    m_picked = static_cast<std::size_t>(index);
    showPickedLabels();
    if (aerolyn::file_exists(pickedChartFile()))
        loadChart(qs(pickedChartFile().string()));
    else
        notice(m_sensors[m_picked].name + QStringLiteral(" has no chart yet: no readings"), false);
}

void TForm1::setClipboardWriter(std::function<void(const QImage&)> writer) { m_clipboardWriter = std::move(writer); }

void TForm1::setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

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
            fillRoomList();
            throw;
        }
        fillFromSettings();
        setUpRooms();
        fillRoomList();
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
    if (!m_sensors.front().latest) {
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
    if (m_picked != 0 || m_sensors.front().latest) return;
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

void TForm1::PageControl1Change() {
    guarded([this] {
        m_ui.btnCopy->setEnabled(m_ui.PageControl1->currentIndex() == ChartTabIndex);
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
        if (onChart) CopyHighChart();
    });
}

void TForm1::Copy1Click() {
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
    refreshTray();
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
        saveRoomChanges();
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

std::optional<std::size_t> TForm1::sensorOf(const QString& room) const {
    for (std::size_t i = 0; i < m_sensors.size(); ++i)
        if (qs(m_engine.sensors[i]->setting().name) == room) return i;
    return std::nullopt;
}

void TForm1::showPickedLabels() {
    const TraySensor& sensor = m_sensors[m_picked];
    // Before its first request a sensor shows the labels' start texts, as the first one does.
    m_ui.Label3->setText(sensor.leftCaption.isEmpty() ? QStringLiteral("Left Axis Value") : sensor.leftCaption);
    m_ui.Label3->adjustSize();
    m_ui.Label10->setText(sensor.rightCaption.isEmpty() ? QStringLiteral("Right Axis Value") : sensor.rightCaption);
    m_ui.Label10->adjustSize();
}

void TForm1::readingArrived(const ArrivedReading& reading) {
    const std::optional<std::size_t> sensor = sensorOf(reading.room);
    if (!sensor) return;
    m_sensors[*sensor].leftCaption = reading.leftCaption;
    m_sensors[*sensor].rightCaption = reading.rightCaption;
    if (*sensor == m_picked) showPickedLabels();
}

// Only what is stored counts for the tray and the alert: a refused request names no room.
void TForm1::readingStored(const ArrivedReading& reading) {
    const std::optional<std::size_t> sensor = sensorOf(reading.room);
    if (!sensor || !reading.co2) return;
    showCo2(*sensor, *reading.co2, reading.leftCaption + '\n' + reading.rightCaption + QStringLiteral("\nat ") + reading.time);
}

void TForm1::refreshTray() {
    std::vector<SensorLatest> latest;
    for (const TraySensor& s : m_sensors) latest.push_back({s.latest, s.usualGap});
    const TrayChoice choice = worstSensor(latest, unix_stamp(m_engine.state.clock()), HealthWatch::QuietSeconds);
    if (!choice.sensor) return;
    const TraySensor& sensor = m_sensors[*choice.sensor];
    QString toolTip = QStringLiteral("Aerolyn\n");
    if (m_sensors.size() > 1) toolTip += sensor.name + '\n';
    toolTip += sensor.lines;
    if (choice.state.stale) {
        const LocalDateTime at = civil_from_stamp(sensor.latest->stamp);
        toolTip += QStringLiteral("\nNo reading since %1:%2")
                       .arg(at.hour, 2, 10, QLatin1Char('0'))
                       .arg(at.minute, 2, 10, QLatin1Char('0'));
    }
    m_tray->show(*choice.state.ppm, choice.state.stale, toolTip);
}

void TForm1::showCo2(std::size_t index, float ppm, const QString& lines) {
    TraySensor& sensor = m_sensors[index];
    const std::int64_t now = unix_stamp(m_engine.state.clock());
    if (sensor.latest && now > sensor.latest->stamp) sensor.usualGap = now - sensor.latest->stamp;
    sensor.latest = LatestCo2{ppm, now};
    sensor.lines = lines;
    refreshTray();
    const SettingsStore& s = m_engine.state.settings;
    const Co2Alert::Change change = sensor.alert.update(ppm, s.alert_ppm());
    if (!s.alert()) return;
    // With rooms, the alert says which room to air.
    const QString where = m_sensors.size() > 1 ? sensor.name + QStringLiteral(": ") : QString();
    const QString value = QString::number(std::lround(ppm));
    if (change == Co2Alert::Change::rose)
        notify(where + (where.isEmpty() ? QStringLiteral("Time to air the room") : QStringLiteral("time to air the room")),
               QStringLiteral("CO2 has reached %1 ppm (the alert is at %2 ppm).").arg(value).arg(s.alert_ppm()));
    else if (change == Co2Alert::Change::fell)
        notify(where + (where.isEmpty() ? QStringLiteral("The air is better again") : QStringLiteral("the air is better again")),
               QStringLiteral("CO2 is back down to %1 ppm.").arg(value));
}

void TForm1::notify(const QString& summary, const QString& body) {
    if (m_notifier)
        m_notifier(summary, body);
    else
        m_desktopNotifier->notify(summary, body);
}

void TForm1::showFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Every sensor's page is told when written; the view shows the picked one's.
void TForm1::chartWritten(const QString& chartFile) {
    if (chartFile == qs(pickedChartFile().string())) loadChart(chartFile);
}

void TForm1::notice(const QString& text, bool trouble) {
    // Trouble stays until the next notice; good news goes after a while.
    m_ui.NoticePanel->setText(text);
    m_ui.NoticePanel->setToolTip(text);
    if (trouble)
        m_noticeTimer->stop();
    else
        m_noticeTimer->start(10000);
}

}  // namespace aerolyn::ui
