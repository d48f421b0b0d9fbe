#include "platform/BackgroundWrites.h"

#include "platform/Log.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Names for temporaries only need to differ between concurrent writers.
std::string TemporaryName(const std::string& path)
{
    static thread_local std::mt19937_64 random { std::random_device {}() };
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return path + suffix;
}

class Writer {
public:
    ~Writer() { End(); }

    // A write queued meanwhile starts a thread that ends once it has written: that one is
    // joined too, so no thread is left behind that a later write would take for a running one.
    void End()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_.wait(lock, [this] { return order_.empty() && !busy_; });
            if (!thread_.joinable())
                break;
            stop_ = true;
            std::thread ending = std::move(thread_);
            lock.unlock();
            work_.notify_all();
            ending.join();
            lock.lock();
        }
        stop_ = false;
    }

    uint64_t Queue(const std::string& path, std::string bytes)
    {
        std::lock_guard lock(mutex_);
        const uint64_t seq = ++nextSeq_;
        auto it = pending_.find(path);
        if (it != pending_.end()) {
            it->second = { std::move(bytes), seq };
        } else {
            pending_.emplace(path, Job { std::move(bytes), seq });
            order_.push_back(path);
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        work_.notify_one();
        return seq;
    }

    // Waits until the write seq of path (or a later one of the same path) is done; the error
    // of the write now on disk.
    std::string Wait(const std::string& path, uint64_t seq)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] {
            auto it = results_.find(path);
            return it != results_.end() && it->second.seq >= seq;
        });
        return results_[path].error;
    }

    std::optional<std::string> Pending(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(path); it != pending_.end()) return it->second.bytes;
        if (busy_ && currentPath_ == path) return currentBytes_;
        return std::nullopt;
    }

    std::vector<std::string> PendingIn(const std::string& folder)
    {
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
        std::vector<std::string> names;
        auto take = [&](const std::string& path) {
            if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0
                && path.find('/', prefix.size()) == std::string::npos)
                names.push_back(path.substr(prefix.size()));
        };
        std::lock_guard lock(mutex_);
        for (const auto& entry : pending_) take(entry.first);
        if (busy_) take(currentPath_);
        return names;
    }

    void Flush()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return order_.empty() && !busy_; });
    }

    uint64_t Done()
    {
        std::lock_guard lock(mutex_);
        return done_count_;
    }

private:
    struct Job {
        std::string bytes;
        uint64_t seq = 0;
    };
    struct Result {
        uint64_t seq = 0;
        std::string error;
    };

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || !order_.empty(); });
            if (order_.empty()) return;
            currentPath_ = order_.front();
            order_.pop_front();
            auto it = pending_.find(currentPath_);
            Job job = std::move(it->second);
            pending_.erase(it);
            currentBytes_ = std::move(job.bytes);
            busy_ = true;
            lock.unlock();
            const std::string error = WriteFileAtomically(currentPath_, currentBytes_);
            // Logged before the write counts as done, so a flush also waits for its warning.
            if (!error.empty()) Log(LogLevel::Warning, "settings", error);
            lock.lock();
            Result& r = results_[currentPath_];
            // Only the latest result of a path is kept; a bounded map for a program's files.
            r = { job.seq, error };
            ++done_count_;
            busy_ = false;
            currentBytes_.clear();
            done_.notify_all();
            if (order_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_, idle_;
    std::map<std::string, Job> pending_;
    std::deque<std::string> order_;
    std::map<std::string, Result> results_;
    std::string currentPath_, currentBytes_;
    bool busy_ = false;
    bool stop_ = false;
    uint64_t nextSeq_ = 0;
    uint64_t done_count_ = 0;
    std::thread thread_;
};

Writer& TheWriter()
{
    static Writer writer;
    return writer;
}

} // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary is opened with the usual 0666 so the process's umask applies; a file
    // replaced keeps its own permissions.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryName(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    size_t written = 0;
    bool ok = true;
    int savedErrno = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            savedErrno = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return "cannot write " + path + ": " + std::strerror(savedErrno);
    }
    return {};
}

void WriteFileLater(const std::string& path, std::string bytes) { TheWriter().Queue(path, std::move(bytes)); }

std::string WriteFileNow(const std::string& path, std::string bytes)
{
    // Through the queue, so that it lands after the earlier queued writes of the path.
    Writer& writer = TheWriter();
    return writer.Wait(path, writer.Queue(path, std::move(bytes)));
}

std::optional<std::string> PendingWrite(const std::string& path) { return TheWriter().Pending(path); }

std::vector<std::string> PendingWritesIn(const std::string& folder) { return TheWriter().PendingIn(folder); }

void FlushWrites() { TheWriter().Flush(); }

uint64_t QueuedWritesDone() { return TheWriter().Done(); }

void EndWriterThread() { TheWriter().End(); }

} // namespace platform
