// The host of the devices' links when no page address is set: a name or an address that other
// machines on the network reach, never a loopback or link-local one.
#include <gtest/gtest.h>

#include "mqtt/page_host.h"

namespace aerolyn {
namespace {

TEST(page_host, a_qualified_name_else_the_first_address_others_reach) {
    struct Case {
        const char* host;
        const char* canonical;
        std::vector<std::string> ipv4, ipv6;
        const char* chosen;
    };
    const Case cases[] = {
        {"pi", "pi.home.example", {"127.0.0.1", "192.168.1.20"}, {}, "pi.home.example"},
        {"vm", "vm", {"127.0.0.1", "10.0.2.15", "192.168.1.7"}, {}, "10.0.2.15"},
        // A resolver that answers with nothing, or with the loopback's own name.
        {"vm", "", {"127.0.1.1", "192.168.1.7"}, {}, "192.168.1.7"},
        {"vm", "localhost.localdomain", {"192.168.1.7"}, {}, "192.168.1.7"},
        {"vm", "vm", {"127.0.0.1"}, {"::1", "fe80::1", "2001:db8::5"}, "[2001:db8::5]"},
        {"vm", "vm", {"127.0.0.1"}, {"::1", "fe80::1"}, "vm"},
        {"", "", {}, {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_page_host(c.host, c.canonical, c.ipv4, c.ipv6), c.chosen) << c.host << " / " << c.canonical;
}

TEST(page_host, this_machine_gives_a_host_a_link_can_hold) {
    const std::string host = page_host();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find_first_of(" /\"<>"), std::string::npos) << host;
    EXPECT_NE(host.rfind("127.", 0), 0u) << host;
}

}  // namespace
}  // namespace aerolyn
