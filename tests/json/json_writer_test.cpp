// The JSON writer on awkward bytes: the exact escapes for the page and for MQTT, and both read back
// by a real JSON parser as the text meant (UTF-8 kept, Latin-1 in a page, U+FFFD for MQTT).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "base/json_text.h"
#include "base/text.h"
#include "chart/chart_text.h"
#include "chart/window_data.h"
#include "mqtt/mqtt_messages.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Runs one table of awkward texts through the JSON writer and checks the result in two ways. First
// the exact bytes are compared, once escaped for the page and once for MQTT, and numbers and whole
// objects get the same treatment. Then the texts go through the real page template and the real
// discovery messages, Node parses the resulting documents in one run, and the strings come back as
// hex to be compared. That last test relies on order: answers are matched to documents by position
// alone, so both passes must walk the table in the same sequence.
const std::string fffd = "\xef\xbf\xbd";

struct Case {
    const char* what;
    std::string text;
    std::string page;  // the page's JSON string
    std::string data;  // MQTT's JSON string
    // Differs from the text only where that is not valid UTF-8, since the replaced bytes cannot be
    // recovered. The page needs no such field because page_read derives its reading.
    std::string data_read;  // what a parser reads from the MQTT string
};

// The table is built on the first call, when fffd is already initialised, and then stays in place,
// so the round-trip test can keep pointers to its elements and compare them by address.
const std::vector<Case>& cases() {
    // Texts holding a NUL carry an explicit length, or the string would end there. Literals such
    // as "ab\xff" "cd" are split because the hex escape would otherwise take in the c and d. For
    // MQTT each bad byte gives its own U+FFFD, so the cut-off e2 82 gives two. For the page one
    // bad byte turns the whole text into Latin-1: c3 a4 ff becomes three escapes, although c3 a4
    // alone is a valid letter.
    static const std::vector<Case> c = {
        {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        {"backslash", "C:\\dir\\", "\"C:\\\\dir\\\\\"", "\"C:\\\\dir\\\\\"", "C:\\dir\\"},
        {"control characters", std::string("a\tb\n\x01\x1f\x7f", 7), "\"a\\u0009b\\u000a\\u0001\\u001f\\u007f\"",
         "\"a\\u0009b\\u000a\\u0001\\u001f\x7f\"", std::string("a\tb\n\x01\x1f\x7f", 7)},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\"", "\"a\\u0000b\"", std::string("a\0b", 3)},
        {"end of a script element", "</script><!--x-->",
         "\"\\u003c/script\\u003e\\u003c!--x--\\u003e\"", "\"</script><!--x-->\"", "</script><!--x-->"},
        {"placeholder and markup", "%%TITLE%% & <b>", "\"\\u0025\\u0025TITLE\\u0025\\u0025 \\u0026 \\u003cb\\u003e\"",
         "\"%%TITLE%% & <b>\"", "%%TITLE%% & <b>"},
        {"4-byte emoji", "\xf0\x9f\x8c\xa1 CO2", "\"\xf0\x9f\x8c\xa1 CO2\"", "\"\xf0\x9f\x8c\xa1 CO2\"", "\xf0\x9f\x8c\xa1 CO2"},
        {"UTF-8 letters", "Luftqualit\xc3\xa4t \xe2\x82\xac", "\"Luftqualit\xc3\xa4t \xe2\x82\xac\"",
         "\"Luftqualit\xc3\xa4t \xe2\x82\xac\"", "Luftqualit\xc3\xa4t \xe2\x82\xac"},
        {"a stray byte", "ab\xff" "cd", "\"ab\\u00ff" "cd\"", "\"ab" + fffd + "cd\"", "ab" + fffd + "cd"},
        {"a sequence cut off", "x\xe2\x82", "\"x\\u00e2\\u0082\"", "\"x" + fffd + fffd + "\"", "x" + fffd + fffd},
        {"a lone continuation byte", "\x80" "a", "\"\\u0080a\"", "\"" + fffd + "a\"", fffd + "a"},
        {"an overlong slash", "\xc0\xaf", "\"\\u00c0\\u00af\"", "\"" + fffd + fffd + "\"", fffd + fffd},
        {"a surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\"" + fffd + fffd + fffd + "\"", fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"",
         "\"" + fffd + fffd + fffd + fffd + "\"", fffd + fffd + fffd + fffd},
        {"UTF-8 then a stray byte", "\xc3\xa4\xff", "\"\\u00c3\\u00a4\\u00ff\"", "\"\xc3\xa4" + fffd + "\"", "\xc3\xa4" + fffd},
        {"empty", "", "\"\"", "\"\"", ""},
    };
    return c;
}

