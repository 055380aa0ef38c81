// Installing the build to a temporary prefix and building and unpacking the .debs, for the tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "install/process.h"

namespace aerolyn::testing {

inline const std::filesystem::path build_dir = AEROLYN_BINARY_DIR;

inline void install_to(const std::filesystem::path& prefix) {
    RunResult r = run_command({AEROLYN_CMAKE, "--install", build_dir.string(), "--prefix", prefix.string()});
    ASSERT_EQ(r.status, 0) << r.output;
}

// Builds the .debs into dir and gives their paths by package name (none, with a failure, when
// cpack made none).
inline std::map<std::string, std::filesystem::path> build_debs(const std::filesystem::path& dir) {
    RunResult r = run_command({AEROLYN_CPACK, "--config", (build_dir / "CPackConfig.cmake").string(), "-B", dir.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::filesystem::path> debs;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".deb") continue;
        const std::string name = e.path().filename().string();
        debs[name.substr(0, name.find('_'))] = e.path();
    }
    if (debs.empty()) ADD_FAILURE() << "no .deb in " << dir << "\n" << r.output;
    return debs;
}

inline void extract_deb(const std::filesystem::path& deb, const std::filesystem::path& root) {
    RunResult x = run_command({"dpkg-deb", "-x", deb.string(), root.string()});
    ASSERT_EQ(x.status, 0) << x.output;
}

}  // namespace aerolyn::testing
