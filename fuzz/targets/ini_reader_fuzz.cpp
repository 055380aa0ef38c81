// Fuzzes the INI reader and writer on arbitrary settings files: a key written reads back as the
// value given (line ends and NUL bytes flattened, at most 2047 characters), and every other key of the file
// reads as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "settings/ini_file.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

namespace {

// Two of the names differ only in case, as do "Port" and "port" below, so a write under one
// spelling has to be found under the other.
const char* const sections[] = {"CO2 Sensor", "co2 sensor", "Other"};
const char* const keys[] = {"Port",     "Auto",      "DeviceID",  "StartMinimized", "TrimDays", "TrimTime",
                            "TrimData", "Chart Title", "Left Axis", "Right Axis",   "Days",     "port"};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// The value may reach 3000 bytes, past IniValueMax, so that the cut is exercised too. What is left
// of the input becomes the settings file, well formed or not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = sections[in.ConsumeIntegralInRange<std::size_t>(0, std::size(sections) - 1)];
    const std::string key = keys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(keys) - 1)];
    const std::string value = in.ConsumeRandomLengthString(3000);
    const std::string text = in.ConsumeRemainingBytesAsString();

    // Lookups run first on the untouched text: a key may be missing, but a value found must keep
    // to the limit.
    for (const char* s : sections)
        for (const char* k : keys) {
            const auto v = ini_lookup(text, s, k);
            FUZZ_CHECK(!v || v->size() <= IniValueMax, text);
        }

    const std::string written = ini_assign(text, section, key, value);
    std::string expected = value;
    // Each line end or NUL becomes one blank, so the length stays the same and the cut falls at
    // the same place whether done before or after.
    for (auto& c : expected)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    expected.resize(std::min(expected.size(), IniValueMax));
    FUZZ_CHECK(ini_lookup(written, section, key) == expected, written);

    for (const char* s : sections)
        for (const char* k : keys) {
            // The pair just written is skipped in every spelling: after a write to "CO2 Sensor"
            // and "Port", four of the 36 pairs are left out. For the others a missing key must
            // also stay missing, as the optionals themselves are compared.
            if (same_name(s, section) && same_name(k, key)) continue;
            FUZZ_CHECK(ini_lookup(written, s, k) == ini_lookup(text, s, k), std::string(s) + "/" + k + " in " + written);
        }
    return 0;
}
