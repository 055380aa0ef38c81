// The desktop program aerolyn: its options, the Qt application, the main window on the core, the
// message loop.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "core/instance_lock.h"
#include "settings/command_line.h"
#include "settings/program_options.h"
#include "settings/paths.h"
#include "core/engine.h"
#include "ui/close_signals.h"
#include "ui/form1.h"
#include "ui/message_box.h"
#include "ui/qt_environment.h"

namespace {

constexpr const char* ProgramName = "aerolyn";

// Qt's own options, as QApplication takes them ("-name" or "--name"); the first set takes a value.
bool isQtOption(std::string name, bool& takesValue) {
    static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                            "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                            "stylesheet", "name", "title", "visual"};
    static const char* const without[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    name.erase(0, name.rfind("--", 0) == 0 ? 2 : 1);
    const std::size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    name = name.substr(0, eq);
    for (const char* n : withValue)
        if (name == n) {
            takesValue = !inlineValue;
            return true;
        }
    for (const char* n : without)
        if (name == n && !inlineValue) {
            takesValue = false;
            return true;
        }
    takesValue = false;
    return name == "qmljsdebugger" && inlineValue;
}

int usageError(const std::string& error) { return aerolyn::usage_error(ProgramName, error); }

}  // namespace

int main(int argc, char** argv) {
    // Ours are taken first, so --help and --version need no display; the rest is Qt's to take.
    const aerolyn::CommandLine options =
        aerolyn::parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), true);
    if (const auto status = aerolyn::exit_for_action(options, ProgramName, AEROLYN_VERSION)) return *status;
    // What is neither ours nor Qt's is refused before a display is needed.
    for (std::size_t i = 0; i < options.others.size(); ++i) {
        const std::string& other = options.others[i];
        bool takesValue = false;
        if (other.size() < 2 || other[0] != '-' || !isQtOption(other, takesValue))
            return usageError((other.rfind('-', 0) == 0 && other != "--" ? "unknown option '" : "unexpected argument '") +
                              (other == "--" && i + 1 < options.others.size() ? options.others[i + 1] : other) + "'");
        if (takesValue && ++i >= options.others.size()) return usageError("option " + other + " needs a value");
    }
    if (const auto status = aerolyn::exit_for_folder(options, ProgramName)) return *status;
    // Made absolute now, while the working directory is the caller's.
    aerolyn::Paths paths = aerolyn::Paths::for_program(aerolyn::self_executable(), options.folder.value_or(""),
                                                       options.settings.value_or(""));

    std::vector<std::string> qtArgs{argc > 0 ? argv[0] : ProgramName};
    qtArgs.insert(qtArgs.end(), options.others.begin(), options.others.end());
    std::vector<char*> qtArgv;
    for (std::string& a : qtArgs) qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());

    aerolyn::ui::prepareQtEnvironment(aerolyn::ui::verboseConsole(options.verbose));
    QApplication app(qtArgc, qtArgv.data());
    // What Qt did not take either is no option of either.
    const QStringList left = QCoreApplication::arguments();
    if (left.size() > 1) return usageError("unknown option '" + left.at(1).toStdString() + "'");
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(AEROLYN_APP_ID));
    // Regional formats come from the user's locale, as Qt itself reads them.
    std::setlocale(LC_ALL, "");

    // Refused before the window exists, so that nothing in a folder others could change is written.
    try {
        aerolyn::check_program_dir(paths);
    } catch (const aerolyn::FolderRefused& e) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.what());
        aerolyn::ui::showMessage(nullptr, QMessageBox::Critical, QString::fromUtf8(ProgramName),
                                 QString::fromStdString(aerolyn::failure_text(e.what())));
        return 1;
    }
    // A second program on the folder would write the same files, and hold the port "in use".
    const aerolyn::InstanceLock lock = aerolyn::InstanceLock::take(paths.ProgramDir);
    if (!lock.held()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, lock.refusal().c_str());
        aerolyn::ui::showMessage(nullptr, QMessageBox::Critical, QString::fromUtf8(ProgramName),
                                 QString::fromStdString(aerolyn::failure_text(lock.refusal())));
        return 1;
    }
    aerolyn::Engine engine(std::move(paths));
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
