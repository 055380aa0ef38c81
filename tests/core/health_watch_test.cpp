// The health watch tells each change of state once: readings that cannot be stored and are stored
// again, a chart page that cannot be rebuilt and is again, a sensor gone quiet and back.
#include <gtest/gtest.h>

#include "core/health_watch.h"
#include "intake/device_protocol.h"

namespace aerolyn {
namespace {

// Stands in for the program's own listener and keeps what the watch says. Only notices matter
// here, so the other two events are taken and dropped.
struct Notices : CoreEvents {
    void reading_arrived(const DecidedReading&) override {}
    void chart_written(const fs::path&) override {}
    // The two-character mark puts the trouble flag into the text, so one string comparison checks
    // both: "! " for trouble, two blanks for good news.
    void notice(const std::string& text, bool trouble) override { told.push_back((trouble ? "! " : "  ") + text); }
    // Taking also empties the list, so each expectation covers just what was told since the
    // previous take.
    std::vector<std::string> take() { return std::exchange(told, {}); }
    std::vector<std::string> told;
};

// Drives the watch by hand, with no server and no files: a test sets the time, hands in decided
// readings or ticks, and compares the notices told.
class HealthWatchTest : public ::testing::Test {
protected:
    HealthWatchTest() : state(Paths::for_program("/nowhere/aerolyn-server")), watch(state) {
        state.events = &notices;
        // Reads the member now at each call, so at() moves the time for the watch without touching
        // the state.
        state.clock = [this] { return now; };
    }
    void at(int hour, int minute) { now = {2026, 3, 1, hour, minute, 0, 0}; }
    // The outcome is given, not worked out from the texts, so a test has to pass texts that fit
    // it. The defaults are a reading with nothing wrong in it.
    void reading(ReadingOutcome outcome, ReadingTexts texts = {"812", "45", "-67"}, std::string id = "kitchen") {
        DecidedReading r;
        r.outcome = outcome;
        r.id = std::move(id);
        r.texts = texts;
        r.left_value = parse_value(texts.left);
        r.right_value = parse_value(texts.right);
        r.at = state.clock.now();
        if (outcome == ReadingOutcome::append_failed) r.failure = "Cannot write to file \"HCData.txt\". No space left on device";
        watch.reading_decided(r);
    }

    // The order of these members matters: the watch is built on the state, and the state points at
    // the notices and reads now through its clock. Members go in reverse order, so whatever is
    // pointed at outlives its user.
    LocalDateTime now{2026, 3, 1, 12, 0, 0, 0};
    Notices notices;
    SharedState state;
    HealthWatch watch;
};

using Told = std::vector<std::string>;

// The limit is ten full minutes: nothing at 12:09, the notice at 12:10, no second one at 12:11.
TEST_F(HealthWatchTest, tells_of_a_quiet_sensor_once_after_ten_minutes_and_of_its_return) {
    watch.tick(true);  // listening from 12:00
    at(12, 9);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{});
    at(12, 10);
    watch.tick(true);
    at(12, 11);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"! no reading since 12:00"});
    reading(ReadingOutcome::other_id, {}, "");  // a browser's "?v=2" is no sign of a sensor
    at(12, 40);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{});
    // Even a refused reading shows that the sensor is alive, so "readings again" comes first and
    // the refusal after it. The stored one then ends the refusal.
    reading(ReadingOutcome::implausible, {"812", "150", "-67"});
    reading(ReadingOutcome::stored);
    EXPECT_EQ(notices.take(), (Told{"  readings again", "! readings from the sensor are not stored: implausible: humidity 150",
                                    "  readings are stored again"}));
    // The count began anew with the readings at 12:40, so 12:49 is nine minutes and still silent,
    // and 12:50 is ten. The notice names 12:40, not the start of listening.
    at(12, 49);
    watch.tick(true);
    at(12, 50);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"! no reading since 12:40"});
}

TEST_F(HealthWatchTest, counts_the_quiet_only_while_the_server_listens) {
    watch.tick(false);
    at(13, 0);
    watch.tick(false);
    // The count starts at this first listening tick, at 13:00. Were the hour before it counted,
    // the notice would come at once and name 12:00.
    watch.tick(true);
    at(13, 9);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{});
    at(13, 10);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"! no reading since 13:00"});
}

// The first good reading and the first good build tell nothing, since no trouble came before them
// to recover from.
TEST_F(HealthWatchTest, tells_of_failing_appends_and_chart_builds_once_per_change) {
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::append_failed);
    reading(ReadingOutcome::append_failed);
    EXPECT_EQ(notices.take(),
              Told{"! readings cannot be stored: Cannot write to file \"HCData.txt\". No space left on device"});
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::stored);
    EXPECT_EQ(notices.take(), Told{"  readings are stored again"});

    watch.chart_built();
    watch.chart_failed("Cannot open file \"HighChart-template.htm\". No such file or directory");
    // A different text while the page still fails is no new notice: for the chart the change of
    // state counts, not the wording.
    watch.chart_failed("the same again");
    EXPECT_EQ(notices.take(), Told{"! the chart page cannot be rebuilt after a reading: Cannot open file "
                                   "\"HighChart-template.htm\". No such file or directory"});
    watch.chart_built();
    watch.chart_built();
    EXPECT_EQ(notices.take(), Told{"  the chart page is rebuilt again"});
}

