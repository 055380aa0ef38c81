// The man pages held to what the programs and the README say themselves, each page read as man
// renders it: the options of --help, the version, the exit statuses the programs give, every key of
// the settings table with its default, the addresses the server listens on, and the README's
// limits and metrics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "install/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

// The build has to define both macros as string literals. Pages and README are read from the
// source tree, while the programs to run are taken from the application directory.
const fs::path source_dir = AEROLYN_SOURCE_DIR;
const fs::path app_dir = AEROLYN_APP_DIR;

struct Page {
    std::string program;
    fs::path man;
};

std::vector<Page> pages() {
    std::vector<Page> all{{"aerolyn-server", source_dir / "packaging/aerolyn-server.1"}};
    // The macro is tested in an ordinary if, so the build must always define it to a value, 0
    // included. Every test loops over this list, apart from the one on limits and metrics.
    if (AEROLYN_HAS_GUI) all.push_back({"aerolyn", source_dir / "packaging/aerolyn.1"});
    return all;
}

// Wide enough that no paragraph wraps, so a tag or a name is always on one line.
std::string rendered(const fs::path& page) {
    // The path goes in as $1, with the second "sh" filling $0, so blanks in it survive. ASCII
    // output keeps hyphens and quotes searchable, and col takes out overstrikes and turns tabs
    // into blanks, which the column tests in section() and tags() rely on.
    RunResult r = run_command({"sh", "-c", "man -E ascii -l \"$1\" | col -bx", "sh", page.string()},
                              {{"MANWIDTH", "250"}, {"MANROFFSEQ", ""}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// The lines of a section, up to the next heading.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    bool in = false;
    std::istringstream all(text);
    for (std::string line; std::getline(all, line);) {
        // Body text is indented, so any line that starts in column one counts as a heading, the
        // page's header and footer included. Blank lines fall through and stay in the section.
        if (!line.empty() && line[0] != ' ') {
            in = line == heading;
            continue;
        }
        if (in) lines.push_back(line);
    }
    EXPECT_FALSE(lines.empty()) << "no section " << heading;
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// The text of a line of the page's source: a font request's arguments (quoted, or a word each)
// joined as the request joins them, the escapes ours use taken out.
std::string roff_text(const std::string& line) {
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        const std::size_t blank = line.find(' ');
        const std::string request = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        // A two-letter request sets its arguments in alternating fonts with nothing between them;
        // .B or .I puts a blank there. So .BI "\-\-folder " DIR gives "--folder DIR" through the
        // blank inside the quotes, and .B a b gives "a b".
        const bool alternating = request.size() == 2;  // .BR, .BI, .IR, .RB, ...
        text.clear();
        for (std::size_t i = blank; i != std::string::npos && i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i >= line.size()) break;
            std::size_t end;
            std::string word;
            if (line[i] == '"') {
                end = line.find('"', i + 1);
                word = line.substr(i + 1, end - i - 1);
                // Steps over the closing quote. Without one, end stays npos, word has taken the
                // rest of the line and the loop ends; adding one to npos would wrap to 0 and read
                // the line again from its start.
                if (end != std::string::npos) ++end;
            } else {
                end = line.find(' ', i);
                word = line.substr(i, end - i);
            }
            if (!text.empty() && !alternating) text += ' ';
            text += word;
            i = end;
        }
    }
    // Each search starts again at the front of the text, so a replacement must not contain its own
    // escape, or the inner loop would never end.
    for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
             {"\\-", "-"}, {"\\%", ""}, {"\\ ", " "}, {"\\(aq", "'"}, {"\\&", ""}, {"\\c", ""},
             {"\\fB", ""}, {"\\fI", ""}, {"\\fP", ""}, {"\\fR", ""}})
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), plain);
    return text;
}

