// Where one sensor's parts (store, chart builder, trim) keep what is that sensor's own: its data
// file, chart page and trim log, the lock that guards its data file, and its latest texts. The
// first sensor's are the program's (Data/HCData.txt, HighChart.htm, Log.txt, DataLock, the current
// reading); each room has its own, so a room is the same parts made once more.
#pragma once
#include <mutex>
#include <string>

#include "state/current_reading.h"
#include "base/fs.h"

namespace aerolyn {

struct SensorSite {
    std::string room;  // the room's name; empty for the first sensor
    fs::path DataFile, ChartFile, LogFile;
    std::mutex* DataLock = nullptr;
    CurrentReading* reading = nullptr;

    bool is_room() const { return !room.empty(); }
};

}  // namespace aerolyn
