// A real mosquitto broker for the tests, on loopback with its own configuration (a login when
// asked), and mosquitto_sub reading everything below a prefix and Home Assistant's discovery topic.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "install/process.h"
#include "support/held_port.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string password = "s3cret-Pa55";

// mosquitto on loopback at that port, with a login when given a password file.
inline std::unique_ptr<RunningProgram> start_broker(const fs::path& dir, int port, bool login) {
    std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\nuser root\n";
    if (login) {
        RunResult p = run_command({"mosquitto_passwd", "-b", "-c", (dir / "passwords").string(), "aerolyn", password});
        EXPECT_EQ(p.status, 0) << p.output;
        conf += "allow_anonymous false\npassword_file " + (dir / "passwords").string() + "\n";
    } else {
        conf += "allow_anonymous true\n";
    }
    write_bytes(dir / "mosquitto.conf", conf);
    auto broker = std::make_unique<RunningProgram>(std::vector<std::string>{"mosquitto", "-c", (dir / "mosquitto.conf").string()});
    EXPECT_TRUE(broker->wait_for(std::regex("mosquitto version [^ ]+ running"), 30s)) << broker->output();
    return broker;
}

// A broker of a test's own: mosquitto on a free loopback port, its files in a folder the test
// may put its own beside.
struct LocalBroker {
    explicit LocalBroker(bool login = false) : process(start_broker(tmp.path(), held.port(), login)) {}
    int port() const { return held.port(); }
    TempDir tmp;
    const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
    std::unique_ptr<RunningProgram> process;
};

// subscribe() over TLS when given the CA file that signed the broker's certificate.
inline std::unique_ptr<RunningProgram> subscribe(int port, bool login, const std::string& prefix,
                                                 const fs::path& ca_file = {},
                                                 const std::string& discovery_prefix = "homeassistant") {
    std::vector<std::string> argv{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-v",
                                  "-t", std::string(prefix) + "/#", "-t", discovery_prefix + "/#"};
    if (login) argv.insert(argv.end(), {"-u", "aerolyn", "-P", password});
    if (!ca_file.empty()) argv.insert(argv.end(), {"--cafile", ca_file.string()});
    return std::make_unique<RunningProgram>(argv);
}

// Certificates made for one test with openssl: a CA ("ca.crt") that signed the broker's
// certificate for 127.0.0.1 ("broker.crt", "broker.key"), and another CA ("other-ca.crt").
inline void make_certificates(const fs::path& dir) {
    auto run = [](const std::vector<std::string>& argv) {
        RunResult r = run_command(argv);
        EXPECT_EQ(r.status, 0) << argv[1] << ": " << r.output;
    };
    const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    for (const char* ca : {"ca", "other-ca"}) {
        std::vector<std::string> argv{"openssl", "req", "-x509", "-days", "2", "-subj", std::string("/CN=aerolyn test ") + ca};
        argv.insert(argv.end(), key.begin(), key.end());
        argv.insert(argv.end(), {"-keyout", (dir / (std::string(ca) + ".key")).string(), "-out",
                                 (dir / (std::string(ca) + ".crt")).string()});
        run(argv);
    }
    std::vector<std::string> request{"openssl", "req", "-subj", "/CN=127.0.0.1"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(), {"-keyout", (dir / "broker.key").string(), "-out", (dir / "broker.csr").string()});
    run(request);
    write_bytes(dir / "broker.ext", "subjectAltName=IP:127.0.0.1\n");
    run({"openssl", "x509", "-req", "-days", "2", "-in", (dir / "broker.csr").string(), "-CA", (dir / "ca.crt").string(),
         "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-extfile", (dir / "broker.ext").string(), "-out",
         (dir / "broker.crt").string()});
}

// mosquitto on loopback speaking only TLS with the certificate make_certificates made, with a login.
inline std::unique_ptr<RunningProgram> start_tls_broker(const fs::path& dir, int port) {
    make_certificates(dir);
    RunResult p = run_command({"mosquitto_passwd", "-b", "-c", (dir / "passwords").string(), "aerolyn", password});
    EXPECT_EQ(p.status, 0) << p.output;
    write_bytes(dir / "mosquitto.conf", "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\nuser root\n" +
                                            "cafile " + (dir / "ca.crt").string() + "\ncertfile " +
                                            (dir / "broker.crt").string() + "\nkeyfile " + (dir / "broker.key").string() +
                                            "\nallow_anonymous false\npassword_file " + (dir / "passwords").string() + "\n");
    auto broker = std::make_unique<RunningProgram>(std::vector<std::string>{"mosquitto", "-c", (dir / "mosquitto.conf").string()});
    EXPECT_TRUE(broker->wait_for(std::regex("mosquitto version [^ ]+ running"), 30s)) << broker->output();
    return broker;
}

}  // namespace aerolyn::testing
