// Fuzzes what a reading's texts can do to the data file: whatever the query of a device request,
// each stored reading is one line of four fields, and the reading stored after it comes back
// whole from the file, the chart page and a trim.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/file_io.h"
#include "base/fs.h"
#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "fuzz/targets/fuzz_check.h"
#include "intake/request_handler.h"
#include "http/request_parser.h"
#include "store/daily_trim.h"
#include "store/data_store.h"

using namespace aerolyn;

namespace {

fs::path root;
std::unique_ptr<SharedState> state;

std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = ::aerolyn::fuzz::scratch_folder("store");
    fs::create_directories(root / "Data");
    state = std::make_unique<SharedState>(Paths::for_program(root / "aerolyn-server"));
    std::ofstream(state->paths.TemplateFile, std::ios::binary) << "<p>%%DAYS%%</p>\r\nvar left = %%LEFTDATA%%\r\n";
    state->settings.set_device_id("co2_sensor");
    state->settings.set_trim_days(7);
    state->clock = [] { return LocalDateTime{2025, 3, 24, 7, 30, 2, 0}; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    // The first line of a file is never plotted, so one is there before the readings.
    std::ofstream(state->paths.DataFile, std::ios::binary | std::ios::trunc) << "1742801000;800;40;-60\r\n";
    state->reading.set({});

    ChartBuilder chart(*state);
    DataStore store(*state, {&chart});
    RequestHandler handler(*state, store);
    DailyTrim trim(*state, store);

    Request odd;
    odd.command = "GET";
    odd.document = "/";
    odd.parameters = parameter_list("", "", "id=co2_sensor&leftaxis=812&rightaxis=45.3&" + query);
    handler.HTTPServerCommandGet(odd);
    const std::size_t odd_lines = read_lines(state->paths.DataFile).size();

    Request next;
    next.command = "GET";
    next.document = "/";
    next.parameters = parameter_list("", "", "id=co2_sensor&leftaxis=913&rightaxis=46.5&rssi=-68");
    handler.HTTPServerCommandGet(next);

    const std::string expected_last = "1742801402;913;46.5;-68";
    auto lines = read_lines(state->paths.DataFile);
    FUZZ_CHECK(lines.size() == odd_lines + 1 && lines.back() == expected_last, query);
    for (const auto& l : lines) FUZZ_CHECK(std::count(l.begin(), l.end(), ';') == 3, l);
    FUZZ_CHECK(get(state->paths.ChartFile).find(",913],") != std::string::npos, query);

    trim.TrimDataFile();
    lines = read_lines(state->paths.DataFile);
    FUZZ_CHECK(lines.size() == odd_lines + 1 && lines.back() == expected_last, query);
    return 0;
}
