// Fuzzes the chart page builder on arbitrary data files: the indexed builder, fresh or following
// an append, writes the same page (or fails with the same message) as the whole-file reference,
// the window's data for our page (with buckets) included.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "reference/reference_builder.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

namespace {

const char* const template_text =
    "<html><head><title>%%TITLE%%</title></head><body>\r\n"
    "<p>%%DAYS%% %%HTML%% %%LEFTAXIS%% %%RIGHTAXIS%% %%HOVER%%</p>\r\n"
    "<script>var c = {type:'%%TYPE%%', v:%%VGRID%%, h:%%HGRID%%, g:'%%GRIDCOLOUR%%', lt:%%LEFTTICKINTERVAL%%,\r\n"
    " rt:%%RIGHTTICKINTERVAL%%, f:%%FORMAT%%, ls:'%%LEFTSCALE%%', lmax:%%LEFTMAX%%, lmin:%%LEFTMIN%%,\r\n"
    " rs:'%%RIGHTSCALE%%', rmin:%%RIGHTMIN%%, rmax:%%RIGHTMAX%%};\r\n"
    "var left = %%LEFTDATA%%\r\nvar right = %%RIGHTDATA%%\r\n</script>\r\n"
    "<script type=\"application/json\">%%READINGS%%</script>%%LATEST%%</body></html>\r\n";

// Small enough that a short file already has buckets.
constexpr chart::WindowBudget budget{6, 3};

fs::path root;
std::unique_ptr<SharedState> state;

void put(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page written, or "!" and the failure's message.
template <typename Build>
std::string outcome(Build build) {
    std::error_code ec;
    fs::remove(state->paths.ChartFile, ec);
    try {
        build();
    } catch (const Error& e) {
        FUZZ_CHECK(!fs::exists(state->paths.ChartFile), e.what());
        return std::string("!") + e.what();
    }
    return get(state->paths.ChartFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = ::aerolyn::fuzz::scratch_folder("chart");
    fs::create_directories(root / "Data");
    state = std::make_unique<SharedState>(Paths::for_program(root / "aerolyn-server"));
    put(state->paths.TemplateFile, template_text);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) state->settings.set_days(in.ConsumeIntegralInRange<std::int64_t>(1, 1000));
    else state->settings.set_days_text(in.ConsumeRandomLengthString(12));
    CurrentValues r;
    r.RssiText = in.ConsumeRandomLengthString(8);
    state->reading.set(r);
    state->settings.set_title(in.ConsumeRandomLengthString(16));
    std::string appended = in.ConsumeRandomLengthString(64);
    for (auto& c : appended)
        if (c == '\r' || c == '\n' || c == '\0') c = ';';
    appended += "\r\n";
    const std::string file = in.ConsumeRemainingBytesAsString();
    const fs::path& data_file = state->paths.DataFile;

    put(data_file, file);
    const std::string expected = outcome([] { chart::reference_create_high_chart(*state, budget); });
    ChartBuilder fresh(*state, budget);
    FUZZ_CHECK(outcome([&] { fresh.CreateHighChart(); }) == expected, file);
    // Built again from the index it now holds.
    FUZZ_CHECK(outcome([&] { fresh.CreateHighChart(); }) == expected, file);

    // An append the builder is told of, as the data store tells it.
    const Appended a = append_file(data_file, appended);
    fresh.data_appended(a.before, a.after, appended);
    const std::string after = outcome([] { chart::reference_create_high_chart(*state, budget); });
    FUZZ_CHECK(outcome([&] { fresh.CreateHighChart(); }) == after, file + appended);
    return 0;
}
