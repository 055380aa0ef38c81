// The program's fixed paths and the preparation of its folder at start-up.
#include "app/paths.h"

#include <unistd.h>

#include <string>

namespace aerolyn {

Paths Paths::for_program(const fs::path& program_file) {
    Paths p;
    std::error_code ec;
    fs::path abs = fs::absolute(program_file, ec);
    p.program_file = (ec ? program_file : abs).lexically_normal();
    p.ProgramDir = p.program_file.parent_path();
    p.DataFile = p.ProgramDir / "Data" / "HCData.txt";
    p.ChartFile = p.ProgramDir / "HighChart.htm";
    p.LogFile = p.ProgramDir / "Log.txt";
    p.TemplateFile = p.ProgramDir / "HighChart-template.htm";
    p.SettingsFile = fs::path(p.program_file).replace_extension(".ini");
    return p;
}

fs::path self_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // A program file replaced while it runs (a rebuild) is still the one whose folder counts.
    const std::string deleted = " (deleted)";
    std::string s = exe.string();
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe = s.substr(0, s.size() - deleted.size());
    return exe;
}

void prepare_program_dir(const Paths& paths) {
    std::error_code ec;
    // Created by full path, so that a failed change of directory cannot put them elsewhere.
    if (::chdir(paths.ProgramDir.c_str()) != 0) {
    }
    if (!fs::is_directory(paths.ProgramDir / "Data", ec)) fs::create_directory(paths.ProgramDir / "Data", ec);
    if (::chdir(paths.ProgramDir.c_str()) != 0) {
    }
    if (!fs::is_directory(paths.ProgramDir / "js", ec)) fs::create_directory(paths.ProgramDir / "js", ec);
}

}  // namespace aerolyn
