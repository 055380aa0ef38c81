// aerolyn-default-settings FILE: writes the settings file the package installs for the system
// service, every setting at the value the headless program writes at its first start. TrimTime is
// left out: a missing one is the time of the start, read in the service's own regional format.
#include <cstdio>
#include <exception>
#include <string>

#include "base/file_io.h"
#include "settings/ini_file.h"
#include "settings/regional.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
    using namespace aerolyn;
    if (argc != 2) {
        std::fputs("usage: aerolyn-default-settings FILE\n", stderr);
        return 2;
    }
    try {
        const fs::path file = argv[1];
        remove_file(file);
        IniFile ini(file);
        write_default_settings(ini, Regional{}, TimeOfDay{});
        std::string text = ini.read_text(), kept;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            if (text.compare(at, 9, "TrimTime=") != 0) kept.append(text, at, end - at);
            at = end;
        }
        write_file_atomic(file, kept);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aerolyn-default-settings: %s\n", e.what());
        return 1;
    }
    return 0;
}
