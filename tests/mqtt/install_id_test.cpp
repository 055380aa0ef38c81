// The install id's keyed derivation against openssl's own HMAC-SHA256, so the key and the
// computation can never change unseen: another id would make every install's devices new in Home
// Assistant.
#include <gtest/gtest.h>

#include <regex>

#include "install/process.h"
#include "mqtt/install_id.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using namespace aerolyn::testing;

TEST(install_id, is_the_machine_keyed_hmac_of_the_application_key_and_the_place) {
    const std::string machine = "0123456789abcdef0123456789abcdef";
    const std::filesystem::path place = "/srv/aerolyn/aerolyn-server.ini";
    TempDir tmp;
    const unsigned char key[16] = {0x5c, 0x1e, 0x8a, 0x37, 0xd2, 0x04, 0x4b, 0x9f, 0xa6, 0x71, 0x3e, 0xc8, 0x0b, 0x92, 0xf5, 0x6d};
    write_bytes(tmp / "message", std::string(reinterpret_cast<const char*>(key), sizeof key) + place.string());
    const RunResult mac = run_command({"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + machine,
                                       (tmp / "message").string()});
    ASSERT_EQ(mac.status, 0) << mac.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mac.output, m, std::regex("= ([0-9a-f]{64})"))) << mac.output;
    EXPECT_EQ(derived_install_id(machine + "\n", place), m[1].str().substr(0, 16));

    // Another place is another install; the id shows nothing of the machine's.
    const std::string id = derived_install_id(machine, place);
    EXPECT_NE(derived_install_id(machine, "/srv/other/aerolyn-server.ini"), id);
    EXPECT_EQ(machine.find(id.substr(0, 8)), std::string::npos);
    EXPECT_NE(former_install_id(machine, place), id);
    for (const char* no_id : {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef00"})
        EXPECT_EQ(derived_install_id(no_id, place), "") << no_id;
}

}  // namespace
}  // namespace aerolyn
