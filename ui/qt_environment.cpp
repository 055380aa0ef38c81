// Qt set-up before the application object: dpi, GL sharing, the WebEngine sandbox as root, and
// the browser engine's console talk filtered out unless asked for.
#include "ui/qt_environment.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

namespace aerolyn::ui {

namespace {

void setIfUnset(const char* name, const QByteArray& value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

void addChromiumFlag(const QByteArray& flag) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag)) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QtMessageHandler g_defaultHandler = nullptr;

// The engine's start-up report, its sandbox and runtime-folder notes, the page's console: none of
// it is the user's business in a terminal.
bool isEngineTalk(const QMessageLogContext& context, const QString& text) {
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    return category.startsWith("qt.webengine") || category == "js" || text.startsWith(QLatin1String("Sandboxing disabled")) ||
           text.startsWith(QLatin1String("QStandardPaths: ")) || text.contains(QLatin1String("XDG_RUNTIME_DIR"));
}

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg && isEngineTalk(context, text)) return;
    g_defaultHandler(type, context, text);
}

}  // namespace

bool verboseConsole(bool verboseOption) { return verboseOption || qEnvironmentVariableIsSet("AEROLYN_VERBOSE"); }

void prepareQtEnvironment(bool verbose) {
    if (!verbose) {
        g_defaultHandler = qInstallMessageHandler(quietHandler);
        // Chromium's own log lines (written past Qt) only when fatal.
        addChromiumFlag("--log-level=3");
    }
    // The layout is in pixels at 96 dpi and is not scaled to the screen.
    setIfUnset("QT_FONT_DPI", "96");
    setIfUnset("QT_ENABLE_HIGHDPI_SCALING", "0");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium refuses to start its sandbox as root; for anyone else it stays on.
    if (::geteuid() == 0) {
        addChromiumFlag("--no-sandbox");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

}  // namespace aerolyn::ui
