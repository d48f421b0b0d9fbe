/*
 * Hands each log line to the registered sinks, which live in one process-wide state. Log drops
 * unwanted levels by an atomic check, then calls the sinks one by one under the state's mutex.
 * FileLogSink and LogCapture register a lambda that holds their own pointer, so each removes it in
 * its destructor before its members go. Both shape their text with FormatLogLine: the file as it
 * writes, the capture when it is dumped.
 */
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct SinkEntry {
    int handle;
    LogLevel minLevel;
    LogSink sink;
};

// The mutex guards sinks and nextHandle; lowest is atomic so that LogWanted can read it without
// the lock.
struct LogState {
    std::mutex mutex;
    std::vector<SinkEntry> sinks;
    int nextHandle = 1;
    // Lowest level any sink takes; above Error when there is no sink.
    std::atomic<int> lowest { 4 };
};

// Never destroyed: threads still running at exit may log.
LogState& S()
{
    static LogState* state = new LogState;
    return *state;
}

// One flag per thread: it stops a sink from re-entering Log, while other threads simply wait for
// the mutex.
thread_local bool t_inSink = false;

// Call with the mutex held after every change to sinks. Sinks at Info (1) and Error (3) give 1; no
// sinks give 4, which no level reaches.
void UpdateLowest(LogState& s)
{
    int lowest = 4;
    for (const auto& e : s.sinks)
        lowest = std::min(lowest, static_cast<int>(e.minLevel));
    s.lowest.store(lowest);
}

// Lines stay one line and printable: control bytes (peer text may hold any) are escaped.
void AppendEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would then be
    // escaped as control bytes. Byte 0x1b becomes \x1b.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Capture keeps at most this many lines so a test that logs in a loop stays bounded.
constexpr size_t kCaptureLimit = 100000;

// Creates the folders above path that are missing, private to the user.
void MakeParentFolders(const std::string& path)
{
    // Starting at 1 skips the root slash: "/a/b/c.log" makes "/a" and "/a/b", never the last part.
    // For a folder that exists mkdir just fails, which is ignored.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

} // namespace

const char* LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Error: return "ERROR";
    }
    return "?";
}

bool LogWanted(LogLevel level) { return static_cast<int>(level) >= S().lowest.load(); }

void Log(LogLevel level, std::string_view area, std::string_view text)
{
    // The flag must be tested before locking: the mutex is not recursive, and a thread inside a
    // sink already holds it.
    if (!LogWanted(level) || t_inSink)
        return;
    std::lock_guard lock(S().mutex);
    t_inSink = true;
    for (const auto& e : S().sinks) {
        // LogWanted knows only the lowest level of all sinks, so each sink's own level is still
        // checked here.
        if (level < e.minLevel)
            continue;
        try {
            e.sink(level, area, text);
        } catch (...) {
            // A failing sink must not take the caller down; nothing else could report it.
        }
    }
    t_inSink = false;
}

int AddLogSink(LogSink sink, LogLevel minLevel)
{
    // Handles count up from 1 and are not reused. The mutex is held while sinks run, so a sink
    // must not add or remove sinks.
    std::lock_guard lock(S().mutex);
    int handle = S().nextHandle++;
    S().sinks.push_back(SinkEntry { handle, minLevel, std::move(sink) });
    UpdateLowest(S());
    return handle;
}

void RemoveLogSink(int handle)
{
    // Declared before the lock, so the sink is destroyed after unlocking; what it captured may
    // then log without deadlock. Waiting for the lock also means that no other thread is still
    // running the sink on return.
    LogSink dropped;
    std::lock_guard lock(S().mutex);
    for (auto it = S().sinks.begin(); it != S().sinks.end(); ++it) {
        if (it->handle == handle) {
            dropped = std::move(it->sink);
            S().sinks.erase(it);
            break;
        }
    }
    UpdateLowest(S());
}

std::string ExceptionText(const std::exception_ptr& error)
{
    if (!error)
        return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();    // the text is what the caller asked for
    } catch (...) {
        // Nothing in it to read: the text below says so.
    }
    return "unknown exception";
}

