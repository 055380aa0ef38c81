// The data-file index held to a plain reading of the same bytes: the lines cut at CR LF, CR or LF,
// each line's stamp from the one stamp reader, the running maximum over the readable lines. Made
// at once from the file (by one thread and in pieces) and grown by appends cut anywhere, on random
// files of every awkward line.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "chart/data_index.h"
#include "store/stored_line.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {
namespace {

// What the index must hold, read line by line without any shortcut.
struct Plain {
    std::vector<std::uint64_t> starts;   // of the complete lines
    std::vector<std::int64_t> running;   // maximum of the readable stamps up to each line
    std::vector<std::int64_t> stamps;    // each line's, INT64_MIN where unreadable
    std::int64_t first = chart::DataIndex::none, last = chart::DataIndex::none;
    std::uint64_t open_start = 0;        // where the line not yet ended starts
};

Plain read_plainly(const std::string& text) {
    Plain r;
    std::int64_t running = INT64_MIN;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        const LineStamp s = read_stamp(std::string_view(text).substr(start, i - start));
        const auto line = static_cast<std::int64_t>(r.starts.size());
        if (s.readable()) {
            if (r.first == chart::DataIndex::none) r.first = line;
            r.last = line;
            running = std::max(running, s.or_zero());
        }
        r.starts.push_back(start);
        r.running.push_back(running);
        r.stamps.push_back(s.readable() ? s.or_zero() : INT64_MIN);
        i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        start = i;
    }
    r.open_start = start;
    return r;
}

// Every line start, both ends, and the first line at or after each running maximum and just past it.
void expect_holds(const chart::DataIndex& index, const ReadFile& file, const std::string& text,
                  const std::string& context) {
    const Plain p = read_plainly(text);
    const auto complete = static_cast<std::int64_t>(p.starts.size());
    ASSERT_EQ(index.complete_lines(), complete) << context;
    ASSERT_EQ(index.line_count(), complete + (p.open_start < text.size() ? 1 : 0)) << context;
    ASSERT_EQ(index.text_end(), text.size()) << context;
    ASSERT_EQ(index.first_readable(), p.first) << context;
    ASSERT_EQ(index.last_readable(), p.last) << context;
    for (std::int64_t i = 0; i < complete; ++i)
        ASSERT_EQ(index.line_start(i), p.starts[static_cast<std::size_t>(i)]) << context << " line " << i;
    ASSERT_EQ(index.line_start(complete), p.open_start) << context;

    std::vector<std::int64_t> probes(p.running.begin(), p.running.end());
    std::sort(probes.begin(), probes.end());
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    for (const std::int64_t v : std::vector<std::int64_t>(probes)) {
        if (v < INT64_MAX) probes.push_back(v + 1);
    }
    for (const std::int64_t start : probes) {
        const auto hit = std::find_if(p.running.begin(), p.running.end(), [&](std::int64_t m) { return m >= start; });
        const std::int64_t want = hit == p.running.end() ? chart::DataIndex::none : hit - p.running.begin();
        ASSERT_EQ(index.first_at_or_after(file, start, complete - 1), want) << context << " start " << start;
    }

    // A range query's lines, up to where the running maximum passes the range and then those the
    // clock set back, hold every line stamped in the range.
    for (std::size_t k = 0; k + 1 < probes.size(); k += 1 + probes.size() / 40) {
        const std::int64_t lo = probes[k], hi = probes[std::min(probes.size() - 1, k + 1 + k % 7)];
        const std::int64_t a = index.first_at_or_after(file, lo, complete - 1);
        const std::int64_t b = hi == INT64_MAX ? chart::DataIndex::none : index.first_at_or_after(file, hi + 1, complete - 1);
        const std::int64_t first = a == chart::DataIndex::none ? complete : a;
        const std::int64_t end = b == chart::DataIndex::none ? complete : std::max(first, b);
        std::vector<char> covered(static_cast<std::size_t>(complete), 0);
        for (std::int64_t i = first; i < end; ++i) covered[static_cast<std::size_t>(i)] = 1;
        std::int64_t after = end;
        for (const chart::LineSpan& s : index.stepped_back(end, lo, hi)) {
            ASSERT_GE(s.first, after) << context << " spans overlap";
            for (std::int64_t i = s.first; i < s.end; ++i) covered[static_cast<std::size_t>(i)] = 1;
            after = s.end;
        }
        for (std::int64_t i = 0; i < complete; ++i) {
            const std::int64_t t = p.stamps[static_cast<std::size_t>(i)];
            if (t != INT64_MIN && lo <= t && t <= hi)
                ASSERT_TRUE(covered[static_cast<std::size_t>(i)]) << context << " range " << lo << ".." << hi << " line " << i;
        }
    }
}

