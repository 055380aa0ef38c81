// The desktop program aerolyn: the Qt application, the main window on the core, the message loop.
#include <clocale>

#include <QApplication>

#include "app/paths.h"
#include "core/engine.h"
#include "ui/close_signals.h"
#include "ui/form1.h"
#include "ui/qt_environment.h"

int main(int argc, char** argv) {
    aerolyn::ui::prepareQtEnvironment();
    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(AEROLYN_APP_ID));
    // Regional formats come from the user's locale, as Qt itself reads them.
    std::setlocale(LC_ALL, "");

    aerolyn::Engine engine(aerolyn::self_executable());
    aerolyn::ui::CloseSignals closeSignals;
    // A signal is a close request; once granted, the program ends.
    bool ended = false;
    const auto wireSignals = [&closeSignals, &ended](aerolyn::ui::TForm1& w) {
        QObject::connect(&closeSignals, &aerolyn::ui::CloseSignals::closeRequested, &w, [&w, &ended] {
            if (!w.close()) return;
            ended = true;
            QCoreApplication::exit(0);  // every event loop, an open box's too
        });
    };
    aerolyn::ui::TForm1 window(engine, nullptr, wireSignals);
    if (ended) return 0;
    window.show();
    return app.exec();
}
