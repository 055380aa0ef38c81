// The program's fixed paths and the preparation of its folder at start-up.
#include "settings/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/file_io.h"

namespace aerolyn {

namespace {

fs::path absolute_normal(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    fs::path normal = (ec ? path : abs).lexically_normal();
    // "DIR/" and "DIR" are one folder.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

Paths Paths::for_program(const fs::path& program_file, const fs::path& folder, const fs::path& settings) {
    Paths p;
    p.program_file = absolute_normal(program_file);
    p.own_dir = p.program_file.parent_path();
    p.ProgramDir = folder.empty() ? p.own_dir : absolute_normal(folder);
    p.DataFile = p.ProgramDir / "Data" / "HCData.txt";
    p.ChartFile = p.ProgramDir / "HighChart.htm";
    p.LogFile = p.ProgramDir / "Log.txt";
    p.TemplateFile = p.ProgramDir / "HighChart-template.htm";
    if (p.folder_moved() && !file_exists(p.TemplateFile)) p.TemplateFile = p.own_dir / "HighChart-template.htm";
    p.SettingsFile = settings.empty() ? p.ProgramDir / fs::path(p.program_file.filename()).replace_extension(".ini")
                                      : absolute_normal(settings);
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials && *credentials)
        p.credentials_dir = absolute_normal(credentials);
    return p;
}

bool lies_inside(const fs::path& file, const fs::path& folder) {
    const auto within = [](const fs::path& f, const fs::path& dir) {
        auto [dir_end, it] = std::mismatch(dir.begin(), dir.end(), f.begin(), f.end());
        return dir_end == dir.end() && it != f.end();
    };
    if (within(absolute_normal(file), absolute_normal(folder))) return true;
    std::error_code ec, ec2;
    const fs::path real_file = fs::weakly_canonical(file, ec), real_folder = fs::weakly_canonical(folder, ec2);
    return !ec && !ec2 && within(real_file, real_folder);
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

namespace {

std::string user_text(uid_t uid) {
    std::string text = std::to_string(uid);
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        text = std::string(found->pw_name) + " (" + text + ")";
    return text;
}

std::string quoted_for_shell(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string unfit_folder_reason(const fs::path& dir) {
    struct stat st {};
    if (file_call::stat(dir, st) != 0) return {};
    // Something else in the way only makes the writes into it fail, and they say so.
    if (!S_ISDIR(st.st_mode)) return {};
    // Root's own folders are root's to use; root in another user's folder is refused like anyone.
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + user_text(st.st_uid) + ", not to " + user_text(::geteuid()) +
               ", who runs the program; use a folder of your own";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::string(st.st_mode & S_IWOTH ? "others" : "its group") +
               " may write to it; run: chmod go-w " + quoted_for_shell(dir.string());
    return {};
}

void check_folder(const fs::path& dir) {
    if (std::string reason = unfit_folder_reason(dir); !reason.empty())
        throw FolderRefused("refusing to use the folder " + dir.string() + ": " + reason);
}

bool make_folder(const fs::path& dir, Parents parents) {
    if (is_folder(dir)) return true;
    if (parents == Parents::make && dir.has_parent_path() && dir.parent_path() != dir)
        make_folder(dir.parent_path(), parents);
    return make_durable_folder(dir);
}

void check_program_dir(const Paths& paths) {
    check_folder(paths.ProgramDir);
    check_folder(paths.ProgramDir / "Data");
}

void prepare_program_dir(const Paths& paths) {
    check_program_dir(paths);
    // Relative names are the program folder's; the folders are made by full path, so a failed
    // change of directory cannot put them elsewhere (and what then uses a relative name fails).
    [[maybe_unused]] const int moved = ::chdir(paths.ProgramDir.c_str());
    make_folder(paths.ProgramDir / "Data", Parents::keep);
    if (!paths.folder_moved()) make_folder(paths.ProgramDir / "js", Parents::keep);
}

}  // namespace aerolyn