// Lines of every kind the stamp reader tells apart, and the bytes that end or damage them.
class RandomText {
public:
    explicit RandomText(unsigned seed) : rng_(seed) {}

    std::string text(int lines) {
        std::string s;
        for (int i = 0; i < lines; ++i) s += line();
        return s;
    }

    std::string line() {
        std::string s;
        const int kind = pick(0, 9);
        if (kind <= 4) s = std::to_string(now_ += pick(0, 120)) + ";" + left() + ";" + left() + ";-67";
        else if (kind == 5) s = digits(pick(1, 21)) + ";" + left() + ";" + left();
        else if (kind == 6) s = awkward();
        else if (kind == 7) s = awkward() + ";" + left() + ";" + left();
        else if (kind == 8) s = std::to_string(now_ - pick(0, 86400)) + ";" + left() + awkward();
        else s = noise(pick(0, 40));
        if (pick(0, 80) == 0) s.insert(static_cast<std::size_t>(pick(0, static_cast<int>(s.size()))), 1, '\0');
        if (pick(0, 300) == 0) s += std::string(static_cast<std::size_t>(pick(1, 300)), '\0');
        static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r", "\r\r\n", ""};
        return s + ends[pick(0, 8)];
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    // A left or right text of 0 to 7 characters, so the second ";" falls on either side of the
    // 16th byte of a line.
    std::string left() {
        static const char* const texts[] = {"415", "1600", "41.5", "", "-3", "12345", "1234567", "a\"b", "'q'", "x y", "\t5"};
        return texts[pick(0, static_cast<int>(std::size(texts)) - 1)];
    }

    std::string digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(0, 9));
        return s;
    }

    std::string awkward() {
        static const char* const texts[] = {
            "",       ";;",     ";",        "abc",     "0000000001", "-5",   "+5",   " 5",  "5 ",   "5\t",
            "5\v",    "\x80",   "\xff" "7", "5\"",     "'5'",        "\"5;", "5;;",  ";5",  "5;a",  "5;a;",
            "5;\"a;b\";c", "5;'a';b;c", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
            "12345678901234567", "123456789012345678", "1234567890123456789", "\x1f", "5\f;1;2"};
        return texts[pick(0, static_cast<int>(std::size(texts)) - 1)];
    }

    std::string noise(int n) {
        static const char bytes[] = "0123456789;;;\"'\t\v\f\x01 a-.\x80\xff\r\n";
        std::string s;
        for (int i = 0; i < n; ++i) s += bytes[pick(0, static_cast<int>(sizeof bytes) - 2)];
        return s;
    }

    std::mt19937_64 rng_;
    std::int64_t now_ = 1700000000;
};

TEST(data_index, holds_what_a_plain_reading_gives_on_random_files) {
    TempDir dir;
    const fs::path data = dir / "HCData.txt";
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RandomText r(seed);
        // A few files longer than the index's read buffer, so that its reads cut lines too.
        const std::string text = r.text(seed % 8 == 0 ? r.pick(4000, 12000) : r.pick(0, 300));
        write_bytes(data, text);
        const ReadFile file(data);
        // By one thread, and by several each indexing a piece of the file.
        for (const unsigned pieces : {1u, 3u}) {
            chart::DataIndex index;
            ASSERT_TRUE(index.rebuild(file, file.identity(), pieces));
            ASSERT_TRUE(index.valid());
            expect_holds(index, file, text, "seed " + std::to_string(seed) + " made at once in " + std::to_string(pieces));
        }
    }
}

TEST(data_index, holds_the_same_when_grown_by_appends_cut_anywhere) {
    TempDir dir;
    const fs::path data = dir / "HCData.txt";
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RandomText r(seed + 1000);
        const std::string text = r.text(seed % 8 == 0 ? r.pick(3000, 6000) : r.pick(0, 300));
        write_bytes(data, "");
        chart::DataIndex index;
        {
            const ReadFile empty(data);
            ASSERT_TRUE(index.rebuild(empty, empty.identity()));
        }
        // Pieces from one byte (a CR and its LF apart, a line cut inside its stamp) to many lines.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min(text.size() - at, static_cast<std::size_t>(r.pick(0, 3) == 0 ? r.pick(1, 3) : r.pick(1, 400)));
            // Each piece in its own buffer, so that a sanitizer sees any read past either end.
            const std::vector<char> piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                                          text.begin() + static_cast<std::ptrdiff_t>(at + n));
            index.extend(std::string_view(piece.data(), piece.size()));
            at += n;
        }
        write_bytes(data, text);
        const ReadFile file(data);
        expect_holds(index, file, text, "seed " + std::to_string(seed) + " grown");
    }
}

}  // namespace
}  // namespace aerolyn::testing
