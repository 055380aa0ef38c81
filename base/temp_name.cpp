// Temporary-file names: made, recognised by their form, and cleaned up after a killed process.
#include "base/temp_name.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "base/file_io.h"

namespace aerolyn {

namespace {

// The pid of a temporary file's name, or 0 when the name has not the form temp_name_for gives.
pid_t temp_name_pid(std::string_view name) {
    auto at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return 0;
    std::string_view rest = name.substr(at + 5);
    long long pid = 0;
    int pieces = 0;
    for (;;) {
        auto dash = rest.find('-');
        std::string_view digits = rest.substr(0, dash);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
        if (pieces++ == 0)
            for (char c : digits) pid = pid * 10 + (c - '0');
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (pieces != 3 || pid <= 0 || pid > INT32_MAX) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

fs::path temp_name_for(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string name(1, '.');
    name += target.filename().string();
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on the chained operator+ form.
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += '-';
    name += std::to_string(rng() % 1000000);
    return target.parent_path() / name;
}

bool is_temp_name(std::string_view name) { return temp_name_pid(name) != 0; }

void remove_stale_temp_files(const fs::path& dir) {
    for (const FolderEntry& entry : list_folder(dir)) {
        const pid_t pid = temp_name_pid(entry.name);
        // A live process may be about to rename its file into place.
        if (pid == 0 || (pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM))) continue;
        if (entry.regular_file) remove_file(dir / entry.name);
    }
}

void remove_stale_temp_files_with_subfolders(const fs::path& dir) {
    remove_stale_temp_files(dir);
    for (const FolderEntry& entry : list_folder(dir))
        if (entry.folder) remove_stale_temp_files(dir / entry.name);
}

}  // namespace aerolyn
