// The folder's lock: flock on the folder itself. Not on the settings file, which each save
// replaces by a rename (a lock on the old file would guard nothing), and which a first start may
// not have yet; the folder is there, and locking it makes no file in it.
#include "core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_io.h"

namespace aerolyn {

InstanceLock InstanceLock::take(const fs::path& folder) {
    const int fd = file_call::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return InstanceLock(-1, "cannot open the folder " + folder.string() + ": " + std::strerror(errno));
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return InstanceLock(fd, {});
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return InstanceLock(-1, "another Aerolyn program is running on the folder " + folder.string() +
                                    ": only one may record there at a time");
    return InstanceLock(-1, "cannot lock the folder " + folder.string() + ": " + std::strerror(error));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), refusal_(std::move(other.refusal_)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace aerolyn
