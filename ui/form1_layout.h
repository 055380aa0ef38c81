// The main window's widgets with their design-time geometry, captions, ranges and tab order, in
// pixels at 96 dpi. Behaviour lives in TForm1; this is only what the window looks like at creation.
#pragma once
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>

#include "ui/chart_view.h"
#include "ui/spin_field.h"

namespace aerolyn::ui {

inline constexpr int ClientWidth = 864;
inline constexpr int ClientHeight = 497;
// Where the design puts the window's frame (placeOnScreen moves it when it does not fit there).
inline constexpr int DesignLeft = 864;
inline constexpr int DesignTop = 389;
inline constexpr int ChartTabIndex = 0;
inline constexpr int SettingsTabIndex = 1;

// Tabs of a fixed 100 x 30 pixels.
class FixedTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit FixedTabBar(QWidget* parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
};

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);
};

struct Form1Layout {
    QFrame* Panel2 = nullptr;
    QPushButton* btnServer = nullptr;
    QPushButton* btnCopy = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label10 = nullptr;
    QComboBox* RoomPicker = nullptr;  // which sensor's chart the view shows; hidden without rooms
    QLabel* RoomsLink = nullptr;      // the overview of every sensor, in the view; hidden without rooms

    PageControl* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QFrame* Panel1 = nullptr;
    ChartView* WebBrowser1 = nullptr;
    QWidget* TabSheet2 = nullptr;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edTitle = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* edLeftTitle = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* edRightTitle = nullptr;
    QLabel* Label4 = nullptr;
    SpinField* spDays = nullptr;
    QLabel* DaysUnitLabel = nullptr;  // "days", after the spin field

    QGroupBox* Server = nullptr;
    QCheckBox* cbServer = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edServerPort = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edDeviceID = nullptr;

    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* cbTrimData = nullptr;
    SpinField* spTrimDays = nullptr;
    QLabel* Label5 = nullptr;
    QTimeEdit* DateTimePicker1 = nullptr;
    QCheckBox* cbStartMinimized = nullptr;

    // The rooms of the settings file ("name: device id"), added and removed for the next start.
    QGroupBox* RoomsBox = nullptr;
    QComboBox* cbRooms = nullptr;
    QPushButton* btnRemoveRoom = nullptr;
    QLabel* LabelRoomName = nullptr;
    QLineEdit* edRoomName = nullptr;
    QLabel* LabelRoomID = nullptr;
    QLineEdit* edRoomDeviceID = nullptr;
    QPushButton* btnAddRoom = nullptr;

    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;  // the server's state, 250 wide
    QLabel* NoticePanel = nullptr;   // notices, in the rest of the bar, never over the server's state

    // Creates every widget as a child of form, which becomes the fixed-size window.
    void setupUi(QWidget* form);
};

}  // namespace aerolyn::ui
