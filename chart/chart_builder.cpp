// The chart page builder: the window and the plotted lines found through the data-file index, only
// the plotted bytes read from disk.
#include "chart/chart_builder.h"

#include <algorithm>
#include <cerrno>

#include "base/convert.h"
#include "base/error.h"
#include "base/file_io.h"
#include "chart/chart_text.h"
#include "chart/page_writer.h"

namespace aerolyn {

namespace {

// The data file did not read as the index said: another program changed it meanwhile.
struct FileChanged {};

// The bytes [from, to) of the file; FileChanged when the file is shorter than that.
void read_range(const ReadFile& file, std::uint64_t from, std::uint64_t to, std::string& out) {
    out.resize(static_cast<std::size_t>(to - from));
    if (file.read_at(from, out.data(), out.size()) != out.size()) throw FileChanged{};
}

// The data file's lines as the index places them, read a chunk at a time.
class IndexedLines : public chart::LineSource {
public:
    IndexedLines(const chart::DataIndex& index, const ReadFile& file) : index_(index), file_(file) {}

    std::int64_t line_count() const override { return index_.line_count(); }
    std::int64_t complete_lines() const override { return index_.complete_lines(); }

    bool read(std::int64_t from, std::int64_t to, const chart::LineVisitor& visit) override {
        static constexpr std::uint64_t chunk = std::uint64_t{1} << 20;
        const std::int64_t n = index_.line_count();
        to = std::min(to, n);
        std::string bytes;
        while (from < to) {
            const std::uint64_t begin = index_.line_start(from);
            // As many whole lines as fit in a chunk, at least one.
            std::int64_t lo = from + 1, hi = to;
            while (lo < hi) {
                const std::int64_t mid = lo + (hi - lo + 1) / 2;
                if (end_of(mid - 1) - begin <= chunk) lo = mid;
                else hi = mid - 1;
            }
            const std::int64_t upto = lo;
            try {
                read_range(file_, begin, end_of(upto - 1), bytes);
            } catch (const FileChanged&) {
                return false;
            }
            for (std::int64_t i = from; i < upto; ++i) {
                std::string_view line(bytes.data() + (index_.line_start(i) - begin),
                                      static_cast<std::size_t>(end_of(i) - index_.line_start(i)));
                if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) return false;
                visit(i, line);
            }
            from = upto;
        }
        return true;
    }

private:
    // Where line i's bytes end, its line end included.
    std::uint64_t end_of(std::int64_t i) const {
        return i + 1 < index_.line_count() ? index_.line_start(i + 1) : index_.text_end();
    }

    const chart::DataIndex& index_;
    const ReadFile& file_;
};

}  // namespace

ChartBuilder::ChartBuilder(SharedState& state, chart::WindowBudget budget)
    : ChartBuilder(state, state.first_sensor(), budget) {}

ChartBuilder::ChartBuilder(SharedState& state, SensorSite site, chart::WindowBudget budget)
    : state_(state), site_(std::move(site)), window_data_(budget) {}

void ChartBuilder::forget() {
    index_.clear();
    window_data_.clear();
    // Appends written before are in the file the index is made from next.
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
}

void ChartBuilder::CreateHighChart() { build(false); }

void ChartBuilder::build(bool growing) {
    const fs::path& data_file = site_.DataFile;
    std::lock_guard lock(index_mutex_);
    take_pending();
    // After our own append the index is the file as that write left it (the store looked at the
    // name just before it), so only other builds look at the name again; that look comes after the
    // appends written so far are taken up, so it is never older than the index.
    std::optional<FileIdentity> id;
    if (growing && index_.valid() && told_last_write()) id = index_.identity();
    else id = file_identity(data_file);
    if (!id) return;
    // A file that another program keeps changing gets a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first try opens the file only for what the index does not hold in memory.
        const ReadFile file = attempt == 0 ? ReadFile(data_file, *id, &index_.cache()) : ReadFile(data_file);
        if (!index_for(file, growing)) continue;
        try {
            build_from_index(file);
            return;
        } catch (const FileChanged&) {
            forget();
        }
    }
    fail_to_read(data_file, "It changed while it was being read.");
}

