// The program's log: one call, a level, an area and a line of text.
//
//   platform::Log(platform::LogLevel::Warning, "link", "closed: frame length 2 below the header");
//   catch (...) { platform::LogCaught(platform::LogLevel::Warning, "box", "connect attempt"); }
//
// Areas are short lower-case words naming the part that speaks ("link", "login", "box",
// "stream", "settings", "thread", ...). Text is one line in UTF-8; control characters are
// shown escaped by the sinks. Never log a password, a key, a session cipher or message text
// a user typed: log what happened and why, with login names and IDs at most.
//
// Nothing is written until a sink is added: the program adds a FileLogSink in its user
// folder, the console prints with --verbose, and tests capture with LogCapture.
// Thread rules: every function here may be called from any thread. Sinks are called one at a
// time, under the log's lock; a Log call made from inside a sink is dropped.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

const char* LogLevelName(LogLevel level);

void Log(LogLevel level, std::string_view area, std::string_view text);

// True when some sink takes lines of this level: skip building costly Debug text otherwise.
bool LogWanted(LogLevel level);

using LogSink = std::function<void(LogLevel level, std::string_view area, std::string_view text)>;

// Adds a sink that takes lines of at least minLevel; returns its handle for RemoveLogSink.
int AddLogSink(LogSink sink, LogLevel minLevel = LogLevel::Info);
void RemoveLogSink(int handle);

// The text of an exception: what() of a std::exception, else "unknown exception".
std::string ExceptionText(const std::exception_ptr& error);
// Inside a catch block: logs "doing: <text of the exception being handled>". For handlers
// that go on after a failure they cannot report otherwise.
void LogCaught(LogLevel level, std::string_view area, std::string_view doing);

// One line as the sinks print it: "LEVEL area: text", control characters as \xNN.
std::string FormatLogLine(LogLevel level, std::string_view area, std::string_view text);

// The folder the program keeps its own files in for this user: $XDG_STATE_HOME/ostrelo,
// else ~/.local/state/ostrelo. Not created here.
std::string UserProgramFolder();
// UserProgramFolder()/ostrelo.log: where the program keeps its log.
std::string DefaultLogFilePath();

// A bounded log file: each line carries the local time; when the file would pass maxBytes it
// becomes path.1 (path.1 becomes path.2 and so on, up to keep old files) and a fresh file
// starts. Missing folders above the file are created. Adds itself as a sink while it lives;
// a file that cannot be opened leaves it silent.
class FileLogSink {
public:
    FileLogSink(std::string path, LogLevel minLevel = LogLevel::Info,
        uint64_t maxBytes = 1024 * 1024, int keep = 2);
    ~FileLogSink();
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;
    const std::string& Path() const { return path_; }

private:
    void Write(LogLevel level, std::string_view area, std::string_view text);
    void Rotate();

    std::string path_;
    uint64_t maxBytes_;
    int keep_;
    int fd_ = -1;
    uint64_t size_ = 0;
    int handle_ = 0;
};

struct LogEntry {
    LogLevel level;
    std::string area;
    std::string text;
};

// Keeps every line logged while it lives (tests). Lines from other threads are captured too.
class LogCapture {
public:
    explicit LogCapture(LogLevel minLevel = LogLevel::Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> Entries() const;
    // True when a line of this area holds the given text.
    bool Has(std::string_view area, std::string_view textPart) const;
    // Lines of this area (empty area: all) as "LEVEL area: text", one per line.
    std::string Dump(std::string_view area = {}) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    int handle_ = 0;
};

} // namespace platform
