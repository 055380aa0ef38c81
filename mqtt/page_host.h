// The name by which a phone or another machine reaches this one, for the devices' links in Home
// Assistant when "MQTT Page Address" is empty: a bare host name rarely resolves elsewhere.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn {

// The choice, from what the machine tells: its fully qualified name when its canonical name has a
// domain, else its first IPv4 address that is no loopback, else its first IPv6 address that is
// neither loopback nor link-local (in brackets, as a URL needs), else the bare host name; empty
// when there is none. Addresses in their text form, in the machine's order.
std::string choose_page_host(std::string_view host_name, std::string_view canonical_name,
                             const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6);

// This machine's: gethostname, its canonical name as the resolver gives it, and its interfaces'
// addresses.
std::string page_host();

}  // namespace aerolyn
