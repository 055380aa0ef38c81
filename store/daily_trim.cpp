// The daily trim: the check on each timer tick, the cut of the data file to the retention (with its
// trim backup), and the trim log with its one-step backup.
#include "store/daily_trim.h"

#include <mutex>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/error.h"
#include "app/file_io.h"
#include "app/regional.h"
#include "store/stored_line.h"

namespace aerolyn {

namespace {

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

}  // namespace

DailyTrim::DailyTrim(SharedState& state, DataStore& store) : state_(state), store_(store) {}

void DailyTrim::tmrDailyTimerTimer() {
    if (!state_.settings.trim_data()) return;
    const Regional regional = state_.regional();
    const LocalDateTime now = state_.clock();
    const TimeOfDay at = state_.settings.trim_time();
    const std::string now_text = hh_mm_text(regional, now.hour, now.minute);
    if (now_text != hh_mm_text(regional, at.hour, at.minute)) return;

    // Noted before the trim, so a failed trim is not retried within the minute either.
    std::string minute = std::to_string(now.year) + "-" + std::to_string(now.month) + "-" + std::to_string(now.day) +
                         " " + now_text;
    if (last_trim_minute_ == minute) return;
    last_trim_minute_ = std::move(minute);
    TrimDataFile();
}

void DailyTrim::TrimDataFile() {
    const fs::path& data = state_.paths.DataFile;
    {
        // Held from the load to the save, so no append lands in between and is lost.
        std::lock_guard lock(state_.DataLock);
        std::error_code ec;
        if (!fs::exists(data, ec)) return;

        const std::int64_t now = unix_stamp(state_.clock());
        // A retention typed but not yet brought into range counts as its nearest bound.
        const std::int64_t days = TrimDaysRange.clamp(state_.settings.trim_days());
        const std::int64_t limit = now - (days * SecondsPerDay + SecondsPerDay);

        std::vector<std::string> lines = read_lines(data);
        write_lines(with_suffix(data, "BAK"), lines);

        std::vector<std::string> kept;
        kept.reserve(lines.size());
        for (auto& line : lines) {
            if (const auto text = leading_stamp_text(line)) {
                const auto stamp = try_str_to_int64(*text);
                // A stamp that is no number counts as now, so its line stays.
                if ((stamp ? *stamp : unix_stamp(state_.clock())) < limit) continue;
            }
            kept.push_back(std::move(line));
        }

        write_lines(data, kept);
        store_.note_rewritten();
    }
    WriteLogFile();
}

void DailyTrim::WriteLogFile() {
    const fs::path& log = state_.paths.LogFile;
    std::error_code ec;
    if (fs::exists(log, ec)) {
        fs::path bak = log;
        bak.replace_extension(".bak");
        try {
            copy_file_atomic(log, bak);
        } catch (...) {
            // The log backup is best effort.
        }
    }
    append_file(log, regional_date_time_text(state_.regional(), state_.clock()) + "  DataFile trimmed.\r\n");
}

}  // namespace aerolyn
