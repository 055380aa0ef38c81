// Shared by the window tests: a real program folder in a temporary directory (the built chart
// template copied in), an engine on it with fixed regional formats, data-file lines stamped
// relative to now, the message boxes captured instead of shown, a window on its own engine, and
// the delivery of the calls queued for the window.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTest>
#include <QUrl>

#include "base/clock.h"
#include "core/engine.h"
#include "support/temp_dir.h"
#include "ui/form1.h"
#include "ui/message_box.h"

namespace aerolyn::testing {

class ProgramFolder {
public:
    explicit ProgramFolder(bool withTemplate = true) {
        const std::filesystem::path app(AEROLYN_APP_DIR);
        if (withTemplate) std::filesystem::copy_file(app / "HighChart-template.htm", dir_ / "HighChart-template.htm");
    }
    // The chart script the page loads, for tests that look at the drawn chart.
    void copyScripts() const {
        const std::filesystem::path js = std::filesystem::path(AEROLYN_APP_DIR) / "js";
        if (std::filesystem::is_directory(js))
            std::filesystem::copy(js, dir_ / "js", std::filesystem::copy_options::recursive);
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path programFile() const { return dir_ / "aerolyn"; }
    std::filesystem::path settingsFile() const { return dir_ / "aerolyn.ini"; }
    std::filesystem::path dataFile() const { return dir_ / "Data" / "HCData.txt"; }
    std::filesystem::path chartFile() const { return dir_ / "HighChart.htm"; }
    // What the chart view is told to load: the built page, by its path.
    QUrl chartUrl() const { return QUrl::fromLocalFile(QString::fromStdString(chartFile().string())); }

    // The settings file: the section line, then the given "Key=value" lines.
    void writeSettings(const std::vector<std::string>& lines) const {
        std::string text = "[CO2 Sensor]\r\n";
        for (const auto& l : lines) text += l + "\r\n";
        write_bytes(settingsFile(), text);
    }

    // One line per reading, the i-th `ageSeconds[i]` seconds before now.
    void writeReadings(const std::vector<int>& ageSeconds) const {
        const std::int64_t now = unix_stamp(system_clock()());
        std::string text;
        int i = 0;
        for (int age : ageSeconds) {
            text += std::to_string(now - age) + ";" + std::to_string(600 + 40 * (i % 7)) + ";" +
                    std::to_string(40 + i % 11) + ".5;-6" + std::to_string(i % 10) + "\r\n";
            ++i;
        }
        write_bytes(dataFile(), text);
    }

    std::unique_ptr<Engine> makeEngine() const {
        auto e = std::make_unique<Engine>(programFile());
        e->state.regional = [] { return Regional{}; };
        return e;
    }

private:
    TempDir dir_;
};

// Captures every message box while it lives; a nested one hands the boxes back to the outer one
// when it goes, so a second window in a test never leaves the first showing real boxes.
class CapturedBoxes {
public:
    CapturedBoxes() : outer_(active_) {
        active_ = this;
        sinkInto(this);
    }
    ~CapturedBoxes() {
        active_ = outer_;
        sinkInto(outer_);
    }
    CapturedBoxes(const CapturedBoxes&) = delete;
    CapturedBoxes& operator=(const CapturedBoxes&) = delete;

    std::vector<ui::MessageRecord> boxes;

private:
    static void sinkInto(CapturedBoxes* c) {
        if (c == nullptr)
            ui::setMessageSink({});
        else
            ui::setMessageSink([c](const ui::MessageRecord& r) { c->boxes.push_back(r); });
    }
    inline static CapturedBoxes* active_ = nullptr;
    CapturedBoxes* outer_;
};

// A window on a fresh engine of the folder. The boxes are captured from before the start-up until
// after the window and its engine are gone, so nothing they show ever waits for a click.
class TestWindow {
public:
    // `prepare` adjusts the engine before the window's start-up reads it (a fixed clock, say).
    explicit TestWindow(const ProgramFolder& folder, const std::function<void(Engine&)>& prepare = {})
        : engine(prepared(folder, prepare)), window(*engine) {}

    // Shows the window and waits until it is on screen.
    [[nodiscard]] bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    std::vector<ui::MessageRecord>& boxes() { return captured.boxes; }
    ui::Form1Layout& controls() { return window.controls(); }

    CapturedBoxes captured;  // first: the last to go
    std::unique_ptr<Engine> engine;
    ui::TForm1 window;

private:
    static std::unique_ptr<Engine> prepared(const ProgramFolder& folder, const std::function<void(Engine&)>& prepare) {
        auto e = folder.makeEngine();
        if (prepare) prepare(*e);
        return e;
    }
};

inline std::string settingsText(const ProgramFolder& f) { return read_bytes(f.settingsFile()); }

// Delivers every queued call posted so far: whatever the core reported before this point has then
// reached the window, so a check after it needs no wait.
inline void deliverQueuedCalls() { QCoreApplication::sendPostedEvents(); }

}  // namespace aerolyn::testing