// Six refusals give five notices, because '1e3' and '1e4' are the same fault in the same value.
// One stored reading then ends them all with a single notice.
TEST_F(HealthWatchTest, tells_why_readings_of_the_device_are_refused_once_per_kind) {
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::not_a_number, {"1e3", "45", "-67"});
    reading(ReadingOutcome::not_a_number, {"1e4", "45", "-67"});  // the same kind: said once
    // The line feed inside the text is told as '?', which keeps the notice on one line.
    reading(ReadingOutcome::not_a_number, {"812", "4\n5", "-67"});
    reading(ReadingOutcome::implausible, {"5", "45", "-67"});
    // CO2 is no number once more, now with an empty text and after refusals of other kinds, and it
    // is told again.
    reading(ReadingOutcome::not_a_number, {"", "45", "-67"});
    reading(ReadingOutcome::incomplete, {"812", "45", ""});
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::stored);
    EXPECT_EQ(notices.take(), (Told{"! readings from the sensor are not stored: CO2 '1e3' is not a number",
                                    "! readings from the sensor are not stored: humidity '4?5' is not a number",
                                    "! readings from the sensor are not stored: implausible: CO2 5",
                                    "! readings from the sensor are not stored: CO2 '' is not a number",
                                    "! readings from the sensor are not stored: no signal strength (rssi)",
                                    "  readings are stored again"}));
}

TEST_F(HealthWatchTest, tells_of_an_overlong_text_once_per_parameter_without_the_id) {
    // One byte over the limit, the shortest text that is too long.
    const std::string overlong(ReadingTextMax + 1, '7');
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::too_long, {"812", "45", overlong});
    reading(ReadingOutcome::too_long, {"812", "45", overlong + "7"});  // the same kind: said once
    // The notice names the parameter and leaves out its value, so an id that is meant to stay
    // private does not reach the notices.
    reading(ReadingOutcome::too_long, {"812", "45", "-67"}, "secret-" + overlong);
    reading(ReadingOutcome::too_long, {overlong, "45", "-67"});
    reading(ReadingOutcome::stored);
    EXPECT_EQ(notices.take(), (Told{"! readings from the sensor are not stored: the rssi text is longer than 1024 bytes",
                                    "! readings from the sensor are not stored: the id text is longer than 1024 bytes",
                                    "! readings from the sensor are not stored: the leftaxis text is longer than 1024 bytes",
                                    "  readings are stored again"}));
    // Any device may send it: it is no reading of the sensor, which still goes quiet.
    watch.tick(true);
    at(12, 5);
    // Had this counted as hearing the sensor, the quiet at 12:11 would be six minutes old and
    // nothing would be told. The notice still counts from the stored reading at 12:00.
    reading(ReadingOutcome::too_long, {"812", overlong, "-67"});
    // Drops what the refusal itself told, so that the last expectation sees the quiet alone.
    notices.take();
    at(12, 11);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"! no reading since 12:00"});
}

TEST_F(HealthWatchTest, tells_at_once_of_readings_for_an_unknown_id_before_the_sensor_is_heard) {
    reading(ReadingOutcome::other_id, {}, "");  // a browser's "?v=2" carries no values
    EXPECT_EQ(notices.take(), Told{});
    // With values in it and no sensor heard yet, this is told at once, without waiting ten
    // minutes. The second unknown id adds nothing.
    reading(ReadingOutcome::other_id, {"812", "45", "-67"}, "livingroom");
    reading(ReadingOutcome::other_id, {"812", "45", "-67"}, "CO2_sensor");
    EXPECT_EQ(notices.take(), Told{"! readings come for a device id that is no sensor's"});
    reading(ReadingOutcome::stored);
    reading(ReadingOutcome::other_id, {"812", "45", "-67"}, "livingroom");  // the sensor is heard: no guess
    EXPECT_EQ(notices.take(), Told{});
}

// Readings for other ids do not end the quiet: they come at 12:05, yet both later notices say
// 12:00.
TEST_F(HealthWatchTest, tells_of_readings_for_another_id_once_the_device_has_been_quiet) {
    watch.tick(true);  // listening from 12:00
    at(12, 5);
    reading(ReadingOutcome::other_id, {"812", "45", "-67"}, "co2-sensor");
    reading(ReadingOutcome::other_id, {"813", "45", "-67"}, "other");
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"! readings come for a device id that is no sensor's"});
    at(12, 10);
    watch.tick(true);
    // The fuller notice names 'co2-sensor', the first of the two other ids, and not 'other', which
    // came after it. The earlier one at 12:05 named none.
    at(12, 11);
    watch.tick(true);
    EXPECT_EQ(notices.take(), (Told{"! no reading since 12:00",
                                    "! readings come for another device id, 'co2-sensor', and none for the configured "
                                    "one since 12:00"}));
    // One reading for the configured id ends both troubles with one notice, and the tick at 12:15
    // adds nothing.
    reading(ReadingOutcome::stored);
    at(12, 15);
    watch.tick(true);
    EXPECT_EQ(notices.take(), Told{"  readings again"});
}

}  // namespace
}  // namespace aerolyn
