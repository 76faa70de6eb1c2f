/*
 * Replaces a file by writing the new bytes to a temporary file beside it, flushing that to disk
 * and renaming it over the target, so the target is either the old file or the whole new one.
 * file_replace_target runs first and supplies the resolved path, whether the file exists and its
 * permission bits; file_replace reuses them for the temporary's name and mode. After a successful
 * rename the directory is synced; on failure the temporary is removed and the errno of the failing
 * step restored.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const unsigned char* p, std::size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of zero bytes would loop forever, so it counts as failure.
        if (n == 0)
            return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; failure here does not undo a finished replacement.
void sync_dir_of(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    // For "/a/b" the directory is "/a", for "/b" it is "/", and a bare name uses ".".
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool file_replace_target(const char* path, file_target* t)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return false;
    }
    t->path = path;
    char resolved[PATH_MAX];
    // When realpath fails, as for a file that does not exist yet, the name is used as given.
    if (::realpath(path, resolved) != nullptr)
        t->path = resolved;
    struct stat st {};
    t->exists = ::stat(t->path.c_str(), &st) == 0;
    t->mode = t->exists ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    if (t->exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A file its owner made read-only stays as it is, although the directory would let a
    // new file take its place.
    if (t->exists && ::access(t->path.c_str(), W_OK) != 0)
        return false;
    return true;
}

bool file_replace(const char* path, const void* data, std::size_t len)
{
    file_target t;
    if (!file_replace_target(path, &t))
        return false;
    const std::string& target = t.path;
    const bool exists = t.exists;

    std::string tmp = target + "." + std::to_string(static_cast<long>(::getpid())) + ".tmp";
    ::unlink(tmp.c_str()); // a leftover of an earlier run of this process id
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, static_cast<const unsigned char*>(data), len);
    if (ok && exists)
        ::fchmod(fd, static_cast<mode_t>(t.mode));
    if (ok)
        ok = ::fsync(fd) == 0;
    // Errors can surface only at close, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    sync_dir_of(target);
    return true;
}