// What the page's script reads: the text itself, or a text that is no UTF-8 as Latin-1.
std::string page_read(const std::string& text) { return is_utf8(text) ? text : latin1_to_utf8(text); }

TEST(json_writer, escapes_for_the_page_and_for_mqtt) {
    for (const Case& c : cases()) {
        EXPECT_EQ(json_string(c.text, JsonFor::page), c.page) << c.what;
        EXPECT_EQ(json_string(c.text), c.data) << c.what;
        // Holds whatever the table expects: < > & could act as markup, and % could form a template
        // placeholder.
        EXPECT_EQ(json_string(c.text, JsonFor::page).find_first_of("<>&%"), std::string::npos) << c.what;
        EXPECT_TRUE(is_utf8(json_string(c.text, JsonFor::page))) << c.what;
        EXPECT_TRUE(is_utf8(json_string(c.text))) << c.what;
    }
}

TEST(json_writer, numbers_read_back_and_are_null_when_they_are_none) {
    // JSON has no NaN or infinity, hence null. 1e5 is written in full digits and 1e15 with an
    // exponent, so both notations are covered.
    const std::pair<double, std::string> doubles[] = {
        {812, "812"}, {-67, "-67"}, {45.3, "45.3"}, {0.1, "0.1"}, {1e5, "100000"}, {1e15, "1e+15"},
        {NAN, "null"}, {INFINITY, "null"}, {-INFINITY, "null"},
    };
    for (const auto& [v, text] : doubles) EXPECT_EQ(json_number(v), text) << v;
    // Widened to double, 45.3f is about 45.29999924, so the float has to be formatted at its own
    // precision.
    EXPECT_EQ(json_number(45.3f), "45.3");  // not the double nearest the float
    EXPECT_EQ(json_number(812.0f), "812");
    EXPECT_EQ(json_number(NAN * 1.0f), "null");
}

TEST(json_writer, an_object_escapes_its_members_for_its_place) {
    EXPECT_EQ(JsonObject().text("a", "<\"").number("b", 1.5).integer("c", -3).null("d").raw("e", "[1]").done(),
              "{\"a\":\"<\\\"\",\"b\":1.5,\"c\":-3,\"d\":null,\"e\":[1]}");
    EXPECT_EQ(JsonObject(JsonFor::page).text("a", "<").done(), "{\"a\":\"\\u003c\"}");
    EXPECT_EQ(JsonObject().done(), "{}");
}

// Two lower-case digits a byte, the same form as Node's toString('hex'), so both sides compare as
// plain text.
std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte must be unsigned: with a signed char, 0xe2 shifted right would be a negative index
    // instead of 14.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// Each document (one a line) parsed by node's JSON.parse after a strict UTF-8 check; for each, the
