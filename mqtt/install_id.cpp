// The install id's derivations, the keyed one with OpenSSL's HMAC.
#include "mqtt/install_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "base/file_io.h"

namespace aerolyn {

namespace {

// This application's own key, fixed for good: another key would make every install a new one.
constexpr unsigned char application_key[16] = {0x5c, 0x1e, 0x8a, 0x37, 0xd2, 0x04, 0x4b, 0x9f,
                                                0xa6, 0x71, 0x3e, 0xc8, 0x0b, 0x92, 0xf5, 0x6d};

// Dots are resolved by text alone: "conf/../a.ini" and "a.ini" give one place, but a symbolic link
// stays a place of its own. When no absolute path can be had, the path is used as given.
std::string place_of(const std::filesystem::path& settings_file) {
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::absolute(settings_file, ec);
    return (ec ? settings_file : where).lexically_normal().string();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of("\r\n \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of("\r\n \t") - first + 1));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads eight bytes, so the caller must hold at least that many. Each snprintf writes two digits
// and a NUL that the next pair overwrites; the last NUL lands in hex[16].
std::string hex16(const unsigned char* bytes) {
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return std::string(hex, 16);
}

}  // namespace

std::string derived_install_id(std::string_view machine_id, const std::filesystem::path& settings_file) {
    const std::string id = trimmed(machine_id);
    // Counted after trimming, so a line end does no harm; a dashed form has 36 characters and is
    // refused.
    if (id.size() != 32) return {};
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) {
        const int high = hex_digit(id[2 * i]), low = hex_digit(id[2 * i + 1]);
        if (high < 0 || low < 0) return {};
        // High digit first: "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    std::string message(reinterpret_cast<const char*>(application_key), sizeof application_key);
    message += place_of(settings_file);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    if (!HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
              &mac_size) ||
        mac_size < 8)
        return {};
    return hex16(mac);
}

std::string former_install_id(std::string_view machine_id, const std::filesystem::path& settings_file) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The text goes in untrimmed, its line end included, unlike in derived_install_id: trimming it
    // would change the id. As unsigned char, bytes above 0x7f are not sign-extended into the upper
    // bits of h.
    for (unsigned char c : std::string(machine_id) + '\n' + place_of(settings_file)) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string machine_id() {
    try {
        std::string text = read_file("/etc/machine-id");
        // Blank text counts as no id; other text keeps its line end, which former_install_id
        // hashes.
        if (text.find_first_not_of("\r\n ") != std::string::npos) return text;
    } catch (const std::exception&) {
    }
    return {};
}

std::string random_install_id() {
    std::random_device random;
    // One draw for each 32-bit half; a caller that needs the same id again must keep it.
    const std::uint64_t h = (std::uint64_t{random()} << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

}  // namespace aerolyn