// The tags of a section's indented list (the line after each .TP), as text.
std::vector<std::string> source_tags(const fs::path& page, const std::string& heading) {
    std::vector<std::string> found;
    bool in = false, next_is_tag = false;
    std::istringstream lines(read_bytes(page));
    for (std::string line; std::getline(lines, line);) {
        // The .SH line goes through roff_text, which drops the blanks between unquoted arguments
        // of a two-letter request. A heading of several words is therefore found only if the page
        // quotes it.
        if (line.rfind(".SH ", 0) == 0) {
            in = roff_text(line) == heading;
            continue;
        }
        if (!in) continue;
        if (next_is_tag) found.push_back(roff_text(line));
        // Set after the test above, so a .TP marks just the line that follows it. The comparison
        // is exact: a .TP with a width argument does not count.
        next_is_tag = line == ".TP";
    }
    EXPECT_FALSE(found.empty()) << "no list in " << heading;
    return found;
}

// What stands at the margin of a rendered list, where a short tag is followed by its text.
std::vector<std::string> tags(const std::vector<std::string>& lines) {
    // Exactly seven blanks is the margin. Deeper lines are the text under a longer tag and are
    // passed over.
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.size() > 7 && l.compare(0, 7, "       ") == 0 && l[7] != ' ') found.push_back(l.substr(7));
    return found;
}

// Without a blank, find gives npos and the whole text comes back.
std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

// "Key (default), Key, Key (default)": each key with the default in the parentheses after it, or
// after the next key that has one.
std::map<std::string, std::string> keys_of(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> items;
    std::string key, value;
    int depth = 0;
    // Closes one item at a comma or at the end of the tag. An item without a key, as after a
    // trailing comma, is dropped.
    const auto done = [&] {
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
        if (!key.empty()) items.emplace_back(key, value);
        key.clear();
        value.clear();
    };
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const char c = tag[i];
        // Only the outermost parentheses are dropped; inner ones and commas within them belong to
        // the value. "Title (a (b), c)" gives the key Title with "a (b), c".
        if (c == '(' && depth++ == 0) continue;
        if (c == ')' && --depth == 0) continue;
        if (depth > 0) value += c;
        else if (c == ',') done();
        else key += c;
    }
    done();
    std::map<std::string, std::string> keys;
    std::string next;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // Walking backwards hands a default to the keys before it that have none: "A (1), B, C
        // (2)" gives C=2, B=2, A=1. Keys after the last default get an empty string.
        if (!it->second.empty()) next = it->second;
        keys[it->first] = next;
    }
    return keys;
}

// Takes the first option of each line indented by exactly two blanks, so deeper continuation lines
// that mention an option add nothing.
std::set<std::string> help_options(const std::string& program) {
    RunResult r = run_command({(app_dir / program).string(), "--help"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> options;
    std::istringstream lines(r.output);
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, std::regex("^  (--?[a-z][a-z-]*)"))) options.insert(m[1].str());
    EXPECT_FALSE(options.empty()) << r.output;
    return options;
}

