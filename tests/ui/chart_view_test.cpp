// The chart view: a right-click inside it opens the program's own menu at the cursor and never
// reaches the page, and "Copy" puts a picture of the chart panel on the clipboard; plus the
// screenshot of the window.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "base/error.h"
#include "page_script.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::TForm1;

namespace {

int visibleMenus() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(w) && w->isVisible()) ++n;
    return n;
}

using aerolyn::testing::pageValue;

// Whether the lower half of the picture, where the plot is, shows coloured lines: the two series
// are drawn in colour, the page's background, grid and text in shades of grey.
bool showsSeries(const QImage& picture) {
    int coloured = 0;
    for (int y = picture.height() / 2; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 80) ++coloured;
        }
    return coloured > 100;
}

}  // namespace

class ChartViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<TestWindow> win;
    TForm1* w = nullptr;

    // Right press (or double-click) with the cursor at the widget's point.
    void rightClick(QWidget* target, QPoint local, bool doubleClick = false) {
        const QPoint global = target->mapToGlobal(local);
        QCursor::setPos(global);
        QTRY_COMPARE(QCursor::pos(), global);
        if (doubleClick)
            QTest::mouseDClick(target, Qt::RightButton, {}, local);
        else
            QTest::mousePress(target, Qt::RightButton, {}, local);
        QTest::mouseRelease(target, Qt::RightButton, {}, local);
    }
    void closeMenu() {
        w->popupMenu()->hide();
        QTRY_COMPARE(visibleMenus(), 0);
    }
    QWidget* chartSurface() {
        // The view draws into a child widget that it creates with its first page.
        return w->controls().WebBrowser1->focusProxy() ? w->controls().WebBrowser1->focusProxy()
                                                        : w->controls().WebBrowser1;
    }

