// The texts of the broker's failures as the log shows them: every code the client loop can give
// has a text that says what happened, the keepalive timeout of a broker that stopped answering too.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include "mqtt/mqtt_publisher.h"

namespace aerolyn {
namespace {

TEST(mqtt_text, every_failure_of_the_loop_has_a_clear_text) {
    EXPECT_EQ(mqtt_error_text(MOSQ_ERR_KEEPALIVE), "The broker did not answer within the keepalive time.");
    EXPECT_EQ(mqtt_error_text(MOSQ_ERR_CONN_LOST), "The connection was lost.");
    for (int rc = MOSQ_ERR_NOMEM; rc <= MOSQ_ERR_ALREADY_EXISTS; ++rc) {
        if (rc == MOSQ_ERR_UNKNOWN) continue;  // the library's own "unknown"
        EXPECT_NE(mqtt_error_text(rc), "Unknown error.") << rc;
    }
}

}  // namespace
}  // namespace aerolyn
