// The tree's one short name for std::filesystem.
#pragma once
#include <filesystem>

namespace aerolyn {

namespace fs = std::filesystem;

}  // namespace aerolyn
