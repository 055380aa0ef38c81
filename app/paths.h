// The program's fixed paths, all derived from the folder that holds the program file, and the
// start-up preparation of that folder (working directory, "Data" and "js").
#pragma once
#include "app/fs.h"

namespace aerolyn {

struct Paths {
    fs::path program_file;   // the executable
    fs::path ProgramDir;     // its folder
    fs::path DataFile;       // ProgramDir/Data/HCData.txt
    fs::path ChartFile;      // ProgramDir/HighChart.htm
    fs::path LogFile;        // ProgramDir/Log.txt
    fs::path TemplateFile;   // ProgramDir/HighChart-template.htm
    fs::path SettingsFile;   // program_file with its extension replaced by ".ini"

    static Paths for_program(const fs::path& program_file);
};

// The running executable, from /proc/self/exe.
fs::path self_executable();

// Makes ProgramDir the working directory and creates "Data" and "js" when missing; failures are
// ignored (later writes report them).
void prepare_program_dir(const Paths& paths);

}  // namespace aerolyn
