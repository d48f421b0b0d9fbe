/*
 * Reads whole files into strings and tells whether a file read earlier has changed. SeenFile keeps
 * the bytes with their stat stamp, and a look reads the file again only when the stamp cannot
 * settle the question. A look that reads replaces bytes, stamp and flags, so the next one compares
 * against the newest state.
 */
#include "platform/FileBytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace platform {

bool ReadFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[16384];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        bytes.clear();
    return ok;
}

time_t WallSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

bool SeenFile::TStamp::operator==(const TStamp& o) const
{
    // ctime is compared too, because setting mtime back after a write still moves it.
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
        && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

bool SeenFile::StampNow(const std::string& path, time_t now, TStamp& stamp, bool& settled) const
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp = TStamp { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
    // The later time counts: mtime 100 and ctime 103 are unsettled at now 104, settled at 105.
    settled = now - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
    return true;
}

bool SeenFile::Read(const std::string& path, time_t now)
{
    // Stamped before reading: a change after the stamp shows as a different stamp next time.
    readable_ = StampNow(path, now, stamp_, settled_) && ReadFileBytes(path, bytes_);
    if (!readable_) {
        bytes_.clear();
        settled_ = false;
    }
    return readable_;
}

SeenFile::TLook SeenFile::Look(const std::string& path, time_t now)
{
    TStamp stamp;
    bool settled = false;
    const bool stamped = StampNow(path, now, stamp, settled);
    if (stamped && readable_ && settled_ && stamp == stamp_)
        return TLook::Kept;
    std::string bytes;
    const bool readable = stamped && ReadFileBytes(path, bytes);
    // Unreadable both times counts as the same, since both strings are then empty.
    const bool same = readable == readable_ && bytes == bytes_;
    readable_ = readable;
    bytes_ = std::move(bytes);
    stamp_ = stamp;
    settled_ = readable && settled;
    return same ? TLook::Same : TLook::Changed;
}

} // namespace platform
