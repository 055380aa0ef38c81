// The main window TForm1: the settings store's face (every control writes its value into the
// store on each change), the start-up sequence, the server button, the value labels, the chart
// view with its own context menu and copy, the tray icon and the CO2 alert, the daily timer, and
// the close request's save. With rooms: a picker of whose chart the view shows, the tray on the
// worst room and the alert per room.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "settings/room_settings.h"
#include "state/shared_state.h"
#include "core/engine.h"
#include "ui/co2_alert.h"
#include "ui/form1_layout.h"
#include "ui/tray_state.h"
#include "ui/ui_dispatcher.h"

class QAction;
class QMenu;
class QTimer;
class QSessionManager;

namespace aerolyn::ui {

class DesktopNotifier;
class TrayStatus;

class TForm1 : public QWidget, private UiEvents {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate; show() it afterwards. beforeStart runs once the
    // widgets exist, before FormCreate, so that its boxes already see what it wires up.
    explicit TForm1(Engine& engine, QWidget* parent = nullptr,
                    const std::function<void(TForm1&)>& beforeStart = {});
    ~TForm1() override;  // stops the server
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    Form1Layout& controls() { return m_ui; }
    QMenu* popupMenu() const { return m_ui.WebBrowser1->menu(); }
    QAction* copyAction() const { return m_ui.WebBrowser1->copyAction(); }
    QTimer* dailyTimer() const { return tmrDailyTimer; }
    QString programTitle() const;

    // Replaces the clipboard for tests that need it to fail; empty restores the real one.
    void setClipboardWriter(std::function<void(const QImage&)> writer);

    // The tray icon's status, kept also where the desktop has no tray.
    TrayStatus* trayStatus() const { return m_tray; }
    // Replaces the desktop notifications for tests; empty restores the real ones.
    using Notifier = std::function<void(const QString& summary, const QString& body)>;
    void setNotifier(Notifier notifier);

    // The close request: saves the settings; false (after the error box) when a key cannot be
    // written, and the window then stays open.
    bool FormCloseQuery();

public slots:
    void btnServerClick();
    void btnCopyClick();
    void PageControl1Change();
    void RoomPickerChange(int index);
    void btnAddRoomClick();
    void btnRemoveRoomClick();
    void Copy1Click();
    void tmrDailyTimerTimer();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void fillFromSettings();
    void CopyHighChart();
    void loadChart(const QString& path);
    void showRoomsOverview();
    void showWaitingForReadings();
    // The top-level failure handler: runs op, shows a failure in the error box; false on failure.
    bool guarded(const std::function<void()>& op);
    void commitData(QSessionManager& manager);
    // One sensor the tray and the alert follow.
    struct TraySensor {
        QString name;  // named in the tooltip and the alert when there are rooms
        std::optional<LatestCo2> latest;
        std::int64_t usualGap = 60;
        QString lines;  // its latest reading's tooltip lines
        Co2Alert alert;
        // The labels' texts while it is picked: its device's latest request; empty before one.
        QString leftCaption, rightCaption;
    };
    // The sensor a reading's room names (empty: the first sensor); none for a room not shown.
    std::optional<std::size_t> sensorOf(const QString& room) const;
    // The picked sensor's captions into the labels.
    void showPickedLabels();
    // The sensor's latest reading from its data file's end, for the tray at start.
    void startFromFile(TraySensor& sensor, const fs::path& dataFile);
    // The picker and the rooms' tray entries, once the rooms are loaded.
    void setUpRooms();
    // The settings tab's rooms from the file, those that are off last with their reasons; the box
    // is disabled when the file cannot be read.
    void fillRoomList();
    // The rooms added and removed in the settings tab, into the file; the other sections stay.
    void saveRoomChanges();
    // Sensor's latest CO2 value to the tray, and a notification when it crosses the alert level.
    void showCo2(std::size_t sensor, float ppm, const QString& lines);
    // The tray from the latest readings and the time: the worst sensor's value on its band's
    // colour, or grey once overdue.
    void refreshTray();
    // The picked room's page rebuilt (the first sensor's is rebuilt by the callers anyway); the
    // view follows once it is written. A room without readings yet has no page: a notice.
    void buildPickedRoomChart();
    const fs::path& pickedChartFile() const;
    const fs::path& pickedDataFile() const;
    void notify(const QString& summary, const QString& body);
    void showFromTray();

    // The server button's two branches; the stop's "Terminate Thread Timeout" and the start's
    // conversion failure are thrown, a failed activation is shown in a box with no icon.
    void startServer();
    void stopServer();
    // edServerPort and edDeviceID can be edited exactly while the server does not listen.
    void setServerFieldsEnabled();
    // UiEvents, on the UI thread.
    void readingArrived(const ArrivedReading& reading) override;
    void readingStored(const ArrivedReading& reading) override;
    void chartWritten(const QString& chartFile) override;
    void notice(const QString& text, bool trouble) override;

    Engine& m_engine;
    Form1Layout m_ui;
    QTimer* tmrDailyTimer = nullptr;
    std::function<void(const QImage&)> m_clipboardWriter;
    TrayStatus* m_tray = nullptr;
    QTimer* m_noticeTimer = nullptr;  // clears good news after a while
    std::vector<TraySensor> m_sensors;  // the first sensor, then each room in the engine's order
    std::size_t m_picked = 0;           // whose chart the view shows: an index of m_sensors
    std::vector<RoomSetting> m_roomList, m_addedRooms;  // the settings tab's, and its additions
    std::vector<std::string> m_removedRooms;            // names whose sections the save takes out
    std::vector<RoomProblem> m_offRooms;                // listed after m_roomList, with their reasons
    DesktopNotifier* m_desktopNotifier = nullptr;
    Notifier m_notifier;
    UiDispatcher& m_dispatcher;
};

}  // namespace aerolyn::ui
