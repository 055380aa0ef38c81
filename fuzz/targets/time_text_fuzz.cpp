// Fuzzes read_time_text under several regional formats: a text either reads as a valid
// time of day or fails with its own message, and every time written as regional time text reads
// back as itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "base/error.h"
#include "settings/regional.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

namespace {

Regional make(char decimal, std::string sep, bool clock24, bool zero, std::string am, std::string pm, bool first) {
    Regional r;
    r.decimal_separator = decimal;
    r.time_separator = std::move(sep);
    r.clock24 = clock24;
    r.hour_leading_zero = zero;
    r.am = std::move(am);
    r.pm = std::move(pm);
    r.designator_first = first;
    return r;
}

// Each entry is one regional format under test: the decimal sign, time separator, 12- or 24-hour
// clock, leading zero and place of the designator vary, and one entry uses a dot between hours and
// minutes.
const Regional regionals[] = {
    make('.', ":", true, true, "AM", "PM", false),
    make('.', ":", false, false, "AM", "PM", false),
    make(',', ":", true, true, "vorm.", "nachm.", false),
    make('.', ":", false, false, "\xec\x98\xa4\xec\xa0\x84", "\xec\x98\xa4\xed\x9b\x84", true),
    make(',', ".", true, false, "ap.", "ip.", false),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The provider takes these integers from the end of the data, so the text read last keeps its
    // bytes in order; once the data runs out, each draw gives the low bound.
    const Regional& r = regionals[in.ConsumeIntegralInRange<std::size_t>(0, std::size(regionals) - 1)];
    const TimeOfDay written{in.ConsumeIntegralInRange(0, 23), in.ConsumeIntegralInRange(0, 59),
                            in.ConsumeIntegralInRange(0, 59), 0};
    const std::string text = in.ConsumeRemainingBytesAsString();

    try {
        const TimeOfDay t = read_time_text(r, text);
        FUZZ_CHECK(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60, text);
        FUZZ_CHECK(t.second >= 0 && t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000, text);
        // The round trip is held to whole seconds: 7:30:02.500 is written and compared as
        // 7:30:02.000.
        const TimeOfDay whole{t.hour, t.minute, t.second, 0};
        FUZZ_CHECK(read_time_text(r, regional_time_text(r, whole)) == whole, regional_time_text(r, whole));
    } catch (const Error& e) {
        FUZZ_CHECK(aerolyn::fuzz::same_message(e.what(), "'" + text + "' is not a valid time"), e.what());
    }

    // Runs whether or not the fuzzed text was accepted, so inputs with an unreadable text still
    // test writing and reading back.
    const std::string shown = regional_time_text(r, written);
    try {
        FUZZ_CHECK(read_time_text(r, shown) == written, shown);
    } catch (const Error&) {
        // A refusal is a failure here, because the text came from regional_time_text itself.
        FUZZ_CHECK(false, shown);
    }
    return 0;
}