bool ChartBuilder::index_for(const ReadFile& file, bool growing) {
    const auto id = file.identity();
    if (index_.valid() && index_.identity() == id) return true;
    // The lines the index holds are as they were; only what follows them is being written. A
    // write under way may show its new time before its new size.
    if (growing && index_.valid() && (appending_ || written_since())) {
        const FileIdentity& known = index_.identity();
        if (id.dev == known.dev && id.ino == known.ino && id.size >= known.size) return true;
    }
    forget();
    ++whole_file_reads_;
    if (!index_.rebuild(file, id)) return false;  // shorter than it said: changed while we read
    if (!index_.valid()) fail_to_read(site_.DataFile, EFBIG);
    return true;
}

std::optional<std::string> ChartBuilder::range_data(chart::TimeRange range, bool csv) {
    const fs::path& data_file = site_.DataFile;
    if (!chart::data_file_exists(data_file)) return std::nullopt;
    std::lock_guard lock(index_mutex_);
    take_pending();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ReadFile file(data_file);
        if (!index_for(file)) continue;
        // The lines from the first whose running maximum reaches the range to the first whose
        // running maximum passes it, then those set back into it by the clock after that.
        const std::int64_t n = index_.line_count(), complete = index_.complete_lines();
        std::int64_t first = 0, end = n;
        std::vector<chart::LineSpan> spans;
        if (complete > 0) {
            const std::int64_t a = index_.first_at_or_after(file, range.from, complete - 1);
            const std::int64_t b = range.to == INT64_MAX ? chart::DataIndex::none
                                                         : index_.first_at_or_after(file, range.to + 1, complete - 1);
            if (a == chart::DataIndex::changed || b == chart::DataIndex::changed) {
                forget();
                continue;
            }
            first = a == chart::DataIndex::none ? complete : a;
            if (b != chart::DataIndex::none) end = std::max(first, b);
        }
        spans.push_back({first, end});
        if (end < n) {
            for (const chart::LineSpan& s : index_.stepped_back(end, range.from, range.to)) spans.push_back(s);
            // The last line may still lack its line end, so the index has no stamp of it yet.
            if (complete < n && spans.back().end < n) spans.push_back({std::max(complete, spans.back().end), n});
        }
        IndexedLines lines(index_, file);
        auto out = csv ? chart::range_csv(lines, spans, range) : chart::range_island(lines, spans, range);
        if (out) return out;
        forget();
    }
    fail_to_read(data_file, "It changed while it was being read.");
}

namespace {

// One line's text as the index places it, without its line end; FileChanged when it no longer
// reads as one line.
std::string line_text(const chart::DataIndex& index, const ReadFile& file, std::int64_t line) {
    const std::int64_t n = index.line_count();
    std::string bytes;
    read_range(file, index.line_start(line), line + 1 < n ? index.line_start(line + 1) : index.text_end(), bytes);
    const auto lines = split_lines(bytes, Nul::in_line);
    if (lines.size() > 1 || (lines.empty() && !bytes.empty())) throw FileChanged{};
    return lines.empty() ? std::string() : lines[0];
}

}  // namespace

