// The README's quick path, step by step on a fresh program folder: the settings tab's port and
// device id, then Start Server, then the README's own simulator line, which must store readings.
#include <fstream>
#include <regex>
#include <sstream>

#include <QTest>

#include "install/process.h"
#include "support/held_port.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// The README's simulator line that ends by itself (it gives a count).
std::string readme_simulator_line() {
    std::ifstream readme(std::string(AEROLYN_SOURCE_DIR) + "/README.md");
    std::string line;
    const std::regex ending(R"(^build-run/aerolyn-sensor-sim \S+ \d+ \S+ \d+ \d+\b)");
    while (std::getline(readme, line)) {
        std::smatch m;
        if (std::regex_search(line, m, ending)) return m.str();
    }
    return {};
}

}  // namespace

class QuickPathTest : public QObject {
    Q_OBJECT

private slots:
    void the_readmes_steps_store_the_simulators_readings() {
        const std::string line = readme_simulator_line();
        QVERIFY2(!line.empty(), "no simulator line with a count in the README");
        std::istringstream words(line);
        std::string program, host, port, id;
        words >> program >> host >> port >> id;

        // Another program on this machine may hold the README's port; the steps are the same.
        std::string command = std::string(AEROLYN_BINARY_DIR) + "/" + line.substr(line.find("aerolyn-sensor-sim"));
        if (!HeldPort::try_listening(std::stoi(port))) {
            const HeldPort free = HeldPort::reserved();
            const std::string other = std::to_string(free.port());
            command = std::regex_replace(command, std::regex(" " + port + " "), " " + other + " ");
            port = other;
        }

        ProgramFolder folder;  // as scripts/run leaves it: no settings file yet
        TestWindow t(folder);
        auto& ui = t.controls();
        QCOMPARE(ui.edServerPort->text(), QString("80"));
        QVERIFY(ui.edDeviceID->text().isEmpty());

        ui.PageControl1->setCurrentIndex(1);  // the settings tab
        QVERIFY(ui.edServerPort->isEnabled() && ui.edDeviceID->isEnabled());
        ui.edServerPort->clear();
        QTest::keyClicks(ui.edServerPort, QString::fromStdString(port));
        ui.edDeviceID->clear();
        QTest::keyClicks(ui.edDeviceID, QString::fromStdString(id));
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QVERIFY2(t.boxes().empty(), t.boxes().empty() ? "" : qPrintable(t.boxes()[0].text));
        QVERIFY(t.engine->server.active());

        const RunResult sim = run_command({"sh", "-c", command});
        QVERIFY2(sim.status == 0, sim.output.c_str());
        QVERIFY2(sim.output.find(": stored\n") != std::string::npos, sim.output.c_str());
        QVERIFY(!read_bytes(folder.dataFile()).empty());
    }
};

AEROLYN_UI_TEST_MAIN(QuickPathTest)
#include "quick_path_test.moc"
