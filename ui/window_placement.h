// Where the main window opens: at its design position when it fits there on the screen it opens
// on, otherwise centred on that screen, so no part of it is out of reach.
#pragma once
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace aerolyn::ui {

// The top-left corner of the window's frame: design when the whole frame fits inside available,
// else the frame centred on available (its top-left corner kept inside when it is the larger).
QPoint placedPosition(const QRect& available, const QSize& frame, const QPoint& design);

// The decoration a window manager adds, until the real one is known: a title bar and thin edges.
inline constexpr QMargins AssumedFrameMargins{8, 40, 8, 8};

// Moves a window that is not shown yet onto the screen that holds its design position (or the
// primary screen), by placedPosition.
void placeOnScreen(QWidget* window, const QPoint& design);

}  // namespace aerolyn::ui