private slots:
    void initTestCase() {
        folder = std::make_unique<ProgramFolder>();
        folder->copyScripts();
        folder->writeSettings({"Port=0", "Days=3", "Chart Title=Office air"});
        // Three days of an office: CO2 up by day and down by night, humidity the other way round.
        const std::int64_t now = unix_stamp(system_clock()());
        std::string data;
        for (std::int64_t t = now - 3 * 86400; t <= now; t += 600) {
            const double day = std::sin(2 * M_PI * static_cast<double>(t % 86400) / 86400.0 - M_PI / 2);
            data += std::to_string(t) + ";" + std::to_string(620 + static_cast<int>(280 * std::max(0.0, day))) + ";" +
                    std::to_string(48 - static_cast<int>(9 * day)) + ".5;-61\r\n";
        }
        write_bytes(folder->dataFile(), data);
        win = std::make_unique<TestWindow>(*folder);
        w = &win->window;
        w->move(0, 0);
        QSignalSpy loaded(w->controls().WebBrowser1, &QWebEngineView::loadFinished);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(loaded.wait(20000));
        QVERIFY(loaded.first().first().toBool());
        QTRY_VERIFY(w->controls().WebBrowser1->focusProxy() != nullptr);
        // The page's script draws after the load, and the view shows it a frame or two later.
        QTRY_VERIFY_WITH_TIMEOUT(pageValue(w->controls().WebBrowser1, "window.aerolynChart !== undefined").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(showsSeries(w->controls().WebBrowser1->picture()), 20000);
    }
    void cleanupTestCase() {
        w = nullptr;
        win.reset();
    }

    void screenshot_of_the_window_with_a_chart() {
        const QImage shot = w->grab().toImage();
        QCOMPARE(shot.size(), QSize(864, 497));
        const QString dir = QString::fromUtf8(AEROLYN_BINARY_DIR) + "/screenshots";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(shot.save(dir + "/window.png"));
    }

    void download_csv_saves_the_readings_in_the_download_folder() {
        QTemporaryDir downloads;
        QVERIFY(downloads.isValid());
        auto* view = w->controls().WebBrowser1;
        view->setDownloadFolder(downloads.path());
        QSignalSpy saved(view, &aerolyn::ui::ChartView::downloadSaved);
        // The window is short enough to come whole, so the file has one line for each of its readings.
        const int readings = pageValue(view, "JSON.parse(document.getElementById('readings').textContent).t.length").toInt();
        QVERIFY(readings > 400);
        QCOMPARE(pageValue(view, "document.getElementById('csv').click(); true"), QVariant(true));
        QVERIFY(saved.wait(20000));

        const QString path = saved.first().first().toString();
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(downloads.path()).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("time,co2 (ppm),humidity (%),signal (dBm)\r"));
        QCOMPARE(lines.size(), 1 + readings + 1);  // the header, the readings, nothing after the last line end
        QVERIFY(lines.at(1).endsWith(",-61\r"));
        QVERIFY(w->controls().NoticePanel->text().startsWith(QStringLiteral("Saved ") + downloads.path()));
    }

    void right_click_in_the_chart_opens_copy_at_the_cursor() {
        QWidget* surface = chartSurface();
        const QPoint local = surface->rect().center();
        rightClick(surface, local);
        QMenu* menu = w->popupMenu();
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), surface->mapToGlobal(local));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QString("Copy"));
        QCOMPARE(visibleMenus(), 1);  // the view's own menu never shows
        closeMenu();

        rightClick(surface, local + QPoint(40, 20), true);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(visibleMenus(), 1);
        closeMenu();
    }

    void right_presses_in_the_chart_never_reach_the_page() {
        QWebEngineView* view = w->controls().WebBrowser1;
        QCOMPARE(pageValue(view, "window.presses = [];"
                                 "document.addEventListener('mousedown', function (e) { presses.push(e.button); }, true);"
                                 "true"),
                 QVariant(true));
        QWidget* surface = chartSurface();
        const QPoint local = surface->rect().center();
        rightClick(surface, local);
        closeMenu();
        rightClick(surface, local, true);
        closeMenu();
        // Presses reach the page in order: once it has this left one, it would have had the others.
        QTest::mouseClick(surface, Qt::LeftButton, {}, local);
        QTRY_VERIFY(pageValue(view, "presses.indexOf(0) >= 0").toBool());
        QCOMPARE(pageValue(view, "presses.join(',')").toString(), QString("0"));
    }

    void right_clicks_outside_the_chart_view_pass() {
        auto& ui = w->controls();
        const std::pair<QWidget*, QPoint> outside[] = {
            {ui.Panel2, QPoint(600, 20)},
            {ui.Panel1, QPoint(0, 0)},  // the bevel around the view
            {ui.btnServer, QPoint(5, 5)},
        };
        // A press, and a menu that it opens, are handled before the click returns.
        for (const auto& [widget, at] : outside) {
            rightClick(widget, at);
            QCOMPARE(visibleMenus(), 0);
        }
    }

    void copy_puts_the_panel_picture_alone_on_the_clipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText("before");
        QWidget* surface = chartSurface();
        rightClick(surface, surface->rect().center());
        QMenu* menu = w->popupMenu();
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(w->copyAction()).center());
        QTRY_VERIFY(!menu->isVisible());

        QTRY_VERIFY(clipboard->mimeData()->hasImage());
        QVERIFY(!clipboard->mimeData()->hasText());
        const QImage copied = clipboard->image();
        QCOMPARE(copied.size(), QSize(857, 389));
        // What the panel shows on screen: its bevel and the chart view inside it.
        const QImage onScreen = w->controls().Panel1->grab().toImage().convertToFormat(copied.format());
        QCOMPARE(copied, onScreen);
        QVERIFY(copied.pixel(0, 0) != copied.pixel(428, 194));
        QVERIFY(win->boxes().empty());
    }

    void a_clipboard_that_fails_is_reported_and_keeps_its_contents() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText("kept");
        w->setClipboardWriter([](const QImage&) { throw Error("Cannot open clipboard"); });
        w->Copy1Click();
        w->setClipboardWriter({});
        QCOMPARE(win->boxes().size(), std::size_t(1));
        QCOMPARE(win->boxes()[0].text, QString("Cannot open clipboard."));
        QCOMPARE(win->boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(clipboard->text(), QString("kept"));
        win->boxes().clear();
    }
};

AEROLYN_UI_TEST_MAIN(ChartViewTest)
#include "chart_view_test.moc"
