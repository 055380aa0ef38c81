// The main window TForm1: the settings store's face (every control writes its value into the
// store on each change), the start-up sequence, the server button, the value labels, the chart
// view with its own context menu and copy, the daily timer, and the close request's save. It wires
// the parts that are units of their own: the rooms editor (ui/rooms_editor.h), the tray and the
// CO2 alert (ui/sensor_tray.h) and the server button (ui/server_button.h). With rooms: a picker of
// whose chart the view shows.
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
#include "ui/form1_layout.h"
#include "ui/rooms_editor.h"
#include "ui/sensor_tray.h"
#include "ui/server_button.h"
#include "ui/ui_dispatcher.h"

class QAction;
class QMenu;
class QTimer;
class QSessionManager;

namespace aerolyn::ui {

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
    TrayStatus* trayStatus() const { return m_tray.status(); }
    // Replaces the desktop notifications for tests; empty restores the real ones.
    using Notifier = SensorTray::Notifier;
    void setNotifier(Notifier notifier) { m_tray.setNotifier(std::move(notifier)); }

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
    // The labels' texts while a sensor is picked: its device's latest request; empty before one.
    struct Captions {
        QString left, right;
    };
    // The sensor a reading's room names (empty: the first sensor); none for a room not shown.
    std::optional<std::size_t> sensorOf(const QString& room) const;
    // The picked sensor's captions into the labels.
    void showPickedLabels();
    // The picker and the rooms' tray entries, once the rooms are loaded.
    void setUpRooms();
    // The picked room's page rebuilt (the first sensor's is rebuilt by the callers anyway); the
    // view follows once it is written. A room without readings yet has no page: a notice.
    void buildPickedRoomChart();
    const fs::path& pickedChartFile() const;
    const fs::path& pickedDataFile() const;
    void showFromTray();

    // UiEvents, on the UI thread.
    void readingArrived(const ArrivedReading& reading) override;
    void readingStored(const ArrivedReading& reading) override;
    void chartWritten(const QString& chartFile) override;
    void notice(const QString& text, bool trouble) override;

    Engine& m_engine;
    Form1Layout m_ui;
    QTimer* tmrDailyTimer = nullptr;
    std::function<void(const QImage&)> m_clipboardWriter;
    QTimer* m_noticeTimer = nullptr;  // clears good news after a while
    SensorTray m_tray;                // the first sensor, then each room in the engine's order
    std::vector<Captions> m_captions;  // by sensor, as m_tray has them
    std::size_t m_picked = 0;          // whose chart the view shows: an index of m_tray's sensors
    RoomsEditor m_roomsEditor;
    ServerButton m_serverButton;
    UiDispatcher& m_dispatcher;
};

}  // namespace aerolyn::ui
