// The main window's design-time layout.
#include "ui/form1_layout.h"

#include <QFont>
#include <QPalette>

#include "ui/qt_environment.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

// Builds the main window from widgets at fixed pixel positions, with no layout managers on the
// form or its group boxes. setupUi works from the outside in: the form and its font, the top bar,
// the two pages, the group boxes on the settings page, then the status bar. The small helpers
// create, name and position a widget in one expression, and setupUi keeps the pointers in its
// members. Default values, the opening page and the tab order come last, since they need the
// finished widgets.
FixedTabBar::FixedTabBar(QWidget* parent) : QTabBar(parent) {
    setAttribute(Qt::WA_Hover);  // a tab lights up under the mouse
    // Without this the tabs could stretch to fill the bar instead of keeping the width from
    // tabSizeHint.
    setExpanding(false);
    setDrawBase(true);
}

// The index is ignored, so "Aerolyn" and "Settings" get equal tabs of 100 by 30 whatever their
// captions measure.
QSize FixedTabBar::tabSizeHint(int) const { return {100, 30}; }
// The minimum equals the normal size, so a tab is not squeezed below it when space is short.
QSize FixedTabBar::minimumTabSizeHint(int) const { return {100, 30}; }

// setTabBar is protected in QTabWidget, hence the subclass. The bar has to be replaced before the
// first addTab, which the constructor guarantees.
PageControl::PageControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new FixedTabBar(this)); }

namespace {

// Returns the widget under its own type, so a new widget can be placed and assigned to its member
// at once. The coordinates are relative to the widget's parent, not to the window.
template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->move(x, y);
    // No layout sizes the label, so it takes the size of its text here, measured in the font
    // inherited from the parent.
    l->adjustSize();
    return l;
}

QLabel* valueLabel(QWidget* parent, const char* name, const QString& text, int x, int y, const QColor& color) {
    QLabel* l = label(parent, name, text, x, y);
    QFont f = l->font();
    f.setBold(true);
    f.setPixelSize(ValueLabelPixels);
    l->setFont(f);
    QPalette p = l->palette();
    // QLabel paints plain text in the WindowText role, so changing that one colour leaves the
    // background alone.
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    // label() measured the text in the ordinary font; the bold font at its own pixel size needs a
    // new measurement or the text could be cut off.
    l->adjustSize();
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w, int h) {
    return place(new QLineEdit(parent), name, x, y, w, h);
}

}  // namespace

