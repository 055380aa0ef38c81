// The folder's lock: one holder at a time, free again when the holder goes, and no file made.
#include <gtest/gtest.h>

#include "core/instance_lock.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

TEST(InstanceLock, one_holder_per_folder_until_it_goes) {
    testing::TempDir dir;
    {
        const InstanceLock first = InstanceLock::take(dir.path());
        ASSERT_TRUE(first.held()) << first.refusal();
        const InstanceLock second = InstanceLock::take(dir.path());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.refusal(), "another Aerolyn program is running on the folder " + dir.path().string() +
                                        ": only one may record there at a time");
        testing::TempDir other;
        EXPECT_TRUE(InstanceLock::take(other.path()).held());  // another folder is another program's
    }
    EXPECT_TRUE(InstanceLock::take(dir.path()).held());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    const InstanceLock missing = InstanceLock::take(dir / "missing");
    EXPECT_FALSE(missing.held());
    EXPECT_NE(missing.refusal().find("cannot open the folder"), std::string::npos) << missing.refusal();
}

}  // namespace
}  // namespace aerolyn