// The values the headless program writes into a first settings file: the defaults when a key is missing.
std::map<std::string, std::string> default_values() {
    std::map<std::string, std::string> values;
    std::istringstream lines(read_bytes(fs::path(AEROLYN_BINARY_DIR) / "packaging/deb/aerolyn-server.ini"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splits at the first '=', so a value may contain more of them. Section headings drop out
        // for want of one, and since their names are not kept, a key found in two sections would
        // hold the later value.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_FALSE(values.empty());
    return values;
}

// A README section's text, from its heading to the next of its level.
std::string readme_section(const std::string& heading) {
    const std::string readme = read_bytes(source_dir / "README.md");
    const std::size_t start = readme.find("\n" + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    // The search starts one past the section's own heading, which would otherwise match at once.
    // Subsections with three hashes do not end the section, as a blank must follow the second.
    const std::size_t end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(man_page, lists_exactly_the_options_of_help_and_carries_the_programs_version) {
    for (const Page& p : pages()) {
        SCOPED_TRACE(p.program);
        std::set<std::string> listed;
        // An option tag may carry an argument, and only its first word is compared. Comparing sets
        // catches options missing from the page as well as ones the program no longer has.
        for (const auto& tag : source_tags(p.man, "OPTIONS")) listed.insert(first_word(tag));
        EXPECT_EQ(listed, help_options(p.program));

        RunResult v = run_command({(app_dir / p.program).string(), "--version"});
        ASSERT_EQ(v.status, 0) << v.output;
        // The output is the program's name, one separator and the version up to the line's end.
        // For "aerolyn-server X.Y.Z" the name has 14 characters and the newline is at 20, so 5 are
        // taken from position 15.
        const std::string version = v.output.substr(p.program.size() + 1, v.output.find('\n') - p.program.size() - 1);
        std::smatch m;
        // The match holds iterators into this string, so it has to be a named variable that lives
        // as long as m is read.
        const std::string page = read_bytes(p.man);
        ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(\n\.TH \S+ 1 "[^"]+" "Aerolyn ([^"]+)")re"))) << page;
        EXPECT_EQ(m[1].str(), version);
    }
}

TEST(man_page, exit_status_names_each_status_the_program_gives) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        std::string page_says;  // words of that status's paragraph
    };
    // The cases must between them produce every status the pages list, because the sets are
    // compared at the end. A new status in EXIT STATUS needs a case here.
    const std::vector<Case> cases{
        {{"--help"}, "--help"},
        {{"--no-such-option"}, "unknown option"},
        {{"--folder", (tmp / "missing").string()}, "--folder"},
    };
    for (const Page& p : pages()) {
        SCOPED_TRACE(p.program);
        std::map<std::string, std::string> paragraphs;  // status -> its text
        // A status number is short enough for its text to follow on the same line, and the wide
        // rendering keeps that text unwrapped, so one line holds the whole paragraph.
        for (const auto& tag : tags(section(rendered(p.man), "EXIT STATUS"))) paragraphs[first_word(tag)] = tag;
        std::set<std::string> given;
        for (const Case& c : cases) {
            std::vector<std::string> argv{(app_dir / p.program).string()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const std::string status = std::to_string(run_command(argv).status);
            given.insert(status);
            // Has to stop the test here: operator[] below would add an empty paragraph for an
            // unknown status, which would then count as listed.
            ASSERT_TRUE(paragraphs.count(status)) << c.args.front() << " gives " << status;
            EXPECT_NE(paragraphs[status].find(c.page_says), std::string::npos) << paragraphs[status];
        }
        std::set<std::string> listed;
        for (const auto& [status, text] : paragraphs) listed.insert(status);
        EXPECT_EQ(listed, given);
    }
}

TEST(man_page, settings_hold_every_key_of_the_settings_table_with_its_default) {
    const auto values = default_values();
    std::set<std::string> table;
    for (const auto& row : aerolyn::settings_table()) table.insert(std::string(row.key));
    for (const Page& p : pages()) {
        SCOPED_TRACE(p.program);
        std::map<std::string, std::string> listed;
        for (const auto& tag : source_tags(p.man, "SETTINGS"))
            for (const auto& [key, def] : keys_of(tag)) listed[key] = def;
        std::set<std::string> keys;
        for (const auto& [key, def] : listed) keys.insert(key);
        EXPECT_EQ(keys, table);
        for (const auto& [key, value] : values) {
            // A table key missing from the page has already failed the comparison above; skipping
            // it also keeps operator[] from inserting it.
            if (!listed.count(key)) continue;
            const std::string& def = listed[key];
            // The page's text need only begin with the value, so "30 seconds" agrees with 30. An
            // empty value must be written out as "empty", since keys_of treats empty parentheses
            // as no default.
            EXPECT_EQ(def.rfind(value.empty() ? "empty" : value, 0), 0u) << key << "=" << value << " but the page says " << def;
        }
    }
}

// The addresses are those the server itself says it listens on.
TEST(man_page, names_each_address_the_server_listens_on) {
    TempDir folder;
    // Port 0 conventionally asks the system for a free port, so the test names none, and the
    // pattern below accepts any number.
    write_bytes(folder / "settings.ini", "[CO2 Sensor]\r\nPort=0\r\n");
    RunningProgram server({(app_dir / "aerolyn-server").string(), "--folder", folder.path().string(), "--settings",
                           (folder / "settings.ini").string()});
    ASSERT_TRUE(server.wait_for(std::regex("chart at http"), 30s)) << server.output();
    // Copied once the chart line has appeared and before the stop, so the listening lines must be
    // printed ahead of that line.
    const std::string log = server.output();
    EXPECT_EQ(server.stop(), 0);
    std::set<std::string> addresses;
    // The greedy \S+ gives back only as far as the last colon followed by digits, so an IPv6
    // address keeps its own colons and just the port is cut off.
    const std::regex listening(R"(listening on (\S+):[0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), listening); it != std::sregex_iterator(); ++it)
        addresses.insert((*it)[1].str());
    ASSERT_FALSE(addresses.empty()) << log;
    for (const Page& p : pages()) {
        SCOPED_TRACE(p.program);
        const std::string text = rendered(p.man);
        // The blanks on both sides keep an address from being found inside a longer one, so the
        // page must not put punctuation directly against it.
        for (const auto& a : addresses) EXPECT_NE(text.find(" " + a + " "), std::string::npos) << a;
        // Only the server's page has to quote the log line too, with the literal word "port" in
        // place of the number.
        if (p.program != "aerolyn-server") continue;
        for (const auto& a : addresses) EXPECT_NE(text.find("listening on " + a + ":port"), std::string::npos) << a;
    }
}

TEST(man_page, server_page_has_the_readmes_limits_and_metrics) {
    const std::string page = rendered(source_dir / "packaging/aerolyn-server.1");
    const std::string limits = joined(section(page, "LIMITS"));
    const std::string readme_limits = readme_section("## Limits of the server");
    // Matches run from the left, so "At most 30 s" is taken by the second alternative as "At most
    // 30", and the unit is not compared.
    const std::regex quantity(R"((?:[0-9]+ (?:s|KiB|MiB)\b)|(?:[Aa]t most [0-9]+\b))");
    int seen = 0;
    for (auto it = std::sregex_iterator(readme_limits.begin(), readme_limits.end(), quantity); it != std::sregex_iterator();
         ++it, ++seen) {
        std::string q = it->str();
        // Only "At most" can begin with a capital A, and the man page is expected to have the
        // phrase in lower case.
        if (q[0] == 'A') q[0] = 'a';
        EXPECT_NE(limits.find(q), std::string::npos) << q << " in the README's limits";
    }
    // A floor on the matches, repeats included, so that a reworded README cannot pass by giving
    // the pattern nothing to find.
    EXPECT_GE(seen, 6) << readme_limits;

    const std::string metrics = joined(section(page, "METRICS"));
    const std::string readme_metrics = readme_section("## Prometheus and Grafana");
    // Takes names that directly follow a backtick and stops at the first character outside the
    // set, such as a label's brace. What is left needs no escaping in the pattern built below,
    // whose word boundaries keep a name from matching within a longer one.
    const std::regex name(R"(`((?:aerolyn|process)_[a-z0-9_]+))");
    seen = 0;
    for (auto it = std::sregex_iterator(readme_metrics.begin(), readme_metrics.end(), name); it != std::sregex_iterator();
         ++it, ++seen)
        EXPECT_TRUE(std::regex_search(metrics, std::regex("\\b" + (*it)[1].str() + "\\b"))) << (*it)[1].str();
    EXPECT_GE(seen, 10) << readme_metrics;
}
