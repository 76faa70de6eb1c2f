#include "record/safefile.h"

#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool safefile_create(safefile* f, const char* name)
{
    safefile_discard(f);
    // The same rule as for the settings and the scores: a link is followed, a file the user
    // may not write is kept.
    file_target t;
    if (!file_replace_target(name, &t))
        return false;
    f->name = t.path;
    f->part = f->name + ".part";
    int fd = ::open(f->part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (t.exists)
        ::fchmod(fd, static_cast<mode_t>(t.mode));
    f->fp = ::fdopen(fd, "w");
    if (f->fp == nullptr) {
        int e = errno;
        ::close(fd);
        ::unlink(f->part.c_str());
        errno = e;
        return false;
    }
    return true;
}

bool safefile_commit(safefile* f)
{
    if (f->fp == nullptr)
        return false;
    bool ok = std::fflush(f->fp) == 0 && std::ferror(f->fp) == 0;
    // The data must be on disk before the name points at it.
    if (ok)
        ok = ::fsync(::fileno(f->fp)) == 0;
    if (std::fclose(f->fp) != 0)
        ok = false;
    f->fp = nullptr;
    if (ok)
        ok = std::rename(f->part.c_str(), f->name.c_str()) == 0;
    if (!ok) {
        int e = errno;
        ::unlink(f->part.c_str());
        errno = e;
    }
    return ok;
}

void safefile_discard(safefile* f)
{
    if (f->fp == nullptr)
        return;
    std::fclose(f->fp);
    f->fp = nullptr;
    ::unlink(f->part.c_str());
}
