// The file layer over POSIX calls, so that every failure carries the path and the system's reason
// and tests can inject faults at each call.
#include "base/file_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "base/error.h"
#include "base/temp_name.h"

namespace aerolyn {

namespace {

std::mutex hook_mutex;
std::shared_ptr<const FaultHook> hook;

// The injected errno for this call, or 0.
int fault(std::string_view op, const fs::path& path) {
    std::shared_ptr<const FaultHook> h;
    {
        std::lock_guard lock(hook_mutex);
        h = hook;
    }
    return h && *h ? (*h)(op, path) : 0;
}

std::string full_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs.lexically_normal()).string();
}

constexpr const char* LinkRefused = "It is a symbolic link, which the program does not follow";

// no_links: the call refused a link, so ELOOP means the name itself is one.
[[noreturn]] void fail(const char* pattern, const fs::path& path, int err, bool no_links = false) {
    const char* reason = no_links && err == ELOOP ? LinkRefused : std::strerror(err);
    throw IoError(err, format_message(pattern, {full_path(path), reason}));
}

int link_flag(Links links) { return links == Links::refuse ? O_NOFOLLOW : 0; }

constexpr const char* CannotOpen = "Cannot open file \"%s\". %s";
constexpr const char* CannotCreate = "Cannot create file \"%s\". %s";
constexpr const char* CannotWrite = "Cannot write to file \"%s\". %s";

using Fd = FileDescriptor;

int open_checked(const fs::path& path, int flags, mode_t mode, const fs::path& reported, int& err) {
    if ((err = fault("open", reported)) != 0) return -1;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    err = fd < 0 ? errno : 0;
    return fd;
}

