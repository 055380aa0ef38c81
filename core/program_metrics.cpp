// The program's and the process's figures, read from the program's parts and from /proc.
#include "core/program_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "intake/exposition.h"

namespace aerolyn {

namespace {

using exposition::figure;

// A label's value as the exposition format quotes it.
std::string label_value(const std::string& text) {
    // A raw quote or line end would close the label or the sample early, so a"b comes out as a\"b
    // and a line end as a backslash and n.
    std::string out;
    for (const char c : text) {
        // No else follows this test: the backslash goes in first, then the character itself is
        // added by the else below.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::optional<double> boot_time_seconds() {
    std::ifstream stat("/proc/stat");
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            double seconds = 0;
            if (stat >> seconds) return seconds;
            return std::nullopt;
        }
        // Drops the rest of the line, so the next read gets a line's first word and not one of its
        // numbers.
        stat.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

}  // namespace

ProcessFigures process_figures() {
    ProcessFigures f;
    {
        // Field 22 of /proc/self/stat, after the command's closing parenthesis: the start in ticks.
        std::ifstream in("/proc/self/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself hold spaces or a ')', so only the
        // last one marks its end.
        const std::size_t close = all.rfind(')');
        const long ticks = ::sysconf(_SC_CLK_TCK);
        const auto boot = boot_time_seconds();
        if (close != std::string::npos && ticks > 0 && boot) {
            // Skipping the parenthesis and the space after it puts the stream at field 3.
            std::istringstream rest(all.substr(close + 2));
            std::string field;
            // Reads past fields 3 to 21, which leaves field 22 as the next one; the body has
            // nothing to do.
            for (int i = 3; i < 22 && rest >> field; ++i) {
            }
            unsigned long long start = 0;
            // The ticks count from boot: 12345 at 100 a second is 123.45 seconds after it.
            if (rest >> start) f.start_time_seconds = *boot + static_cast<double>(start) / static_cast<double>(ticks);
        }
    }
    {
        std::ifstream statm("/proc/self/statm");
        unsigned long long size = 0, resident = 0;
        // The file counts in pages, the second number being the resident ones: 2560 pages of 4096
        // bytes give 10485760.
        if (statm >> size >> resident) f.resident_bytes = resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    }
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        std::uint64_t n = 0;
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
        f.open_fds = n - 1;  // not the one this count holds open
    }
    rlimit limit{};
    // With no limit set, max_fds stays empty and its figure is left out.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) f.max_fds = limit.rlim_cur;
    return f;
}

std::string program_exposition(const ProgramFigures& p) {
    std::string out;
    // This asks whether a value is there, not whether it is true: a held false is still written,
    // as 0.
    if (p.mqtt_connected)
        figure(out, "aerolyn_mqtt_connected", "gauge", "1 while the MQTT broker is connected, else 0 (absent while publishing is off).",
               *p.mqtt_connected ? "1" : "0");
    if (p.mqtt_dropped)
        figure(out, "aerolyn_mqtt_dropped_total", "counter",
               "Stored readings never published because the MQTT broker did not take them while the queue was full.",
               std::to_string(*p.mqtt_dropped));
    figure(out, "aerolyn_chart_page_failures_total", "counter", "Chart page rebuilds that failed.",
           std::to_string(p.chart_failures));
    // These samples carry the name of the figure just above and must follow it directly, since the
    // format wants the lines of one metric in one group.
    for (const auto& [room, failures] : p.room_chart_failures)
        out += "aerolyn_chart_page_failures_total{room=\"" + label_value(room) + "\"} " + std::to_string(failures) + "\n";
    figure(out, "aerolyn_failed_accepts_total", "counter", "Connections the server could not accept (out of descriptors, say).",
           std::to_string(p.failed_accepts));
    const ProcessFigures f = process_figures();
    if (f.start_time_seconds) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", *f.start_time_seconds);
        figure(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.", text);
    }
    if (f.resident_bytes)
        figure(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", std::to_string(*f.resident_bytes));
    if (f.open_fds) figure(out, "process_open_fds", "gauge", "Number of open file descriptors.", std::to_string(*f.open_fds));
    if (f.max_fds) figure(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", std::to_string(*f.max_fds));
    return out;
}

}  // namespace aerolyn