void ChartBuilder::build_from_index(const ReadFile& file) {
    const std::int64_t n = index_.line_count();
    // Unreadable lines are passed over: the first and the last line are the readable ones. The
    // last line may still lack its line end, so it is read here rather than taken from the index.
    std::int64_t last = index_.last_readable();
    std::string last_line;
    if (n > index_.complete_lines()) {
        std::string text = line_text(index_, file, n - 1);
        if (read_stamp(text).readable()) {
            last = n - 1;
            last_line = std::move(text);
        }
    }
    if (last == chart::DataIndex::none) chart::index_error(-1);
    if (last != n - 1 || last_line.empty()) last_line = line_text(index_, file, last);
    const LineStamp last_read = read_stamp(last_line);
    if (!last_read.readable()) throw FileChanged{};
    // A last stamp that is no number is the line's count of fields.
    const std::int64_t last_stamp =
        last_read.is_number() ? last_read.value : static_cast<std::int64_t>(chart::split_fields(last_line).size());

    const std::int64_t first = index_.first_readable() == chart::DataIndex::none ? last : index_.first_readable();
    const LineStamp first_read = read_stamp(line_text(index_, file, first));
    if (!first_read.readable()) throw FileChanged{};
    const std::int64_t first_stamp = first_read.or_zero();

    const chart::TimeWindow window = chart::time_window(first_stamp, last_stamp, state_.settings.days());

    // The readable lines before the last are examined in order; the first one inside the window is
    // not plotted itself, and only the last line when none is.
    std::int64_t start_line = last + 1;
    if (first < last) {
        const std::int64_t k = index_.first_at_or_after(file, window.start, last - 1);
        if (k == chart::DataIndex::changed) throw FileChanged{};
        start_line = k == chart::DataIndex::none ? last : k + 1;
    }

    IndexedLines lines(index_, file);
    chart::PageSources sources;
    sources.series = [&] {
        std::string left = "[", right = "[";
        if (start_line <= last) {
            std::int64_t visited = 0;
            if (!lines.read(start_line, last + 1, [&](std::int64_t, std::string_view line) {
                    chart::add_plotted_line(line, left, right);
                    ++visited;
                }) || visited != last + 1 - start_line)
                throw FileChanged{};
        }
        left += "],";
        right += "],";
        return std::pair{std::move(left), std::move(right)};
    };
    sources.readings = [&](chart::TextPieces& out) {
        // Our page shows the window from its first line on.
        const std::int64_t k = index_.first_at_or_after(file, window.start, last);
        if (k == chart::DataIndex::changed) throw FileChanged{};
        if (!window_data_.island(lines, k == chart::DataIndex::none ? last : k, window.start, window.days_shown, out))
            throw FileChanged{};
    };
    sources.latest = [&] { return chart::latest_text(chart::reading_of_line(last_line)); };
    chart::write_chart_page(state_, site_, window, sources, &templates_);
}

void ChartBuilder::lock_and_build() {
    std::lock_guard lock(*site_.DataLock);
    CreateHighChart();
}

void ChartBuilder::data_written(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) {
    // Taken up by the next build, so the writer never waits for one under way.
    std::lock_guard lock(pending_mutex_);
    pending_.push_back({before, after, std::string(bytes)});
    last_written_ = after;
    appended_ = true;
}

void ChartBuilder::data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) {
    {
        std::lock_guard lock(pending_mutex_);
        appended_ = true;
        if (last_written_ == after) return;  // told when it was written
    }
    std::lock_guard lock(index_mutex_);
    take_pending();
    follow(before, after, bytes);
}

bool ChartBuilder::told_last_write() {
    std::lock_guard lock(pending_mutex_);
    return last_written_ == index_.identity();
}

bool ChartBuilder::written_since() {
    std::lock_guard lock(pending_mutex_);
    return !pending_.empty();
}

void ChartBuilder::take_pending() {
    std::vector<Pending> taken;
    {
        std::lock_guard lock(pending_mutex_);
        taken.swap(pending_);
    }
    for (const Pending& p : taken) follow(p.before, p.after, p.bytes);
}

void ChartBuilder::follow(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) {
    if (!index_.valid() || index_.identity() == after) return;
    // Only an append onto exactly the file we indexed can be followed: an edit by someone else
    // since (even one that keeps the size) shows in the identity before the write.
    if (!(before == index_.identity()) || after.size != before.size + bytes.size()) {
        forget();
    } else {
        index_.extend(bytes);
        index_.set_identity(after);
    }
}

void ChartBuilder::data_unwritten() {
    std::lock_guard lock(index_mutex_);
    forget();
    std::lock_guard pending(pending_mutex_);
    appended_ = true;
}

void ChartBuilder::data_stored() {
    {
        std::lock_guard lock(pending_mutex_);
        if (!appended_) return;
        appended_ = false;
    }
    try {
        build(true);
    } catch (const std::exception& e) {
        if (watch_) watch_->chart_failed(e.what());
        return;
    }
    if (watch_) watch_->chart_built();
}

void ChartBuilder::data_rewritten() {
    std::lock_guard lock(index_mutex_);
    forget();
}

std::int64_t ChartBuilder::indexed_lines() const {
    std::lock_guard lock(index_mutex_);
    return index_.valid() ? index_.line_count() : 0;
}

std::uint64_t ChartBuilder::whole_file_reads() const {
    std::lock_guard lock(index_mutex_);
    return whole_file_reads_;
}

std::size_t ChartBuilder::index_bytes() const {
    std::lock_guard lock(index_mutex_);
    return index_.memory_bytes();
}

}  // namespace aerolyn
