// Where the window opens: at its design position on a screen with room for it, else centred on
// the screen, whole. The ctest entries run it on a small and on a large screen.
#include <cstdlib>

#include <QScreen>
#include <QTest>

#include "ui/window_placement.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn::testing;
using aerolyn::ui::placedPosition;

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    // A frame of 880 x 545: the window with a title bar and thin edges.
    void placed_position_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("room to spare") << QRect(0, 0, 1920, 1200) << QPoint(864, 389);
        QTest::newRow("exactly fits") << QRect(0, 0, 864 + 880, 389 + 545) << QPoint(864, 389);
        QTest::newRow("one pixel short") << QRect(0, 0, 864 + 880, 389 + 544) << QPoint(432, 194);
        QTest::newRow("1280x800 with a panel") << QRect(0, 32, 1280, 768) << QPoint(200, 143);
        QTest::newRow("second screen to the right") << QRect(1920, 0, 1280, 1024) << QPoint(2120, 239);
        QTest::newRow("smaller than the window") << QRect(0, 0, 800, 480) << QPoint(0, 0);
    }
    void placed_position() {
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        QCOMPARE(placedPosition(available, QSize(880, 545), QPoint(864, 389)), expected);
    }

    void the_window_opens_whole_on_the_screen() {
        const QByteArray expect = qgetenv("AEROLYN_EXPECT_PLACEMENT");
        if (expect.isEmpty()) QSKIP("run by ctest on a screen of a given size");
        ProgramFolder folder;
        TestWindow t(folder);
        QVERIFY(t.show());
        const QRect screen = t.window.screen()->availableGeometry();
        const QRect frame = t.window.frameGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                        .arg(frame.x()).arg(frame.y()).arg(frame.width())
                                                        .arg(frame.height()).arg(screen.width()).arg(screen.height())));
        QCOMPARE(t.window.size(), QSize(864, 497));  // placed, never shrunk
        if (expect == "design") {
            QCOMPARE(frame.topLeft(), QPoint(864, 389));
        } else {
            QVERIFY(frame.topLeft() != QPoint(864, 389));
            // Centred: as much room to the left as to the right, above as below, give or take the
            // decoration a window manager would add.
            QVERIFY(std::abs((frame.left() - screen.left()) - (screen.right() - frame.right())) <= 20);
            QVERIFY(std::abs((frame.top() - screen.top()) - (screen.bottom() - frame.bottom())) <= 60);
        }
    }
};

AEROLYN_UI_TEST_MAIN(PlacementTest)
#include "placement_test.moc"