// Writes everything; 0 or the errno of the failing call.
int write_all(int fd, std::string_view bytes, const fs::path& reported) {
    if (int e = fault("write", reported)) return e;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes the pieces one after the other, as many to a call as it takes; 0 or the errno.
int write_all(int fd, std::span<const std::string_view> pieces, const fs::path& reported) {
    if (int e = fault("write", reported)) return e;
    std::size_t next = 0, done = 0;  // the piece under way and how much of it is written
    while (next < pieces.size()) {
        iovec iov[128];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < 128; ++i) {
            const std::string_view p = i == next ? pieces[i].substr(done) : pieces[i];
            if (p.empty()) continue;
            iov[count++] = {const_cast<char*>(p.data()), p.size()};
        }
        if (count == 0) return 0;
        ssize_t n = ::writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        for (auto left = static_cast<std::size_t>(n); next < pieces.size();) {
            const std::size_t rest = pieces[next].size() - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
    return 0;
}

// The one read loop: from offset until size bytes are read or the file ends. 0 or an errno.
int read_fully(int fd, std::uint64_t offset, char* out, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int open_to_read(const fs::path& path, Links links) {
    int err = 0;
    const int fd = open_checked(path, O_RDONLY | link_flag(links), 0, path, err);
    if (fd < 0) fail(CannotOpen, path, err, links == Links::refuse);
    return fd;
}

// Passes each piece of the file from its start to fn until the end; 0 or an errno.
template <typename Fn>
int read_pieces(int fd, Fn fn) {
    char buf[65536];
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (int e = read_fully(fd, offset, buf, sizeof buf, got)) return e;
        if (got == 0) return 0;
        offset += got;
        if (int e = fn(std::string_view(buf, got))) return e;
    }
}

// Reads the whole of fd; 0 or an errno.
int read_all(int fd, std::string& out, const fs::path& reported) {
    if (int e = fault("read", reported)) return e;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    return read_pieces(fd, [&](std::string_view piece) {
        out += piece;
        return 0;
    });
}

}  // namespace

namespace {

// fsync of a folder, so that a name just made or replaced in it lasts a power cut; 0 or an errno.
int flush_folder(const fs::path& file) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (int e = fault("fsync", dir)) return e;
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// The name a replacement renames onto, and the permissions it keeps (none for a new file). Followed,
// a link stays a link and its target is replaced; refused, a link fails here, and one put in its
// place later is only replaced by the rename, never written through.
fs::path replacement_target(const fs::path& path, Links links, const char* pattern, struct stat& st, bool& exists) {
    fs::path target = path;
    if (links == Links::follow) {
        std::error_code ec;
        if (fault("lstat", path) == 0 && fs::is_symlink(path, ec)) {
            fs::path resolved = fs::weakly_canonical(path, ec);
            if (!ec) target = resolved;
        }
        exists = fault("stat", path) == 0 && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return target;
    }
    exists = fault("lstat", path) == 0 && ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) fail(pattern, path, ELOOP, true);
    exists = exists && S_ISREG(st.st_mode);
    return target;
}

// A temporary name's removal: the hook may keep it, as it may any call, which leaves a file that
// start-up removes.
void remove_temporary(const fs::path& tmp, const fs::path& reported) {
    if (fault("unlink", reported) == 0) ::unlink(tmp.c_str());
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& target, NewFile new_file, Links links) : reported_(target) {
    struct stat st {};
    bool exists = false;
    target_ = replacement_target(target, links, CannotCreate, st, exists);
    tmp_ = temp_name_for(target_);
    int err = 0;
    fd_ = FileDescriptor(
        open_checked(tmp_, O_WRONLY | O_CREAT | O_EXCL, new_file == NewFile::owner_only ? 0600 : 0666, reported_, err));
    if (fd_.get() < 0) fail(CannotCreate, reported_, err);
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(fd_.get(), st.st_mode & 07777);
}

ReplacingFile::~ReplacingFile() {
    if (committed_) return;
    if (fd_.get() >= 0) fd_.close();
    remove_temporary(tmp_, reported_);
}

void ReplacingFile::abandon(int err) {
    if (fd_.get() >= 0) fd_.close();
    remove_temporary(tmp_, reported_);
    committed_ = true;  // nothing left to remove
    fail(CannotCreate, reported_, err);
}

void ReplacingFile::write(std::string_view bytes) {
    if (fd_.get() < 0) fail(CannotCreate, reported_, EBADF);
    if (int err = write_all(fd_.get(), bytes, reported_)) abandon(err);
}

void ReplacingFile::write(std::span<const std::string_view> pieces) {
    if (fd_.get() < 0) fail(CannotCreate, reported_, EBADF);
    if (int err = write_all(fd_.get(), pieces, reported_)) abandon(err);
}

void ReplacingFile::flush() {
    if (fd_.get() < 0) fail(CannotCreate, reported_, EBADF);
    int err = fault("fsync", reported_);
    if (err == 0 && ::fsync(fd_.get()) != 0) err = errno;
    if (err != 0) abandon(err);
}

void ReplacingFile::commit(FolderFlush folder) {
    flush();
    rename_over(Flush::yes);
    if (folder == FolderFlush::yes) flush_folder_of(target_);
}

void ReplacingFile::commit_unflushed() { rename_over(Flush::no); }

void ReplacingFile::rename_over(Flush flush) {
    if (fd_.get() < 0) fail(CannotCreate, reported_, EBADF);
    if (int err = fd_.close()) abandon(err);
    int err = fault("rename", reported_);
    if (err != 0) abandon(err);
    // Unflushed, the new file swaps places with the old one rather than replacing it: ext4 writes
    // out a file renamed over another at once, which would cost as much as the flush left out.
    // The old content, now under the temporary name, then goes.
    if (flush == Flush::no && ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        committed_ = true;
        remove_temporary(tmp_, reported_);
        return;
    }
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) abandon(errno);
    committed_ = true;
}

void flush_folder_of(const fs::path& file) {
    if (int err = flush_folder(file)) fail(CannotCreate, file, err);
}

bool make_durable_folder(const fs::path& dir) {
    std::error_code ec;
    if (fault("mkdir", dir) == 0 && ::mkdir(dir.c_str(), 0755) == 0 && flush_folder(dir) != 0) ::rmdir(dir.c_str());
    return fs::is_directory(dir, ec);
}

