// The file layer: whole files read and written (as lists of lines: base/line_list.h), parts of a
// file read where the caller knows them, atomic replacement, appends and copies, folders made and
// names looked at, removed and listed. Every file system call of the program goes through it, so
// it is the one seam through which tests inject I/O faults.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/line_list.h"
#include "base/temp_name.h"

struct stat;

namespace aerolyn {

// What stat tells of a file; equal identities mean nobody else touched it (within the file
// system's time-stamp resolution). Caches of a file's content check it before they trust themselves.
struct FileIdentity {
    std::uintmax_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Of an open or stat'ed file (a struct stat from <sys/stat.h>).
FileIdentity file_identity(const struct stat& st);
// Of a regular file; none when it is missing or something else.
std::optional<FileIdentity> file_identity(const fs::path& path);

// Whether a name that is a symbolic link is followed. The program's own files (the data file, its
// backups, the chart page, the log) are never reached through one: in a folder someone else once
// could write to, a link would have them copy, append to or serve whatever it points at. A refused
// link fails with the reason "It is a symbolic link, which the program does not follow"; a link
// only in a folder above the file still counts as that folder.
enum class Links { follow, refuse };

// Reads the whole file. Fails with IoError "Cannot open file "<path>". <strerror>".
std::string read_file(const fs::path& path, Links links = Links::follow);
std::vector<std::string> read_lines(const fs::path& path, Nul nul = Nul::ends_text, Links links = Links::follow);

// A small file that a setting names (a password file): opened without following a link and without
// waiting, a regular file only (no device, pipe or folder), at most limit bytes. Fails with IoError
// "Cannot open file "<path>". <reason>".
struct SmallFile {
    std::string text;
    unsigned mode = 0;  // its permission bits
};
SmallFile read_small_file(const fs::path& path, std::size_t limit);

// The IoError of every failed read: "Cannot open file "<path>". <reason>".
[[noreturn]] void fail_to_read(const fs::path& path, int err);
[[noreturn]] void fail_to_read(const fs::path& path, std::string_view reason);

// A descriptor that is closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int get() const { return fd_; }
    // Closes now and reports close's own failure (deferred write errors on some file systems).
    int close();

private:
    int fd_;
};

// Bytes of a file kept from earlier reads and writes, for a reader that knows they cannot change
// while the file's identity follows its own appends (the chart index and the lines it holds): the
// end of the file as the appends wrote it, and a few small pieces read before. Only bytes before
// the limit are kept or served.
class ReadCache {
public:
    // A lower limit than before drops everything.
    void set_limit(std::uint64_t end);
    void clear();
    // Bytes just appended at offset, the end of what was there.
    void add_tail(std::uint64_t offset, std::string_view bytes);
    bool serve(std::uint64_t offset, char* out, std::size_t size) const;
    void keep(std::uint64_t offset, const char* bytes, std::size_t size);

private:
    static constexpr std::size_t TailBytes = std::size_t{64} << 10, PieceBytes = std::size_t{16} << 10, Pieces = 8;
    std::uint64_t limit_ = 0, tail_start_ = 0;
    std::string tail_;
    struct Piece {
        std::uint64_t offset = 0;
        std::string bytes;
    };
    std::vector<Piece> pieces_;
    std::size_t next_piece_ = 0;
};

// A file open for reading parts of it where the caller knows them (the chart index, the backup's
// whole copy): a data file, so a link is refused. Opening and reading pass the fault hook;
// failures are those of fail_to_read.
class ReadFile {
public:
    explicit ReadFile(const fs::path& path);
    // Opened only at the first read the cache cannot serve, and then read only if it is the file
    // (device and inode) of identity known, a stat of its name: another one put there meanwhile
    // reads as empty.
    ReadFile(const fs::path& path, const FileIdentity& known, ReadCache* cache);
    const fs::path& path() const { return path_; }
    // Of the open file (or the known one), so it cannot be another one put in its place meanwhile.
    FileIdentity identity() const;
    // Fills out from offset on; fewer bytes only where the file ends. Returns how many it read.
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t size) const;

private:
    // False when the file opened late is not the known one.
    bool open_late() const;

    fs::path path_;
    mutable FileDescriptor fd_;
    std::optional<FileIdentity> known_;
    ReadCache* cache_ = nullptr;
    mutable bool other_file_ = false;
};

