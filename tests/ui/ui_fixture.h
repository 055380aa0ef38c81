// Shared by the window tests: a real program folder in a temporary directory (the built chart
// template copied in), an engine on it with fixed regional formats, data-file lines stamped
// relative to now, and the message boxes captured instead of shown.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QTest>

#include "app/clock.h"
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

// Captures every message box while it lives.
class CapturedBoxes {
public:
    CapturedBoxes() {
        ui::setMessageSink([this](const ui::MessageRecord& r) { boxes.push_back(r); });
    }
    ~CapturedBoxes() { ui::setMessageSink({}); }
    CapturedBoxes(const CapturedBoxes&) = delete;
    CapturedBoxes& operator=(const CapturedBoxes&) = delete;

    std::vector<ui::MessageRecord> boxes;
};

inline std::string settingsText(const ProgramFolder& f) { return read_bytes(f.settingsFile()); }

}  // namespace aerolyn::testing
