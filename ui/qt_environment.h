// Process set-up that Qt and Qt WebEngine read before the application object exists: the fixed
// 96 dpi pixel layout, shared GL contexts for the web view, the WebEngine sandbox, which cannot
// run as root and is turned off then only, and a console kept free of the browser engine's talk.
#pragma once

namespace aerolyn::ui {

// Whether the browser engine's logging is wanted on the console: --verbose or AEROLYN_VERBOSE set.
bool verboseConsole(bool verboseOption);

// Call first in main(), before QApplication is constructed. Unless verbose, the browser engine's
// and the page's console messages are kept out of the terminal; the program's own lines stay.
void prepareQtEnvironment(bool verbose = false);

// The window's font: Arial (Liberation Sans through fontconfig where Arial is missing), by pixels.
inline constexpr const char* WindowFontFamily = "Arial";
inline constexpr int WindowFontPixels = 11;
inline constexpr int ValueLabelPixels = 15;

}  // namespace aerolyn::ui