// UTF-8 of every string in it as hex, or "ERROR <why>".
std::vector<std::string> parsed_strings(const std::vector<std::string>& documents) {
    TempDir dir;
    std::string all;
    // The script emits a document only on reaching a newline, so the last one needs it too. A raw
    // newline inside a document would split it and shift the answers after it.
    for (const std::string& d : documents) all += d + "\n";
    write_bytes(dir / "docs.txt", all);
    // Decoding turns bad bytes into U+FFFD, so encoding again and comparing reveals them. The walk
    // collects values, not keys, depth first in key order. A failure becomes a line of its own,
    // which keeps one answer per document.
    write_bytes(dir / "read.js", R"(
const buf = require('fs').readFileSync(process.argv[2]);
const out = [];
let start = 0;
for (let i = 0; i < buf.length; ++i) {
  if (buf[i] !== 10) continue;
  const bytes = buf.subarray(start, i);
  start = i + 1;
  const text = bytes.toString('utf8');
  if (!Buffer.from(text, 'utf8').equals(bytes)) { out.push('ERROR no UTF-8'); continue; }
  try {
    const strings = [];
    const walk = v => {
      if (typeof v === 'string') strings.push(Buffer.from(v, 'utf8').toString('hex'));
      else if (v && typeof v === 'object') for (const k of Object.keys(v)) walk(v[k]);
    };
    walk(JSON.parse(text));
    out.push(strings.join(' '));
  } catch (e) { out.push('ERROR ' + e.message); }
}
process.stdout.write(out.join('\n') + '\n');
)");
    const std::string command = std::string(AEROLYN_NODE) + " " + (dir / "read.js").string() + " " + (dir / "docs.txt").string();
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    // Closed only after reading to the end, so node can finish writing. A failed start or a
    // non-zero exit is reported here, and the caller's size check stops the test if answers are
    // absent.
    EXPECT_TRUE(p && pclose(p) == 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept: a document without strings answers with one, and dropping it would
    // misalign the rest.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A set, because the MQTT checks ask only whether a string occurs, not where. An empty string
// leaves no word and could not be found this way.
std::set<std::string> words(const std::string& line) {
    std::set<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

TEST(json_writer, the_page_island_and_the_mqtt_payloads_read_back_with_a_json_parser) {
    if (std::string(AEROLYN_NODE).empty()) GTEST_SKIP() << "node is not installed";
    const std::vector<std::string> page_line = {"<script type=\"application/json\" id=\"titles\">%%TITLES%%</script>"};
    const std::string open = "<script type=\"application/json\" id=\"titles\">", close = "</script>";
    std::vector<std::string> docs;
    // Cases that added MQTT documents, in table order, so the second pass knows where to expect
    // them.
    std::vector<const Case*> with_mqtt;
    for (const Case& c : cases()) {
        // The island as the page holds it: nothing inside may end the element or open a comment.
        const auto page = chart::fill_template(page_line, {}, [&] { return chart::UserTexts{c.text, "l", "r"}; });
        ASSERT_EQ(page.size(), 1u);
        const std::string& line = page[0];
        ASSERT_TRUE(line.starts_with(open) && line.ends_with(close)) << c.what;
        const std::string island = line.substr(open.size(), line.size() - open.size() - close.size());
        EXPECT_EQ(island.find('<'), std::string::npos) << c.what;
        docs.push_back(island);
        // MQTT: the text as the program's version, the device's name and in the topic prefix (when
        // it can be one).
        if (!valid_topic_prefix(c.text)) continue;
        const DiscoveryDevice device = sensor_device(c.text, c.text, c.text, "http://host/");
        for (const MqttMessage& m : discovery_messages(device, availability_topic(c.text), c.text, "homeassistant"))
            docs.push_back(m.payload);
        with_mqtt.push_back(&c);
    }
    // Numbers that are none: the state message and the chart's data island.
    docs.push_back(state_payload(NAN, INFINITY, std::nullopt, 0));
    // These number documents come after those of the cases, so the second pass never reaches them;
    // they are only checked to parse.
    const chart::Reading odd[] = {{60, INFINITY, NAN, -INFINITY}, {120, 1e300, -0.5, 1e5}};
    docs.push_back(chart::island_text(0, 60, {}, odd));

    const std::vector<std::string> read = parsed_strings(docs);
    ASSERT_EQ(read.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_FALSE(read[i].starts_with("ERROR")) << read[i] << "\n" << docs[i];

    // Index of the next unread answer. A case takes one for its island, plus three if it went to
    // MQTT.
    std::size_t k = 0;
    for (const Case& c : cases()) {
        // The island holds six strings in this order: the case's text, the two axis texts given
        // above, then good, fair and poor. An empty text leaves a leading space on both sides.
        EXPECT_EQ(read[k], hex(page_read(c.text)) + " " + hex("l") + " " + hex("r") + " " + hex("good") + " " + hex("fair") +
                               " " + hex("poor"))
            << c.what;
        ++k;
        // The queue's front is the next case with MQTT documents; any other case has only its
        // island. The empty test must come first, as front() needs an element.
        if (with_mqtt.empty() || with_mqtt.front() != &c) continue;
        with_mqtt.erase(with_mqtt.begin());
        // Relies on exactly three discovery messages per device; another number would put k out of
        // step for the cases that follow.
        for (int sensor = 0; sensor < 3; ++sensor, ++k) {
            const std::set<std::string> strings = words(read[k]);
            EXPECT_TRUE(strings.count(hex(c.data_read))) << c.what << ": the version";
            // Compared as one whole string, so the prefix must have been repaired the same way
            // inside a longer topic.
            EXPECT_TRUE(strings.count(hex(c.data_read + "/state"))) << c.what << ": the state topic";
        }
    }
}

}  // namespace
}  // namespace aerolyn
