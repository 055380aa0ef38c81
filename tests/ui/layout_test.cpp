// The window's design-time layout (geometry at 96 dpi, captions, fonts, tab order) and the spin
// field's value rule, on the widgets alone.
#include <QFontInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "ui/form1_layout.h"
#include "ui/settings_bindings.h"
#include "ui_test_main.h"

using aerolyn::ui::Form1Layout;
using aerolyn::ui::SpinField;

// Builds one window from the layout, shows it, and compares its widgets with literal expected
// values, first at rest and then under simulated keys and focus changes. The window and its widget
// pointers are shared by the tests, and Qt Test runs the slots in the order they are declared. The
// checks of initial contents therefore come before the tests that type, step or switch pages.
// Tests with a data function run once per row of it. The focus tests first wait for the window to
// become active, since key focus depends on that.
class LayoutTest : public QObject {
    Q_OBJECT

    QWidget* form = nullptr;
    // Holds the widget pointers, which are usable only after setupUi has run in initTestCase.
    Form1Layout ui;

    // findChild searches descendants only, so the window's own name needs its own branch. An
    // unknown name gives null, which callers must check before use.
    QWidget* byName(const QString& name) {
        if (name == QLatin1String("Form1")) return form;
        return form->findChild<QWidget*>(name);
    }

private slots:
    // Runs once before the first test. The window has to be really on screen, because the later
    // tests give its widgets focus and send them keys.
    void initTestCase() {
        form = new QWidget;
        ui.setupUi(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    // Deleting the window also deletes its child widgets, so the pointers in ui must not be used
    // after this.
    void cleanupTestCase() { delete form; }

    // Rectangles are x, y, width, height relative to the widget's parent, not to the window, which
    // is why several can start at or near 0, 0.
    void geometry_is_the_designed_pixels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Panel2") << "Panel2" << QRect(0, 0, 864, 57);
        QTest::newRow("btnServer") << "btnServer" << QRect(64, 16, 105, 25);
        QTest::newRow("btnCopy") << "btnCopy" << QRect(208, 16, 105, 25);
        QTest::newRow("PageControl1") << "PageControl1" << QRect(0, 48, 865, 429);
        // The bar ends at 478 + 19 = 497, the window height checked further down; changing one of
        // these numbers means changing the other.
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 478, 864, 19);
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 857, 389);
        // One pixel is left free on each side of a panel of 857 x 389: 857 - 2 = 855 and 389 - 2 =
        // 387.
        QTest::newRow("WebBrowser1") << "WebBrowser1" << QRect(1, 1, 855, 387);
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(28, 20, 365, 293);
        QTest::newRow("edTitle") << "edTitle" << QRect(124, 40, 181, 22);
        QTest::newRow("edLeftTitle") << "edLeftTitle" << QRect(124, 80, 181, 22);
        QTest::newRow("edRightTitle") << "edRightTitle" << QRect(124, 116, 181, 22);
        QTest::newRow("spDays") << "spDays" << QRect(124, 164, 69, 23);
        QTest::newRow("Server") << "Server" << QRect(440, 20, 385, 149);
        QTest::newRow("cbServer") << "cbServer" << QRect(20, 32, 165, 17);
        QTest::newRow("edServerPort") << "edServerPort" << QRect(104, 68, 121, 22);
        QTest::newRow("edDeviceID") << "edDeviceID" << QRect(104, 108, 121, 22);
        QTest::newRow("GroupBox2") << "GroupBox2" << QRect(440, 188, 385, 125);
        QTest::newRow("cbTrimData") << "cbTrimData" << QRect(16, 36, 93, 17);
        QTest::newRow("spTrimDays") << "spTrimDays" << QRect(116, 34, 65, 23);
        QTest::newRow("DateTimePicker1") << "DateTimePicker1" << QRect(280, 32, 73, 22);
        QTest::newRow("cbStartMinimized") << "cbStartMinimized" << QRect(16, 100, 97, 17);
    }
    void geometry_is_the_designed_pixels() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QWidget* w = byName(name);
        // A failed QVERIFY2 returns from the test function, so a missing widget is reported by
        // name and never dereferenced below.
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->geometry(), rect);
    }

    // Only position and text are listed. The width depends on the font in use, so the test
    // measures it instead of expecting a fixed number.
    void labels_stand_at_their_places_sized_to_their_text_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("pos");
        QTest::newRow("Label3") << "Label3" << "Left Axis Value" << QPoint(388, 12);
        QTest::newRow("Label10") << "Label10" << "Right Axis Value" << QPoint(388, 32);
        QTest::newRow("Label6") << "Label6" << "Chart Title:" << QPoint(28, 40);
        QTest::newRow("Label8") << "Label8" << "Left Axis Title:" << QPoint(28, 80);
        QTest::newRow("Label9") << "Label9" << "Right Axis Title:" << QPoint(28, 120);
        QTest::newRow("Label4") << "Label4" << "Show chart for" << QPoint(28, 168);
        QTest::newRow("DaysUnitLabel") << "DaysUnitLabel" << "days" << QPoint(200, 168);
        QTest::newRow("Label1") << "Label1" << "Server Port:" << QPoint(24, 72);
        QTest::newRow("Label2") << "Label2" << "Device ID:" << QPoint(24, 112);
        QTest::newRow("Label5") << "Label5" << "days and trim at" << QPoint(188, 37);
    }
    void labels_stand_at_their_places_sized_to_their_text() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QPoint, pos);
        // The cast gives null both for a missing name and for a widget that is not a label, so the
        // one check below covers both.
        auto* l = qobject_cast<QLabel*>(byName(name));
        QVERIFY2(l, qPrintable(name));
        QCOMPARE(l->text(), text);
        QCOMPARE(l->pos(), pos);
        // Sized to its text: its advance, rounded up to whole pixels.
        QVERIFY(qAbs(l->width() - l->fontMetrics().horizontalAdvance(text)) <= 1);
    }

    // Equal minimum, maximum and current sizes are what make the window impossible to resize.
    void window_is_fixed_at_its_client_size_with_its_captions() {
        QCOMPARE(form->windowTitle(), QString("Aerolyn"));
        QCOMPARE(form->size(), QSize(864, 497));
        QCOMPARE(form->minimumSize(), QSize(864, 497));
        QCOMPARE(form->maximumSize(), QSize(864, 497));
        QCOMPARE(ui.PageControl1->tabText(0), QString("Aerolyn"));
        QCOMPARE(ui.PageControl1->tabText(1), QString("Settings"));
        QCOMPARE(ui.PageControl1->tabBar()->tabRect(0).size(), QSize(100, 30));
        QCOMPARE(ui.PageControl1->tabBar()->tabRect(1).size(), QSize(100, 30));
        // This is the page chosen by the layout itself, as no earlier test switches pages.
        QCOMPARE(ui.PageControl1->currentIndex(), aerolyn::ui::SettingsTabIndex);
        QCOMPARE(ui.btnServer->text(), QString("Start Server"));
        QCOMPARE(ui.btnCopy->text(), QString("Copy Chart"));
        QVERIFY(ui.btnCopy->isEnabled());
        QCOMPARE(ui.GroupBox1->title(), QString("Chart"));
        QCOMPARE(ui.Server->title(), QString("Server"));
        QCOMPARE(ui.GroupBox2->title(), QString("System"));
        QCOMPARE(ui.cbServer->text(), QString("Start server automatically"));
        QCOMPARE(ui.cbTrimData->text(), QString("Keep data for"));
        QCOMPARE(ui.cbStartMinimized->text(), QString("Start minimized"));
        QCOMPARE(ui.StatusPanel0->width(), 250);
        QVERIFY(ui.StatusPanel0->text().isEmpty());
        QCOMPARE(ui.WebBrowser1->contextMenuPolicy(), Qt::NoContextMenu);
    }

    // Must stay ahead of the spin field and time picker tests, which change these same widgets;
    // the arrow key test, for one, leaves spTrimDays at 6.
    void controls_hold_their_design_time_contents() {
        QCOMPARE(ui.edTitle->text(), QString("CO2 Concentration (ppm)"));
        QCOMPARE(ui.edLeftTitle->text(), QString("CO2 (ppm)"));
        QCOMPARE(ui.edRightTitle->text(), QString("Humidity %"));
        QCOMPARE(ui.spDays->fieldText(), QString("1"));
        QCOMPARE(ui.edServerPort->text(), QString("8841"));
        QCOMPARE(ui.edDeviceID->text(), QString("co2_sensor"));
        QCOMPARE(ui.spTrimDays->fieldText(), QString("7"));
        // The stored time has 20 seconds although the HH:mm format shows 17:35, so value and text
        // are checked separately.
        QCOMPARE(ui.DateTimePicker1->time(), QTime(17, 35, 20));
        QCOMPARE(ui.DateTimePicker1->displayFormat(), QString("HH:mm"));
        QCOMPARE(ui.DateTimePicker1->text(), QString("17:35"));
        for (QCheckBox* c : {ui.cbServer, ui.cbTrimData, ui.cbStartMinimized}) QVERIFY(!c->isChecked());
    }

    // A row naming a control the window lacks, or one of another kind, would be neither shown nor
    // bound to the store.
    void every_shown_setting_finds_its_control() {
        for (const aerolyn::SettingRow& row : aerolyn::settings_table()) {
            // A row with an empty control name has no widget to look for.
            if (row.control.empty()) continue;
            QWidget* w = aerolyn::ui::settingControl(form, row);
            QVERIFY2(w != nullptr, row.control.data());
            // Comparing the name as well ensures that the lookup returned the widget the row asks
            // for, not just some widget.
            QCOMPARE(w->objectName().toStdString(), std::string(row.control));
        }
    }

    void fonts_are_arial_by_pixels_and_value_labels_bold_and_coloured() {
        // QFontInfo tells which font was really chosen, while font() tells only what was
        // requested. Liberation Sans has the same metrics as Arial, so it is accepted where Arial
        // is not installed.
        const QFontInfo base(form->font());
        QVERIFY2(base.family() == "Arial" || base.family() == "Liberation Sans", qPrintable(base.family()));
        // pixelSize() is -1 for a font set in points, so this also proves that the size was given
        // in pixels and does not vary with the screen's dpi.
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(ui.edTitle->font().pixelSize(), 11);
        for (QLabel* l : {ui.Label3, ui.Label10}) {
            QVERIFY(l->font().bold());
            QCOMPARE(l->font().pixelSize(), 15);
        }
        QCOMPARE(ui.Label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(ui.Label10->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }

    // Starts in spDays, which is why that field is missing from the expected list, and presses Tab
    // until each next widget has the focus.
    void tab_key_walks_the_settings_in_their_order() {
        ui.PageControl1->setCurrentIndex(aerolyn::ui::SettingsTabIndex);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        ui.spDays->setFocus();
        QTRY_VERIFY(ui.spDays->hasFocus());
        QWidget* expected[] = {ui.edTitle, ui.edLeftTitle, ui.edRightTitle, ui.cbServer, ui.edServerPort,
                               ui.edDeviceID, ui.cbStartMinimized, ui.cbTrimData, ui.spTrimDays,
                               ui.DateTimePicker1, ui.cbRooms, ui.btnRemoveRoom, ui.edRoomName, ui.edRoomDeviceID,
                               ui.btnAddRoom, ui.btnServer, ui.btnCopy};
        for (QWidget* next : expected) {
            // Remembering the starting widget lets the loop stop as soon as the focus moves. The
            // picker shows hours and minutes, so it can take one Tab to reach the minutes and
            // another to leave; the limit of three keeps a stuck focus from looping forever.
            QWidget* from = QApplication::focusWidget();
            // Tab walks a time picker's own sections before it leaves the picker.
            for (int i = 0; i < 3 && QApplication::focusWidget() == from; ++i)
                QTest::keyClick(from, Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
        }
    }

    // Typed texts stay as typed while the field has the focus; its value follows the spin rule.
    void spin_field_reads_its_text_and_clamps_only_on_focus_loss_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("valueWhileFocused");
        QTest::addColumn<QString>("textAfterFocusLoss");
        QTest::addColumn<int>("valueAfterFocusLoss");
        // Out of range text is accepted while typing, then both text and value become the nearest
        // limit: 5000 ends as 1000, and -3 in the next row as 1.
        QTest::newRow("above the range") << "5000" << 5000 << "1000" << 1000;
        QTest::newRow("below the range") << "-3" << -3 << "1" << 1;
        // Text that is no number reads as 1, the lower limit, but is not rewritten when the focus
        // leaves; the field stays empty here and keeps 12a in the next row.
        QTest::newRow("cleared") << "" << 1 << "" << 1;
        QTest::newRow("not a number") << "12a" << 1 << "12a" << 1;
        // A leading $ marks hexadecimal: 1 * 16 + 15 = 31. The value is in range, so the text
        // keeps its typed form.
        QTest::newRow("hexadecimal") << "$1F" << 31 << "$1F" << 31;
        QTest::newRow("in range") << "250" << 250 << "250" << 250;
    }
    void spin_field_reads_its_text_and_clamps_only_on_focus_loss() {
        QFETCH(QString, typed);
        QFETCH(int, valueWhileFocused);
        QFETCH(QString, textAfterFocusLoss);
        QFETCH(int, valueAfterFocusLoss);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        ui.PageControl1->setCurrentIndex(aerolyn::ui::SettingsTabIndex);
        ui.spDays->setFocus();
        QTRY_VERIFY(ui.spDays->hasFocus());
        // Keys go to the line edit inside the spin field, since that is where the text is edited.
        auto* edit = ui.spDays->findChild<QLineEdit*>();
        edit->selectAll();
        // The old text is removed by a key of its own because the "cleared" row types nothing that
        // could replace the selection.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);  // confirming is not leaving
        QCOMPARE(ui.spDays->fieldText(), typed);
        QCOMPARE(ui.spDays->value(), valueWhileFocused);
        // Moving the focus to another field is the step that triggers the clamping checked below.
        ui.edTitle->setFocus();
        QTRY_VERIFY(ui.edTitle->hasFocus());
        QCOMPARE(ui.spDays->fieldText(), textAfterFocusLoss);
        QCOMPARE(ui.spDays->value(), valueAfterFocusLoss);
        // Puts back the design-time value, so the next row and later tests start from the same
        // field.
        ui.spDays->setValue(1);
    }

    void spin_field_steps_by_one_within_its_range() {
        // A separate field that is never shown, so stepping and clamping are tested without focus.
        // Its range runs from 0 to 1000, unlike spDays, whose lowest value is 1.
        SpinField f(aerolyn::TrimDaysRange);
        QSignalSpy changed(&f, &SpinField::fieldTextChanged);
        f.setValue(999);
        f.stepBy(1);
        QCOMPARE(f.fieldText(), QString("1000"));
        f.stepBy(1);
        QCOMPARE(f.fieldText(), QString("1000"));
        f.setFieldText("abc");  // no number counts as the minimum
        // The unreadable text counts as 0, so one step up gives 1.
        f.stepBy(1);
        QCOMPARE(f.fieldText(), QString("1"));
        // 1 - 5 = -4 lies below the range and stops at 0.
        f.stepBy(-5);
        QCOMPARE(f.fieldText(), QString("0"));
        f.setValue(5000);  // set by the program: clamped at once
        QCOMPARE(f.fieldText(), QString("1000"));
        // The text goes through 999, 1000, abc, 1, 0 and 1000. The count is only a lower bound, so
        // the test does not fix exactly how many signals are sent.
        QVERIFY(changed.count() >= 4);
        // The last signal must carry the clamped text, not the 5000 passed in.
        QCOMPARE(changed.last().first().toString(), QString("1000"));
    }

    void spin_field_steps_with_the_arrow_keys() {
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        ui.PageControl1->setCurrentIndex(aerolyn::ui::SettingsTabIndex);
        ui.spTrimDays->setFocus();
        QTRY_VERIFY(ui.spTrimDays->hasFocus());
        // Sets a known start, so the keys give 7 to 8, then back through 7 to 6.
        ui.spTrimDays->setValue(7);
        QTest::keyClick(ui.spTrimDays, Qt::Key_Up);
        QCOMPARE(ui.spTrimDays->fieldText(), QString("8"));
        QTest::keyClick(ui.spTrimDays, Qt::Key_Down);
        QTest::keyClick(ui.spTrimDays, Qt::Key_Down);
        QCOMPARE(ui.spTrimDays->fieldText(), QString("6"));
    }

    // A step on the visible hours must leave the hidden seconds at 42, as an edit built from the
    // shown text alone would lose them.
    void time_picker_keeps_the_seconds_it_does_not_show() {
        ui.DateTimePicker1->setTime(QTime(7, 5, 42));
        QCOMPARE(ui.DateTimePicker1->text(), QString("07:05"));
        QCOMPARE(ui.DateTimePicker1->time(), QTime(7, 5, 42));
        ui.DateTimePicker1->stepBy(1);  // the section under the cursor: hours
        QCOMPARE(ui.DateTimePicker1->time().second(), 42);
        // Restores the design-time value on the shared picker.
        ui.DateTimePicker1->setTime(QTime(17, 35, 20));
    }
};

AEROLYN_UI_TEST_MAIN(LayoutTest)
#include "layout_test.moc"