namespace file_call {

namespace {

// The hook's errno for this call as the call's own failure.
bool faulted(std::string_view op, const fs::path& path) {
    const int err = fault(op, path);
    if (err != 0) errno = err;
    return err != 0;
}

}  // namespace

int open_without_links(const fs::path& path, int flags) {
    if (faulted("openat2", path)) return -1;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

int open(const fs::path& path, int flags) { return faulted("open", path) ? -1 : ::open(path.c_str(), flags); }

int stat(const fs::path& path, struct stat& st) { return faulted("stat", path) ? -1 : ::stat(path.c_str(), &st); }

int lstat(const fs::path& path, struct stat& st) { return faulted("lstat", path) ? -1 : ::lstat(path.c_str(), &st); }

int fstat(int fd, const fs::path& path, struct stat& st) { return faulted("fstat", path) ? -1 : ::fstat(fd, &st); }

int real_path(const fs::path& path, fs::path& out) {
    if (faulted("realpath", path)) return -1;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return -1;
    out = real;
    std::free(real);
    return 0;
}

long sendfile(int socket, int fd, const fs::path& path, std::int64_t& offset, std::size_t count) {
    if (faulted("sendfile", path)) return -1;
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(socket, fd, &at, count);
    offset = at;
    return n;
}

}  // namespace file_call

void set_fault_hook(FaultHook h) {
    auto p = h ? std::make_shared<const FaultHook>(std::move(h)) : nullptr;
    std::lock_guard lock(hook_mutex);
    hook = std::move(p);
}

std::string read_file(const fs::path& path, Links links) {
    Fd fd(open_to_read(path, links));
    std::string text;
    if (int err = read_all(fd.get(), text, path)) fail_to_read(path, err);
    return text;
}

std::vector<std::string> read_lines(const fs::path& path, Nul nul, Links links) {
    return split_lines(read_file(path, links), nul);
}

SmallFile read_small_file(const fs::path& path, std::size_t limit) {
    int err = 0;
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    Fd fd(open_checked(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, path, err));
    if (fd.get() < 0) fail(CannotOpen, path, err, true);
    struct stat st {};
    if (file_call::fstat(fd.get(), path, st) != 0) fail_to_read(path, errno);
    if (!S_ISREG(st.st_mode)) fail_to_read(path, "It is not a regular file");
    auto too_big = [&] { fail_to_read(path, "It is larger than " + std::to_string(limit) + " bytes"); };
    if (static_cast<std::uintmax_t>(st.st_size) > limit) too_big();
    SmallFile out;
    out.mode = st.st_mode & 07777;
    // One byte more than allowed tells a file that grew since the fstat.
    out.text.resize(limit + 1);
    std::size_t got = 0;
    if ((err = fault("read", path)) != 0 || (err = read_fully(fd.get(), 0, out.text.data(), limit + 1, got)) != 0)
        fail_to_read(path, err);
    if (got > limit) too_big();
    out.text.resize(got);
    return out;
}

void fail_to_read(const fs::path& path, int err) { fail(CannotOpen, path, err); }

void fail_to_read(const fs::path& path, std::string_view reason) {
    throw IoError(format_message(CannotOpen, {full_path(path), reason}));
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int FileDescriptor::close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
}

ReadFile::ReadFile(const fs::path& path) : path_(path), fd_(open_to_read(path, Links::refuse)) {}

ReadFile::ReadFile(const fs::path& path, const FileIdentity& known, ReadCache* cache)
    : path_(path), known_(known), cache_(cache) {}

bool ReadFile::open_late() const {
    if (fd_.get() < 0 && !other_file_) {
        fd_ = FileDescriptor(open_to_read(path_, Links::refuse));
        struct stat st {};
        if (file_call::fstat(fd_.get(), path_, st) != 0) fail_to_read(path_, errno);
        // The same file may have grown or changed since the look, as it may after any open: the
        // reader's own checks (short reads, its lines) see that, as they do with a file opened early.
        other_file_ = st.st_dev != known_->dev || st.st_ino != known_->ino;
    }
    return !other_file_;
}

FileIdentity ReadFile::identity() const {
    if (known_) return *known_;
    struct stat st {};
    if (file_call::fstat(fd_.get(), path_, st) != 0) fail_to_read(path_, errno);
    return file_identity(st);
}

std::size_t ReadFile::read_at(std::uint64_t offset, char* out, std::size_t size) const {
    if (cache_ && cache_->serve(offset, out, size)) return size;
    if (known_ && !open_late()) return 0;
    std::size_t got = 0;
    int err = fault("read", path_);
    if (err == 0) err = read_fully(fd_.get(), offset, out, size, got);
    if (err != 0) fail_to_read(path_, err);
    if (cache_ && got == size) cache_->keep(offset, out, size);
    return got;
}

void ReadCache::set_limit(std::uint64_t end) {
    if (end < limit_) clear();
    limit_ = end;
}

void ReadCache::clear() {
    limit_ = tail_start_ = 0;
    std::string().swap(tail_);
    std::vector<Piece>().swap(pieces_);
    next_piece_ = 0;
}

void ReadCache::add_tail(std::uint64_t offset, std::string_view bytes) {
    if (offset != tail_start_ + tail_.size()) {
        tail_.clear();
        tail_start_ = offset;
    }
    tail_ += bytes;
    if (tail_.size() > TailBytes) {
        // Cut at a line start, so that whole lines keep being served.
        std::size_t cut = tail_.size() - TailBytes / 2;
        const std::size_t nl = tail_.find('\n', cut);
        cut = nl == std::string::npos ? tail_.size() : nl + 1;
        tail_.erase(0, cut);
        tail_start_ += cut;
    }
}

bool ReadCache::serve(std::uint64_t offset, char* out, std::size_t size) const {
    if (offset + size > limit_) return false;
    // Piece by piece: a read may begin in a piece read before and end in the appended bytes.
    const auto from = [&](std::uint64_t start, const std::string& bytes) {
        if (offset < start || offset >= start + bytes.size()) return false;
        const std::size_t n = std::min<std::uint64_t>(size, start + bytes.size() - offset);
        std::memcpy(out, bytes.data() + (offset - start), n);
        out += n;
        offset += n;
        size -= n;
        return true;
    };
    while (size > 0) {
        bool found = from(tail_start_, tail_);
        for (std::size_t i = 0; !found && i < pieces_.size(); ++i) found = from(pieces_[i].offset, pieces_[i].bytes);
        if (!found) return false;
    }
    return true;
}

void ReadCache::keep(std::uint64_t offset, const char* bytes, std::size_t size) {
    if (size == 0 || size > PieceBytes || offset + size > limit_) return;
    Piece p{offset, std::string(bytes, size)};
    if (pieces_.size() < Pieces) {
        pieces_.push_back(std::move(p));
    } else {
        pieces_[next_piece_] = std::move(p);
        next_piece_ = (next_piece_ + 1) % Pieces;
    }
}

void write_file_atomic(const fs::path& path, std::string_view bytes, Flush flush, NewFile new_file, Links links) {
    ReplacingFile file(path, new_file, links);
    file.write(bytes);
    if (flush == Flush::no) return file.commit_unflushed();
    file.commit(ReplacingFile::FolderFlush::no);
    // The new content is in place either way; this only makes the rename itself last.
    flush_folder(file.target());
}

void write_file_atomic(const fs::path& path, std::span<const std::string_view> pieces, Flush flush, NewFile new_file,
                       Links links) {
    ReplacingFile file(path, new_file, links);
    file.write(pieces);
    if (flush == Flush::no) return file.commit_unflushed();
    file.commit(ReplacingFile::FolderFlush::no);
    flush_folder(file.target());
}

void write_lines(const fs::path& path, const std::vector<std::string>& lines, Flush flush) {
    write_file_atomic(path, join_lines(lines), flush);
}

Appended append_file(const fs::path& path, std::string_view bytes, Flush flush) {
    UnflushedAppend append(path, bytes);
    if (flush == Flush::yes) append.flush();
    append.close();
    return append.appended();
}

UnflushedAppend::UnflushedAppend(const fs::path& path, std::string_view bytes) : path_(path) {
    struct stat st {};
    created_ = fault("stat", path) != 0 || ::stat(path.c_str(), &st) != 0;
    int err = 0;
    fd_ = Fd(open_checked(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, path, err));
    if (fd_.get() < 0) fail(CannotOpen, path, err, true);
    if (fault("fstat", path) == 0 && ::fstat(fd_.get(), &st) == 0) result_.before = file_identity(st);
    if ((err = fault("write", path)) == 0) {
        // One write keeps the line whole for any other reader or appender.
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            err = errno;
        } else {
            wrote_ = n > 0;
            const off_t end = (seek_err_ = fault("lseek", path)) != 0 ? -1 : ::lseek(fd_.get(), 0, SEEK_CUR);
            if (end < 0 && seek_err_ == 0) seek_err_ = errno;
            if (end >= n) start_ = end - n;
            if (static_cast<std::size_t>(n) < bytes.size())
                err = write_all(fd_.get(), bytes.substr(static_cast<std::size_t>(n)), path);
        }
    }
    if (err != 0) undo(err);
    if (::fstat(fd_.get(), &st) == 0) result_.after = file_identity(st);
}

