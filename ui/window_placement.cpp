// The main window's first position on the screen.
#include "ui/window_placement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace aerolyn::ui {

// Keeps the design position if the whole frame fits there, and otherwise centres the frame on the
// available area. For a width of 1920 and a frame of 816, x lies 552 from the left edge.
// placeOnScreen picks the screen and frame size, then moves the window to the result.
QPoint placedPosition(const QRect& available, const QSize& frame, const QPoint& design) {
    if (available.contains(QRect(design, frame))) return design;
    const int x = available.left() + std::max(0, (available.width() - frame.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - frame.height()) / 2);
    return {x, y};
}

void placeOnScreen(QWidget* window, const QPoint& design) {
    QScreen* screen = QGuiApplication::screenAt(design);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;  // no screen at all: nothing to fit on
    QMargins margins = AssumedFrameMargins;
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && !handle->frameMargins().isNull())
        margins = handle->frameMargins();
    // size() leaves out the decoration while move() positions the frame's corner, so the margins
    // are added first.
    const QSize frame = window->size().grownBy(margins);
    window->move(placedPosition(screen->availableGeometry(), frame, design));
}

}  // namespace aerolyn::ui
