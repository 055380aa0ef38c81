// The chart page builder: the window and the plotted lines found through the data-file index, only
// the plotted bytes read from disk.
#include "chart/chart_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/convert.h"
#include "app/error.h"
#include "app/file_io.h"
#include "chart/chart_text.h"
#include "chart/page_writer.h"
#include "chart/reference_builder.h"

namespace aerolyn {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void read_failed(const fs::path& path, int err) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    throw IoError(format_message("Cannot open file \"%s\". %s",
                                 {(ec ? path : abs.lexically_normal()).string(), std::strerror(err)}));
}

// The bytes [from, to) of the file; false when the file is shorter than that.
bool read_range(int fd, const fs::path& path, std::uint64_t from, std::uint64_t to, std::string& out) {
    out.resize(static_cast<std::size_t>(to - from));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_failed(path, errno);
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ChartBuilder::ChartBuilder(SharedState& state) : state_(state) {}

void ChartBuilder::CreateHighChart() {
    const fs::path& data_file = state_.paths.DataFile;
    if (!chart::data_file_exists(data_file)) return;
    std::lock_guard lock(index_mutex_);

    Fd fd(::open(data_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // The file layer words the failure; should the file open for it after all, read it whole.
        index_.clear();
        ++whole_file_reads_;
        chart::reference_create_high_chart(state_);
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) read_failed(data_file, errno);
    const auto id = file_identity(st);
    if (!index_.valid() || !(index_.identity() == id)) {
        ++whole_file_reads_;
        if (int err = index_.rebuild(fd.get(), id)) read_failed(data_file, err);
    }
    if (index_.valid() && build_from_index(fd.get())) return;
    // Changed while we read it, or too large to index: the whole file answers.
    index_.clear();
    ++whole_file_reads_;
    chart::reference_create_high_chart(state_);
}

bool ChartBuilder::build_from_index(int fd) {
    const fs::path& data_file = state_.paths.DataFile;
    const std::int64_t n = index_.line_count();
    if (n == 0) chart::index_error(-1);
    const std::uint64_t end = index_.text_end();

    std::string bytes;
    if (!read_range(fd, data_file, index_.line_start(n - 1), end, bytes)) return false;
    const auto last_lines = split_lines(bytes);
    if (last_lines.size() != 1) return false;
    const auto last_fields = chart::split_fields(last_lines[0]);
    const std::int64_t last_stamp =
        try_str_to_int64(chart::field(last_fields, 0)).value_or(static_cast<std::int64_t>(last_fields.size()));

    if (!read_range(fd, data_file, index_.line_start(0), n > 1 ? index_.line_start(1) : end, bytes)) return false;
    const auto first_lines = split_lines(bytes);
    if (first_lines.size() != 1) return false;
    const std::int64_t first_stamp = chart::stamp_or(chart::split_fields(first_lines[0]), 0);

    const chart::TimeWindow window = chart::time_window(first_stamp, last_stamp, state_.settings.days());

    std::int64_t start_line = 1;
    if (n > 1) {
        // Lines 0..n-2 are examined in order: an empty line met before the first line in the window
        // fails the run just as reading its stamp would.
        const std::int64_t k = index_.first_at_or_after(window.start, n - 2);
        const std::int64_t examined_to = k == chart::DataIndex::none ? n - 2 : k;
        const std::int64_t empty = index_.first_fieldless();
        if (empty != chart::DataIndex::none && empty <= examined_to) chart::index_error(0);
        start_line = k == chart::DataIndex::none ? n - 1 : k + 1;
    }

    std::string left = "[", right = "[";
    if (start_line < n) {
        if (!read_range(fd, data_file, index_.line_start(start_line), end, bytes)) return false;
        const auto plotted = split_lines(bytes);
        if (static_cast<std::int64_t>(plotted.size()) != n - start_line) return false;
        for (const auto& line : plotted) chart::add_plotted_line(line, left, right);
    }
    left += "],";
    right += "],";
    chart::write_chart_page(state_, window, std::move(left), std::move(right));
    return true;
}

void ChartBuilder::build_locked() {
    std::lock_guard lock(state_.DataLock);
    CreateHighChart();
}

void ChartBuilder::data_appended(std::uintmax_t old_size, std::string_view bytes) {
    std::lock_guard lock(index_mutex_);
    if (!index_.valid()) return;
    struct stat st {};
    const bool ok = ::stat(state_.paths.DataFile.c_str(), &st) == 0;
    const auto id = file_identity(st);
    const auto& was = index_.identity();
    // Only an append onto exactly the file we indexed can be followed; anything else is read anew.
    if (!ok || id.dev != was.dev || id.ino != was.ino || was.size != old_size ||
        id.size != old_size + bytes.size()) {
        index_.clear();
        return;
    }
    index_.extend(bytes);
    index_.set_identity(id);
}

void ChartBuilder::data_rewritten() {
    std::lock_guard lock(index_mutex_);
    index_.clear();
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
