// A whole file read into memory, and a check of whether a file read before still holds the
// same bytes.
#pragma once
#include <sys/types.h>
#include <time.h>

#include <string>

namespace platform {

// The file's bytes in `bytes`; false (and `bytes` empty) when it cannot be read. Any thread.
bool ReadFileBytes(const std::string& path, std::string& bytes);

// Seconds of the wall clock, the clock file times follow.
time_t WallSeconds();

// A file's bytes as last read, with what stat said of it then. One owner at a time: a
// shared one is guarded by its owner's lock.
class SeenFile {
public:
    enum class TLook {
        Kept,      // settled and its stat unchanged: taken as is, not read
        Same,      // read again, the same bytes
        Changed,   // read again and different (or no longer readable): now holds what was read
    };

    // Reads the file: false (and no bytes) when it cannot be read.
    bool Read(const std::string& path, time_t now = WallSeconds());
    // Whether the file still holds the bytes read. File times follow a coarse clock, so a
    // file rewritten within the same tick with the same length keeps its stat: only a file
    // that had settled (changed two seconds or more before it was looked at) and whose stat is
    // unchanged is not read again; any other is read and compared.
    TLook Look(const std::string& path, time_t now = WallSeconds());

    bool Readable() const { return readable_; }
    const std::string& Bytes() const { return bytes_; }

private:
    struct TStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        timespec mtime {};
        timespec ctime {};
        bool operator==(const TStamp& o) const;
    };
    bool StampNow(const std::string& path, time_t now, TStamp& stamp, bool& settled) const;

    std::string bytes_;
    TStamp stamp_;
    bool settled_ = false;
    bool readable_ = false;
};

} // namespace platform
