// The program's fixed paths, all derived from the program folder (by default the one that holds the
// program file, or the one the command line names), and the start-up preparation of that folder
// (working directory, "Data" and "js").
#pragma once
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace aerolyn {

struct Paths {
    fs::path program_file;   // the executable
    fs::path own_dir;        // its folder: the chart template and scripts it was installed with
    fs::path ProgramDir;     // the program folder: own_dir unless the command line names another
    fs::path DataFile;       // ProgramDir/Data/HCData.txt
    fs::path ChartFile;      // ProgramDir/HighChart.htm
    fs::path LogFile;        // ProgramDir/Log.txt
    fs::path TemplateFile;   // ProgramDir/HighChart-template.htm, else own_dir's (see below)
    fs::path SettingsFile;   // ProgramDir/<program file's name with the extension ".ini">
    fs::path credentials_dir;  // the service's credentials ($CREDENTIALS_DIRECTORY); empty outside one

    // folder: another program folder; its own chart template is used when it has one, else the
    // one in own_dir. settings: another settings file. Relative paths are taken from the working
    // directory of this moment.
    static Paths for_program(const fs::path& program_file, const fs::path& folder = {}, const fs::path& settings = {});

    // Whether the program folder is elsewhere than the program, so that its scripts ("js/") are
    // served from own_dir.
    bool folder_moved() const { return ProgramDir != own_dir; }

    // The service's MQTT password credential, where there is a credentials folder.
    fs::path mqtt_credential() const { return credentials_dir.empty() ? fs::path() : credentials_dir / "mqtt-password"; }

    // A room's files, by its folder: Data/<folder>/HCData.txt, rooms/<folder>/HighChart.htm and
    // Data/<folder>/Log.txt.
    fs::path room_data_file(const std::string& folder) const { return ProgramDir / "Data" / folder / "HCData.txt"; }
    fs::path room_chart_file(const std::string& folder) const { return ProgramDir / "rooms" / folder / "HighChart.htm"; }
    fs::path room_log_file(const std::string& folder) const { return ProgramDir / "Data" / folder / "Log.txt"; }
};

// The running executable, from /proc/self/exe.
fs::path self_executable();

// Whether the file lies inside the folder, by its letters or by its real path (links followed).
bool lies_inside(const fs::path& file, const fs::path& folder);

// Makes ProgramDir the working directory and creates "Data", and "js" when the program folder is the
// program's own, when missing; failures are ignored (later writes report them). Throws
// FolderRefused, before anything is made, when the program folder or "Data" is unfit.
void prepare_program_dir(const Paths& paths);

// A folder the program writes and serves must be its user's own, with no one else allowed to write
// to it: whoever can add names there can put a link where a data file goes and have its target
// copied into a backup that is served. What is wrong with one, with the way out; empty when it
// is fit or missing. A link to a folder counts as that folder.
std::string unfit_folder_reason(const fs::path& dir);

// The start's refusal of an unfit folder.
class FolderRefused : public Error {
public:
    using Error::Error;
};
// Throws FolderRefused "refusing to use the folder <dir>: <reason>" for an unfit folder.
void check_folder(const fs::path& dir);
// The program folder and its "Data".
void check_program_dir(const Paths& paths);

// Creates the folder (and with Parents::make those above it that are missing), writable by its
// owner alone whatever the umask allows; false when it is still no folder.
enum class Parents { keep, make };
bool make_folder(const fs::path& dir, Parents parents = Parents::make);

}  // namespace aerolyn
