// The temporary files that atomic replacements write beside their target before the rename: their
// names, and the clean-up of those a killed process left behind.
#pragma once
#include <string_view>

#include "base/fs.h"

namespace aerolyn {

// A fresh name beside target: "." name ".tmp-" pid "-" count "-" random.
fs::path temp_name_for(const fs::path& target);

// Whether a file name has the form of the temporary files that the atomic writes make beside their
// target ("." name ".tmp-" pid "-" count "-" random).
bool is_temp_name(std::string_view name);
// Removes the temporary files in dir that a killed process of ours left: those whose process is
// gone. Failures are ignored; a file left behind is never served anyway.
void remove_stale_temp_files(const fs::path& dir);
// The same in dir and in every folder directly inside it (not one reached through a link): the
// rooms' folders under Data/ and rooms/, also those of a room no longer set.
void remove_stale_temp_files_with_subfolders(const fs::path& dir);

}  // namespace aerolyn
