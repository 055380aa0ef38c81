// The machine's name and addresses through the resolver and getifaddrs.
#include "mqtt/page_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace aerolyn {

std::string choose_page_host(std::string_view host_name, std::string_view canonical_name,
                             const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6) {
    // Finding a dot first also proves the name is not empty, which back() needs. "box.lan"
    // qualifies; "box" and "box." do not.
    const bool qualified = canonical_name.find('.') != std::string_view::npos && canonical_name.back() != '.' &&
                           canonical_name != "localhost.localdomain";
    if (qualified) return std::string(canonical_name);
    for (const std::string& a : ipv4)
        if (a.rfind("127.", 0) != 0) return a;
    // A link-local address works only together with a zone naming the local interface, so it is of
    // no use in a link opened on another machine.
    for (const std::string& a : ipv6)
        if (a != "::1" && a.rfind("fe80:", 0) != 0) return "[" + a + "]";
    return std::string(host_name);
}

std::string page_host() {
    char name[256] = {};
    // The size less one keeps the last byte zero, so a cut name still ends; a failure empties the
    // name, which skips the lookup below.
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::string canonical;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name[0] && ::getaddrinfo(name, nullptr, &hints, &found) == 0) {
        // The resolver puts the canonical name in the first entry only, so the rest of the list is
        // not walked.
        if (found && found->ai_canonname) canonical = found->ai_canonname;
        ::freeaddrinfo(found);
    }
    std::vector<std::string> ipv4, ipv6;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
            // An interface may be listed without an address, and reading its family would then
            // follow a null pointer.
            if (!i->ifa_addr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (i->ifa_addr->sa_family == AF_INET &&
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
                ipv4.emplace_back(text);
            else if (i->ifa_addr->sa_family == AF_INET6 &&
                     ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text))
                ipv6.emplace_back(text);
        }
        ::freeifaddrs(interfaces);
    }
    return choose_page_host(name, canonical, ipv4, ipv6);
}

}  // namespace aerolyn
