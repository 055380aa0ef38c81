// The port conversion, the activation, and the hints after a refused low port or a port in use.
#include "core/server_start.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/convert.h"
#include "base/error.h"
#include "settings/settings_file.h"

namespace aerolyn {

namespace {

// Port 80 refused with EACCES counts; port 1024 does not, nor does any other error.
bool needs_privilege(int error_code, std::int32_t port) { return error_code == EACCES && port > 0 && port < 1024; }

// Whether a listen on every IPv4 interface at the port would work now, as the server's would
// (which reuses the address, so a port some closed connection still waits on counts as free).
bool can_listen(std::int32_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket nothing can be tested, so the port counts as not free.
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Both steps are tried because with SO_REUSEADDR a bind can succeed on a port where the listen
    // is then refused. The probe's socket is closed either way, leaving the port to the server.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string activation_hint(int error_code, std::int32_t port, std::optional<std::int32_t> free_port) {
    // The fixed 8841 stands in when the caller found no free port, and then without the claim that
    // it is free.
    const std::string suggestion =
        free_port ? "such as " + std::to_string(*free_port) + ", which is free now" : std::string("such as 8841");
    if (needs_privilege(error_code, port))
        return "Port " + std::to_string(port) +
               " is below 1024, and those need root or the CAP_NET_BIND_SERVICE capability: choose a port of 1024 or "
               "more, " + suggestion + ", or grant the program that capability.";
    // Here a missing free port gives the general "of 1024 or more" and not 8841, which may be the
    // very port in use.
    if (error_code == EADDRINUSE && port > 0)
        return "Port " + std::to_string(port) + " is in use by another program: choose another port, " +
               (free_port ? suggestion : std::string("of 1024 or more")) + ".";
    return {};
}

std::optional<std::int32_t> free_port_from(std::int32_t from) {
    // From 8841 this tries 8841 to 8940; from 65500 it ends at 65535, after 36 ports. A start of
    // zero or below tries nothing and gives none.
    for (std::int32_t port = from; port > 0 && port <= 65535 && port < from + 100; ++port)
        if (can_listen(port)) return port;
    return std::nullopt;
}

std::string no_readings_notice(const std::string& host, int port) {
    return "No readings yet: send GET /?id=<the Device ID setting>&leftaxis=...&rightaxis=...&rssi=... to http://" +
           host + ":" + std::to_string(port) + "/";
}

std::string this_host_name() {
    char name[256] = {};
    // The size passed is one less than the buffer's, so the zeroed last byte still ends a name
    // that fills it.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::optional<StartFailure> try_start_server(HttpServer& server, const SettingsStore& settings) {
    std::int32_t port = 0;
    try {
        // The conversion has its own try block, so a bad port text leaves as a SettingError before
        // the server is touched, while an activation failure is returned as a value.
        port = str_to_int(settings.port_text());
    } catch (const Error& e) {
        throw SettingError("Port", e.what());
    }
    try {
        server.start(port);
    } catch (const Error&) {
        server.stop();
        const Failure cause = current_failure();
        StartFailure failure{cause.text, std::nullopt};
        const int code = cause.code;
        // A refused port 80 is searched for from 8841, well above the privileged range. A port in
        // use is searched for from the next one up, but not below 1024: 8841 taken starts at 8842,
        // 80 taken at 1024. Port 65535 has no next port, so none is offered.
        if (needs_privilege(code, port))
            failure.free_port = free_port_from(OfferedPort);
        else if (code == EADDRINUSE && port > 0 && port < 65535)
            failure.free_port = free_port_from(std::max(port + 1, 1024));
        // Errors other than those two have an empty hint, and the text then stays a single line.
        if (const std::string hint = activation_hint(code, port, failure.free_port); !hint.empty())
            failure.text += "\n" + hint;
        return failure;
    }
    return std::nullopt;
}

std::optional<std::string> start_server(HttpServer& server, const SettingsStore& settings) {
    if (auto failure = try_start_server(server, settings)) return std::move(failure->text);
    return std::nullopt;
}

}  // namespace aerolyn