// Whether a write is flushed to disk before it returns (an atomic replacement: before the rename).
// A file made again from others at every start (the chart page) needs no flush: a power cut loses
// nothing that matters.
enum class Flush { yes, no };

// Who may read a file that an atomic write makes new; a replaced file keeps its own permissions.
// owner_only for what holds a device id or a password.
enum class NewFile { by_umask, owner_only };

// Replaces the file's whole content atomically (temporary file in the same folder, flush, rename).
// Fails with IoError "Cannot create file "<path>". <strerror>"; the old file is then untouched.
// Links::follow replaces a link's target and keeps the link (a settings file the user linked);
// with Links::refuse a link fails, and one put there meanwhile is replaced by the rename, its
// target untouched.
void write_file_atomic(const fs::path& path, std::string_view bytes, Flush flush = Flush::yes,
                       NewFile new_file = NewFile::by_umask, Links links = Links::refuse);
// The same for bytes given as pieces, written one after the other without being joined first.
void write_file_atomic(const fs::path& path, std::span<const std::string_view> pieces, Flush flush = Flush::yes,
                       NewFile new_file = NewFile::by_umask, Links links = Links::refuse);
void write_lines(const fs::path& path, const std::vector<std::string>& lines, Flush flush = Flush::yes);

// A file written piece by piece beside its target and put in its place by commit(), the one way
// the layer replaces a file (write_file_atomic and copy_file_atomic too): until then the target is
// untouched, and a ReplacingFile dropped without commit removes what it wrote. A new file gets
// new_file's permissions, a replaced one keeps its own; links as for write_file_atomic. Every
// failure is IoError "Cannot create file "<target>". <strerror>".
class ReplacingFile {
public:
    explicit ReplacingFile(const fs::path& target, NewFile new_file = NewFile::by_umask, Links links = Links::refuse);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);
    // The pieces one after the other, with as few calls as the system takes them in (one "write"
    // to the fault hook).
    void write(std::span<const std::string_view> pieces);
    // Puts what was written so far on disk, so that the flush in commit has little left to do.
    void flush();
    // Flushes, closes and renames over the target; with FolderFlush::yes the folder too, so the
    // rename lasts a power cut (several files committed together need that only once).
    enum class FolderFlush { yes, no };
    void commit(FolderFlush folder = FolderFlush::yes);
    // Closes and puts it in place without any flush (Flush::no of write_file_atomic).
    void commit_unflushed();
    // The name renamed onto: the target, or with Links::follow what its link points at.
    const fs::path& target() const { return target_; }

private:
    [[noreturn]] void abandon(int err);
    void rename_over(Flush flush);

    fs::path reported_, target_, tmp_;
    FileDescriptor fd_;
    bool committed_ = false;
};

// fsync of the folder that holds file, so that a name just made or replaced in it lasts a power
// cut. Fails with IoError "Cannot create file "<file>". <strerror>".
void flush_folder_of(const fs::path& file);

// Makes the folder (mode 0755) and flushes the folder that holds it, so that its entry lasts a
// power cut like the files written into it. False when it is no folder afterwards; a folder made
// whose entry could not be flushed is removed again, so the next try makes it anew and what would
// have gone into it fails now.
bool make_durable_folder(const fs::path& dir);

// What an append found and left: the file's identity just before its write and just after it.
struct Appended {
    FileIdentity before, after;
};
// Appends bytes with one write on a file opened for appending (created when missing, a link
// refused); with
// Flush::yes they are on disk (fdatasync, and the folder's entry of a new file) before it returns.
// A write or flush that fails cuts the file back to its old end, so nothing is half written; when
// even that fails, the IoError says part of it stays. Fails with IoError naming the path and the
// system's reason.
Appended append_file(const fs::path& path, std::string_view bytes, Flush flush = Flush::no);

// append_file in two steps, so that something can be done between the write and the flush: the
// constructor writes (or throws as append_file does), flush puts the bytes on disk and close
// ends it; a flush that fails cuts the file back as append_file does. Dropped without close, the
// file is closed and what was written stays.
class UnflushedAppend {
public:
    UnflushedAppend(const fs::path& path, std::string_view bytes);
    UnflushedAppend(const UnflushedAppend&) = delete;
    UnflushedAppend& operator=(const UnflushedAppend&) = delete;
    const Appended& appended() const { return result_; }
    void flush();
    void close();

private:
    // Cuts off what this append wrote and throws the IoError of err.
    [[noreturn]] void undo(int err);

