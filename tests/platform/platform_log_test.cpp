/*
 * Checks how log lines travel from Log to the sinks registered in the process, and what the file
 * sink leaves on disk. Sinks are shared by the whole process, so each test takes its own away
 * again, through scope or RemoveLogSink, before the next one runs. Captures are read back in
 * memory, while the file tests close the sink first and then inspect the log and its numbered
 * older files. The last test covers where the default log file goes.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Gives an empty string for a file that does not exist, so callers check existence separately
// where it matters.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        // A writable array, because mkdtemp puts the name it chose into the same buffer.
        char tmpl[] = "/tmp/talvane-log-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
};

} // namespace

TEST(Log, CaptureTakesLinesAtOrAboveItsLevelFromEveryThread)
{
    LogCapture all;
    LogCapture warnings(LogLevel::Warning);
    Log(LogLevel::Debug, "link", "debug line");
    Log(LogLevel::Warning, "link", "closed: bad length 2");
    // Joined at once, so the worker's line is in both captures before they are read and comes last
    // in order.
    std::thread([] { Log(LogLevel::Error, "box", "from a worker"); }).join();

    ASSERT_EQ(all.Entries().size(), 3u);
    EXPECT_EQ(all.Entries()[1].level, LogLevel::Warning);
    EXPECT_EQ(all.Entries()[1].area, "link");
    EXPECT_TRUE(all.Has("box", "worker"));
    EXPECT_FALSE(all.Has("link", "worker"));
    EXPECT_EQ(warnings.Dump(), "WARN link: closed: bad length 2\nERROR box: from a worker\n");
}

TEST(Log, NoSinkMeansNothingIsWantedAndASinkGoneStopsReceiving)
{
    // Holds only while no sink is registered anywhere in the process, so a sink left behind by an
    // earlier test would fail it.
    EXPECT_FALSE(LogWanted(LogLevel::Error));
    {
        LogCapture info(LogLevel::Info);
        EXPECT_TRUE(LogWanted(LogLevel::Info));
        EXPECT_FALSE(LogWanted(LogLevel::Debug));
    }
    EXPECT_FALSE(LogWanted(LogLevel::Error));
}

TEST(Log, ALogCallInsideASinkIsDroppedAndAThrowingSinkDoesNotStopTheOthers)
{
    int calls = 0;
    int reentrant = AddLogSink([&](LogLevel, std::string_view, std::string_view) {
        ++calls;
        // If this nested call were delivered, calls would exceed 1 and the capture would hold a
        // second line.
        Log(LogLevel::Error, "sink", "again");
    });
    // Throws an int, not a std::exception, so a handler for standard exceptions alone would not
    // stop it.
    int thrower = AddLogSink([](LogLevel, std::string_view, std::string_view) { throw 1; });
    LogCapture capture;
    Log(LogLevel::Info, "test", "once");
    // The sink holds a reference to the local calls, so it must be gone before the test returns.
    RemoveLogSink(reentrant);
    RemoveLogSink(thrower);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.Dump(), "INFO test: once\n");
}

// Control bytes become \x and two lowercase hex digits, while bytes of UTF-8 text pass unchanged.
// The case with a zero byte gives its length, 3 + 1 + 4 = 8, because the string would otherwise
// end at that byte.
TEST(Log, ControlCharactersAreEscapedSoALineStaysOneLine)
{
    struct Case {
        std::string text;
        std::string line;
    } cases[] = {
        { "plain", "INFO a: plain" },
        { "two\nlines", "INFO a: two\\x0alines" },
        { std::string("nul\0byte", 8), "INFO a: nul\\x00byte" },
        { "\x1b[31mred", "INFO a: \\x1b[31mred" },
        { "\xe4\xbd\xa0", "INFO a: \xe4\xbd\xa0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogLine(LogLevel::Info, "a", c.text), c.line) << c.line;
}

TEST(Log, FileSinkCreatesItsFolderAndRotatesWithinItsBound)
{
    TempFolder tmp;
    // Two folder levels are missing here, and the sink has to create both.
    const fs::path file = tmp.path / "state" / "ostrelo" / "ostrelo.log";
    const uint64_t bound = 1000;
    {
        FileLogSink sink(file.string(), LogLevel::Info, bound, 2);
        Log(LogLevel::Debug, "link", "below the sink's level");
        // The 200 lines come to over 8000 bytes even without their times, more than the 3000 that
        // three files of 1000 can hold, so the oldest file has to be dropped.
        for (int i = 0; i < 200; ++i)
            Log(LogLevel::Info, "link", "line " + std::to_string(i) + " of the rotation test");
    }
    Log(LogLevel::Error, "link", "after the sink is gone");

    ASSERT_TRUE(fs::exists(file));
    // Readable and writable by the owner alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(file.string() + ".1"));
    EXPECT_TRUE(fs::exists(file.string() + ".2"));
    EXPECT_FALSE(fs::exists(file.string() + ".3"));
    for (const char* suffix : { "", ".1", ".2" })
        EXPECT_LE(fs::file_size(file.string() + suffix), bound) << suffix;

    const std::string last = ReadAll(file);
    EXPECT_NE(last.find("INFO link: line 199 of the rotation test\n"), std::string::npos);
    EXPECT_EQ(last.find("below the sink's level"), std::string::npos);
    EXPECT_EQ(last.find("after the sink is gone"), std::string::npos);
    // Each line starts with its local time.
    EXPECT_EQ(last[4], '-');
    // In a time that begins YYYY-MM-DD HH:MM, index 4 is the first dash and index 13 the colon
    // after the hour.
    EXPECT_EQ(last[13], ':');
}

TEST(Log, FileSinkAppendsToTheFileOfAnEarlierRunAndCutsAnOverlongLine)
{
    TempFolder tmp;
    const fs::path file = tmp.path / "ostrelo.log";
    { FileLogSink sink(file.string(), LogLevel::Info, 4096, 1); Log(LogLevel::Info, "run", "first"); }
    {
        FileLogSink sink(file.string(), LogLevel::Info, 4096, 1);
        Log(LogLevel::Info, "run", "second");
        // Longer than the whole 4096-byte bound, so rotating cannot make it fit and the line
        // itself must be cut.
        Log(LogLevel::Info, "run", std::string(10000, 'x'));
    }
    const std::string text = ReadAll(file);
    const std::string old = ReadAll(file.string() + ".1");
    // The long line may have pushed the earlier ones into the .1 file, so both files are searched
    // together.
    EXPECT_NE((old + text).find("run: first"), std::string::npos);
    EXPECT_NE((old + text).find("run: second"), std::string::npos);
    EXPECT_LE(fs::file_size(file), 4096u);
    EXPECT_FALSE(fs::exists(file.string() + ".2"));
}

TEST(Log, UserProgramFolderFollowsXdgStateHome)
{
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved only
    // tells whether the variable was set at all.
    std::string keep = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(UserProgramFolder(), "/var/tmp/state/ostrelo");
    EXPECT_EQ(DefaultLogFilePath(), "/var/tmp/state/ostrelo/ostrelo.log");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    // A relative XDG_STATE_HOME is ignored, and the folder falls back to .local/state under HOME.
    EXPECT_EQ(UserProgramFolder(), std::string(std::getenv("HOME")) + "/.local/state/ostrelo");
    if (saved)
        ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}
