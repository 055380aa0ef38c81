// Placing the chart picture on the system clipboard, replacing whatever it held.
#pragma once
#include <QImage>

namespace aerolyn::ui {

// Throws Error("Cannot open clipboard") when there is no clipboard or it did not take the image;
// the clipboard then keeps what it had.
void putImageOnClipboard(const QImage& image);

}  // namespace aerolyn::ui