void LogCaught(LogLevel level, std::string_view area, std::string_view doing)
{
    if (!LogWanted(level))
        return;
    std::string text(doing);
    text += ": ";
    text += ExceptionText(std::current_exception());
    Log(level, area, text);
}

std::string FormatLogLine(LogLevel level, std::string_view area, std::string_view text)
{
    std::string line = LogLevelName(level);
    line += ' ';
    AppendEscaped(line, area);
    line += ": ";
    AppendEscaped(line, text);
    return line;
}

std::string UserProgramFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over for HOME; if that is unset or empty too, /tmp takes
    // its place.
    if (state && state[0] == '/')
        return std::string(state) + "/ostrelo";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.local/state/ostrelo";
}

std::string DefaultLogFilePath() { return UserProgramFolder() + "/ostrelo.log"; }

FileLogSink::FileLogSink(std::string path, LogLevel minLevel, uint64_t maxBytes, int keep)
    : path_(std::move(path))
    , maxBytes_(maxBytes < 256 ? 256 : maxBytes)
    , keep_(keep < 1 ? 1 : keep)
{
    MakeParentFolders(path_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        // An existing file is appended to, so its present size counts towards the bound.
        struct stat st {};
        if (::fstat(fd_, &st) == 0)
            size_ = static_cast<uint64_t>(st.st_size);
    }
    // Registered last, since another thread may call Write at once and needs fd_ and size_ set.
    handle_ = AddLogSink([this](LogLevel l, std::string_view a, std::string_view t) { Write(l, a, t); },
        minLevel);
}

FileLogSink::~FileLogSink()
{
    // Comes before close, so no Write can be using the descriptor when it goes.
    RemoveLogSink(handle_);
    if (fd_ >= 0)
        ::close(fd_);
}

void FileLogSink::Rotate()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Goes from the oldest down so that no file is overwritten before it has moved. With keep_ 2,
    // ".1" replaces ".2", then the current file becomes ".1".
    for (int i = keep_ - 1; i >= 1; --i)
        ::rename((path_ + "." + std::to_string(i)).c_str(), (path_ + "." + std::to_string(i + 1)).c_str());
    ::rename(path_.c_str(), (path_ + ".1").c_str());
    // O_TRUNC keeps size_ = 0 true even if the rename failed and the old file is still there.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    size_ = 0;
}

// Called under the log's lock, so writes and rotation never interleave.
void FileLogSink::Write(LogLevel level, std::string_view area, std::string_view text)
{
    if (fd_ < 0)
        return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line = stamp + FormatLogLine(level, area, text);
    // One line never outgrows the file's bound.
    if (line.size() > maxBytes_ / 2)
        line.resize(maxBytes_ / 2);
    line += '\n';
    // With a bound of 1000 and 960 bytes written, a 40 byte line still fits, and 41 bytes rotate
    // first. An empty file is never rotated.
    if (size_ > 0 && size_ + line.size() > maxBytes_) {
        Rotate();
        if (fd_ < 0)
            return;
    }
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the rest is retried; on an error it is dropped.
    // size_ counts only bytes written.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
}

LogCapture::LogCapture(LogLevel minLevel)
{
    handle_ = AddLogSink(
        [this](LogLevel level, std::string_view area, std::string_view text) {
            // A separate mutex, so reading entries does not hold up the log. The views are copied
            // because they belong to the caller of Log; once the limit is reached, later lines are
            // dropped.
            std::lock_guard lock(mutex_);
            if (entries_.size() < kCaptureLimit)
                entries_.push_back(LogEntry { level, std::string(area), std::string(text) });
        },
        minLevel);
}

LogCapture::~LogCapture() { RemoveLogSink(handle_); }

std::vector<LogEntry> LogCapture::Entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

// The area must match whole, the text in part. It searches the raw text, before Dump's escaping.
bool LogCapture::Has(std::string_view area, std::string_view textPart) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.area == area && e.text.find(textPart) != std::string::npos)
            return true;
    return false;
}

std::string LogCapture::Dump(std::string_view area) const
{
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : entries_) {
        if (!area.empty() && e.area != area)
            continue;
        out += FormatLogLine(e.level, e.area, e.text);
        out += '\n';
    }
    return out;
}

void LogCapture::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace platform