void UnflushedAppend::flush() {
    int err = 0;
    if ((err = fault("fdatasync", path_)) == 0 && ::fdatasync(fd_.get()) != 0) err = errno;
    // A new file's name is only safe once its folder is flushed too.
    if (err == 0 && created_) err = flush_folder(path_);
    if (err != 0) undo(err);
}

void UnflushedAppend::close() {
    int err = 0;
    if ((err = fault("close", path_)) != 0 || (err = fd_.close()) != 0) fail(CannotWrite, path_, err);
}

void UnflushedAppend::undo(int err) {
    // Part of a line would glue onto the next append, and an unflushed one may be lost: cut it off.
    if (wrote_) {
        int cut = start_ < 0 ? seek_err_ : fault("ftruncate", path_);
        if (cut == 0 && ::ftruncate(fd_.get(), start_) != 0) cut = errno;
        // What stays is a last line without its end, which the next append ends first.
        if (cut != 0)
            throw IoError(format_message(CannotWrite, {full_path(path_), std::strerror(err)}) +
                          " Part of it stays in the file: " + std::strerror(cut));
    }
    fail(CannotWrite, path_, err);
}

AppendingFile::AppendingFile(const fs::path& path) : path_(path) {
    struct stat st {};
    created_ = fault("stat", path) != 0 || ::stat(path.c_str(), &st) != 0;
    int err = 0;
    fd_ = Fd(open_checked(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, path, err));
    if (fd_.get() < 0) fail(CannotOpen, path, err, true);
}

