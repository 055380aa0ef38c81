// Process set-up that Qt and Qt WebEngine read before the application object exists: the fixed
// 96 dpi pixel layout, shared GL contexts for the web view, and the WebEngine sandbox, which
// cannot run as root and is turned off then only.
#pragma once

namespace aerolyn::ui {

// Call first in main(), before QApplication is constructed.
void prepareQtEnvironment();

// The window's font: Arial (Liberation Sans through fontconfig where Arial is missing), by pixels.
inline constexpr const char* WindowFontFamily = "Arial";
inline constexpr int WindowFontPixels = 11;
inline constexpr int ValueLabelPixels = 15;

}  // namespace aerolyn::ui