void Form1Layout::setupUi(QWidget* form) {
    form->setObjectName(QStringLiteral("Form1"));
    form->setWindowTitle(QStringLiteral("Aerolyn"));
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixels);
    // Set before any child exists: children inherit this font, and label() sizes itself by it as
    // soon as it is created.
    form->setFont(font);
    form->setFixedSize(ClientWidth, ClientHeight);
    form->move(DesignLeft, DesignTop);
    // A fixed frame: the window menu, minimise and maximise buttons, no resizing.
    form->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // Top bar.
    Panel2 = place(new QFrame(form), "Panel2", 0, 0, ClientWidth, 57);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setLineWidth(1);
    btnServer = place(new QPushButton(QStringLiteral("Start Server"), Panel2), "btnServer", 64, 16, 105, 25);
    btnCopy = place(new QPushButton(QStringLiteral("Copy Chart"), Panel2), "btnCopy", 208, 16, 105, 25);
    Label3 = valueLabel(Panel2, "Label3", QStringLiteral("Left Axis Value"), 388, 12, QColor(0, 0, 255));
    Label10 = valueLabel(Panel2, "Label10", QStringLiteral("Right Axis Value"), 388, 32, QColor(255, 0, 0));
    RoomPicker = place(new QComboBox(Panel2), "RoomPicker", 664, 16, 180, 25);
    RoomPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // An explicitly hidden child stays hidden when the window is shown, so the picker appears only
    // once something shows it.
    RoomPicker->hide();
    // The link ends at 596 + 64 = 660, just short of the picker at 664.
    RoomsLink = place(new QLabel(QStringLiteral("<a href=\"/Rooms.htm\">All rooms</a>"), Panel2), "RoomsLink", 596, 20, 64, 17);
    RoomsLink->setTextFormat(Qt::RichText);
    RoomsLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    RoomsLink->hide();

    // Pages.
    PageControl1 = place(new PageControl(form), "PageControl1", 0, 48, 865, 429);
    // Created without a parent; addTab below hands the page to the tab widget, which then owns it.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    // The order of these two calls fixes the page indexes that ChartTabIndex and SettingsTabIndex
    // must match. Both pages join the window before they are filled, so the labels put on them are
    // measured in the form's font.
    PageControl1->addTab(TabSheet1, QStringLiteral("Aerolyn"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Settings"));

    Panel1 = place(new QFrame(TabSheet1), "Panel1", 0, 0, 857, 389);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    // Inset by the panel's one-pixel frame on each side: 857 - 2 = 855 wide and 389 - 2 = 387
    // high.
    WebBrowser1 = place(new ChartView(Panel1), "WebBrowser1", 1, 1, 855, 387);

    // Group box "Chart".
    GroupBox1 = place(new QGroupBox(QStringLiteral("Chart"), TabSheet2), "GroupBox1", 28, 20, 365, 293);
    Label6 = label(GroupBox1, "Label6", QStringLiteral("Chart Title:"), 28, 40);
    edTitle = edit(GroupBox1, "edTitle", 124, 40, 181, 22);
    Label8 = label(GroupBox1, "Label8", QStringLiteral("Left Axis Title:"), 28, 80);
    edLeftTitle = edit(GroupBox1, "edLeftTitle", 124, 80, 181, 22);
    Label9 = label(GroupBox1, "Label9", QStringLiteral("Right Axis Title:"), 28, 120);
    edRightTitle = edit(GroupBox1, "edRightTitle", 124, 116, 181, 22);
    Label4 = label(GroupBox1, "Label4", QStringLiteral("Show chart for"), 28, 168);
    spDays = place(new SpinField(DaysRange, GroupBox1), "spDays", 124, 164, 69, 23);
    DaysUnitLabel = label(GroupBox1, "DaysUnitLabel", QStringLiteral("days"), 200, 168);

    // Group box "Server".
    Server = place(new QGroupBox(QStringLiteral("Server"), TabSheet2), "Server", 440, 20, 385, 149);
    cbServer = place(new QCheckBox(QStringLiteral("Start server automatically"), Server), "cbServer", 20, 32, 165, 17);
    Label1 = label(Server, "Label1", QStringLiteral("Server Port:"), 24, 72);
    edServerPort = edit(Server, "edServerPort", 104, 68, 121, 22);
    Label2 = label(Server, "Label2", QStringLiteral("Device ID:"), 24, 112);
    edDeviceID = edit(Server, "edDeviceID", 104, 108, 121, 22);

    // Group box "System": "Keep data for" [days] "days and trim at" [time].
    GroupBox2 = place(new QGroupBox(QStringLiteral("System"), TabSheet2), "GroupBox2", 440, 188, 385, 125);
    // This box ends at 188 + 125 = 313, level with the "Chart" box at 20 + 293. The "Rooms" box
    // starts at 322, so making either one taller by more than 9 pixels runs into it.
    cbTrimData = place(new QCheckBox(QStringLiteral("Keep data for"), GroupBox2), "cbTrimData", 16, 36, 93, 17);
    spTrimDays = place(new SpinField(TrimDaysRange, GroupBox2), "spTrimDays", 116, 34, 65, 23);
    Label5 = label(GroupBox2, "Label5", QStringLiteral("days and trim at"), 188, 37);
    DateTimePicker1 = place(new QTimeEdit(GroupBox2), "DateTimePicker1", 280, 32, 73, 22);
    // Hours and minutes on the 24-hour clock; seconds are not offered for editing.
    DateTimePicker1->setDisplayFormat(QStringLiteral("HH:mm"));
    cbStartMinimized = place(new QCheckBox(QStringLiteral("Start minimized"), GroupBox2), "cbStartMinimized", 16, 100, 97, 17);

    // Group box "Rooms", below the others.
    RoomsBox = place(new QGroupBox(QStringLiteral("Rooms (changes take effect at the next start)"), TabSheet2), "RoomsBox",
                     28, 322, 797, 60);
    // The row runs left to right in the box's 797 pixels, its last button ending at 726 + 56 =
    // 782. Widening one control means moving those after it.
    cbRooms = place(new QComboBox(RoomsBox), "cbRooms", 16, 24, 250, 24);
    btnRemoveRoom = place(new QPushButton(QStringLiteral("Remove"), RoomsBox), "btnRemoveRoom", 274, 24, 75, 25);
    LabelRoomName = label(RoomsBox, "LabelRoomName", QStringLiteral("Name:"), 376, 28);
    edRoomName = edit(RoomsBox, "edRoomName", 420, 25, 130, 22);
    LabelRoomID = label(RoomsBox, "LabelRoomID", QStringLiteral("Device ID:"), 564, 28);
    edRoomDeviceID = edit(RoomsBox, "edRoomDeviceID", 628, 25, 90, 22);
    btnAddRoom = place(new QPushButton(QStringLiteral("Add"), RoomsBox), "btnAddRoom", 726, 24, 56, 25);

    // Status bar: the server's state, then the notices.
    StatusBar1 = place(new QStatusBar(form), "StatusBar1", 0, 478, ClientWidth, 19);
    // The window has a fixed size, so a grip would have nothing to resize.
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setTextFormat(Qt::PlainText);
    StatusPanel0->setFixedWidth(250);
    StatusPanel0->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusPanel0);
    NoticePanel = new QLabel(StatusBar1);
    NoticePanel->setObjectName(QStringLiteral("NoticePanel"));
    // Notices carry file paths and error texts; as plain text, any markup characters in them are
    // shown literally.
    NoticePanel->setTextFormat(Qt::PlainText);
    // A long notice is cut at the window's edge (its tooltip holds all of it), never widening it.
    NoticePanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch of 1 gives this panel the width left over beside the state panel's fixed 250
    // pixels.
    StatusBar1->addWidget(NoticePanel, 1);

    // The settings controls' design-time contents are the settings table's.
    showSettings(form, Settings{});

    // The design opens on the settings tab; start-up selects the chart tab.
    PageControl1->setCurrentIndex(SettingsTabIndex);

    // Tab order: the page control first, then each group box's own order, then the top bar.
    QWidget* order[] = {PageControl1, WebBrowser1, spDays, edTitle, edLeftTitle, edRightTitle,
                        cbServer, edServerPort, edDeviceID, cbStartMinimized, cbTrimData, spTrimDays,
                        DateTimePicker1, cbRooms, btnRemoveRoom, edRoomName, edRoomDeviceID, btnAddRoom,
                        btnServer, btnCopy, RoomPicker};
    // Starts at 1 because each step links a widget to the one before it: 21 entries make 20 links.
    // A new control needs its place in the array to join this chain.
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace aerolyn::ui