FileIdentity AppendingFile::identity() const {
    struct stat st {};
    if (file_call::fstat(fd_.get(), path_, st) != 0) fail(CannotWrite, path_, errno);
    return file_identity(st);
}

Appended AppendingFile::write(std::string_view bytes, const FileIdentity& before) {
    Appended result{before, before};
    last_ = 0;
    int err = fault("write", path_);
    // One write keeps the lines whole for any other reader or appender; the loop is for a write
    // the system cut short.
    while (err == 0 && last_ < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + last_, bytes.size() - last_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else if (n == 0) err = EIO;
        else last_ += static_cast<std::size_t>(n);
    }
    if (err != 0) undo(err);
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) result.after = file_identity(st);
    return result;
}

void AppendingFile::flush() {
    int err = 0;
    if ((err = fault("fdatasync", path_)) == 0 && ::fdatasync(fd_.get()) != 0) err = errno;
    if (err == 0 && created_) err = flush_folder(path_);
    if (err != 0) undo(err);
    created_ = false;
}

void AppendingFile::undo(int err) {
    // Part of a line would glue onto the next append, and an unflushed one may be lost: cut it off.
    // The descriptor's offset is still where the last write ended, whatever others appended since.
    if (last_ > 0) {
        int cut = fault("lseek", path_);
        const off_t end = cut != 0 ? -1 : ::lseek(fd_.get(), 0, SEEK_CUR);
        if (cut == 0 && end < 0) cut = errno;
        if (cut == 0 && (cut = fault("ftruncate", path_)) == 0 &&
            ::ftruncate(fd_.get(), end - static_cast<off_t>(last_)) != 0)
            cut = errno;
        last_ = 0;
        if (cut != 0)
            throw IoError(format_message(CannotWrite, {full_path(path_), std::strerror(err)}) +
                          " Part of it stays in the file: " + std::strerror(cut));
    }
    fail(CannotWrite, path_, err);
}

void copy_file_atomic(const fs::path& from, const fs::path& to) {
    Fd in(open_to_read(from, Links::refuse));
    if (int err = fault("read", from)) fail_to_read(from, err);
    ReplacingFile copy(to);
    const int read_err = read_pieces(in.get(), [&](std::string_view piece) {
        copy.write(piece);
        return 0;
    });
    if (read_err != 0) fail_to_read(from, read_err);
    copy.commit(ReplacingFile::FolderFlush::no);
    flush_folder(to);
}

FileIdentity file_identity(const struct stat& st) {
    FileIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = static_cast<std::uintmax_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (fault("stat", path) != 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file_identity(st);
}

namespace {

// stat behind the hook; false when either fails.
bool stat_of(const fs::path& path, struct stat& st) { return fault("stat", path) == 0 && ::stat(path.c_str(), &st) == 0; }

}  // namespace

bool file_exists(const fs::path& path) {
    struct stat st {};
    return stat_of(path, st);
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return stat_of(path, st) && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> file_size(const fs::path& path) {
    struct stat st {};
    if (!stat_of(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<unsigned> file_mode(const fs::path& path) {
    struct stat st {};
    if (!stat_of(path, st)) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

int set_file_mode(const fs::path& path, unsigned mode) {
    if (int err = fault("chmod", path)) return err;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int remove_file(const fs::path& path) {
    if (int err = fault("unlink", path)) return err;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::vector<FolderEntry> list_folder(const fs::path& dir) {
    std::vector<FolderEntry> out;
    if (fault("opendir", dir) != 0) return out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        const bool link = it->is_symlink(ignored);
        out.push_back({it->path().filename().string(), it->is_regular_file(ignored) && !link,
                       it->is_directory(ignored) && !link});
    }
    return out;
}

}  // namespace aerolyn