    fs::path path_;
    FileDescriptor fd_;
    Appended result_;
    bool created_ = false, wrote_ = false;
    off_t start_ = -1;  // where the write landed
    int seek_err_ = 0;
};

// A file kept open for appending (the data file and its backup), so that an append costs its
// write and no lookup of the name: the caller stats the name itself to see the file replaced,
// removed or edited, and opens it anew then. Opened as append_file opens it (created when missing,
// a link refused); its calls pass the fault hook under the same names. Failures are those of
// append_file.
class AppendingFile {
public:
    explicit AppendingFile(const fs::path& path);
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;
    const fs::path& path() const { return path_; }
    // Of the open file. Throws the IoError of a failed fstat.
    FileIdentity identity() const;
    // Appends bytes with one write; before is the file's identity just before it as the caller
    // knows it. A write that fails is cut back as append_file's is.
    Appended write(std::string_view bytes, const FileIdentity& before);
    // Puts the writes so far on disk (fdatasync, and once the folder's entry of a file this made);
    // a failure cuts the last write off again.
    void flush();

private:
    [[noreturn]] void undo(int err);

    fs::path path_;
    FileDescriptor fd_;
    bool created_ = false;     // its folder's entry not flushed yet
    std::size_t last_ = 0;     // bytes of the last write, which ended at the file offset
};

// Byte-for-byte copy, replacing the target atomically; a link at either end is refused. Fails with
// IoError.
void copy_file_atomic(const fs::path& from, const fs::path& to);

// What the program asks of names beyond their content, each behind the fault hook under its call's
// name ("stat", "chmod", "unlink", "opendir"), an injected errno taken as the call's failure. The
// product makes these calls only here, which a check in the tests keeps so.
// Whether something is there by that name, a link followed.
bool file_exists(const fs::path& path);
// Whether it is a folder, a link followed.
bool is_folder(const fs::path& path);
// Of a regular file, a link followed; none when it is missing or something else.
std::optional<std::uint64_t> file_size(const fs::path& path);
// The permission bits, a link followed; none when it cannot be looked at.
std::optional<unsigned> file_mode(const fs::path& path);
// 0 or the errno.
int set_file_mode(const fs::path& path, unsigned mode);
// Removes a name that is no folder; 0 or the errno (ENOENT when there was none).
int remove_file(const fs::path& path);
// The names in a folder, each with whether it is a regular file itself (not a link to one); none
// when it cannot be read.
struct FolderEntry {
    std::string name;
    bool regular_file = false;
    bool folder = false;  // a folder itself, not a link to one
};
std::vector<FolderEntry> list_folder(const fs::path& dir);

// The calls on a file that its user makes itself: the served file, opened without following links
// and streamed to a socket by the kernel. Each passes the fault hook and then makes that one call;
// -1 with errno set, as the call does.
namespace file_call {
// openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, relative to the working folder.
int open_without_links(const fs::path& path, int flags);
int open(const fs::path& path, int flags);
int stat(const fs::path& path, struct stat& st);
// The name itself, a link not followed.
int lstat(const fs::path& path, struct stat& st);
int fstat(int fd, const fs::path& path, struct stat& st);
// The path with every link followed and "." and ".." gone (realpath); 0, or -1 with errno.
int real_path(const fs::path& path, fs::path& out);
// Sends up to count bytes of the file from offset, which it moves on.
long sendfile(int socket, int fd, const fs::path& path, std::int64_t& offset, std::size_t count);
}  // namespace file_call

// Fault injection for tests: called before each system call with its name ("open", "openat2",
// "read", "stat", "lstat", "realpath", "fstat", "write", "lseek", "fsync" (of a file, or of a
// folder with the folder's
// path), "mkdir", "fdatasync", "ftruncate", "close", "rename", "sendfile") and the path; a non-zero result
// is taken as that call's errno.
using FaultHook = std::function<int(std::string_view op, const fs::path& path)>;
void set_fault_hook(FaultHook hook);

}  // namespace aerolyn
