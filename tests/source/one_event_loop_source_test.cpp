// The program runs one event loop, QApplication::exec in main: no code of the program runs
// events from inside other work (a nested loop lets any event run, one that deletes the object
// whose method is still on the stack among them). This reads the program's sources and fails
// on every call that would start a second loop or wait on the windows' thread by pumping.
// Tests, benches and the gallery (which pumps through its own helper) are not the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TRule {
    const char* Name;
    std::regex Pattern;
    // Files (relative to the source folder) where the call is the program's own loop.
    std::vector<std::string> AllowedIn;
};

const std::vector<TRule>& Rules()
{
    static const std::vector<TRule> rules = {
        { "processEvents", std::regex(R"(\bprocessEvents\s*\()"), {} },
        { "QEventLoop", std::regex(R"(\bQEventLoop\b)"), {} },
        // Dialogs, menus, message boxes and the application: the one exec is main's (each
        // program's: the client's and the device wizard's).
        { "exec()", std::regex(R"((\.|->|::)exec\s*\()"), { "ui/shell/main.cpp", "mediasetup/main.cpp" } },
        { "static QMessageBox helper",
            std::regex(R"(\bQMessageBox\s*::\s*(information|question|warning|critical|about|aboutQt)\s*\()"), {} },
        { "QColorDialog::getColor", std::regex(R"(\bgetColor\s*\()"), {} },
        { "QFontDialog::getFont", std::regex(R"(\bgetFont\s*\()"), {} },
        { "QFileDialog::get*", std::regex(R"(\bQFileDialog\s*::\s*get\w*\s*\()"), {} },
        { "QInputDialog::get*", std::regex(R"(\bQInputDialog\s*::\s*get\w*\s*\()"), {} },
        // The headless loop: the platform's own, and the console program's one loop over it.
        { "ProcessMessagesFor", std::regex(R"(\bProcessMessagesFor\s*\()"),
            { "platform/MainThread.cpp", "platform/MainThread.h" } },
        { "RunMessageLoop", std::regex(R"(\bRunMessageLoop\s*\()"),
            { "platform/MainThread.cpp", "platform/MainThread.h", "tools/talvane-console.cpp" } },
        { "a pump for the core's waits", std::regex(R"(\b(SetMainThreadPump|RunLoopFor|RunCallsWaitedForBy)\b)"), {} },
    };
    return rules;
}

// The code of one line without its // comment (a comment that names a call is no call).
std::string CodeOf(const std::string& line)
{
    bool inString = false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '"' && (i == 0 || line[i - 1] != '\\'))
            inString = !inString;
        if (!inString && line[i] == '/' && line[i + 1] == '/')
            return line.substr(0, i);
    }
    return line;
}

// Each "file:line: rule" where text breaks a rule; path is relative to the source folder.
std::vector<std::string> Breaches(const std::string& path, const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string code = CodeOf(line);
        for (const TRule& rule : Rules()) {
            if (!std::regex_search(code, rule.Pattern))
                continue;
            bool allowed = false;
            for (const std::string& file : rule.AllowedIn)
                allowed = allowed || file == path;
            if (!allowed)
                found.push_back(path + ":" + std::to_string(number) + ": " + rule.Name);
        }
    }
    return found;
}

// Folders that are not the program.
bool Skipped(const std::string& relative)
{
    static const std::vector<std::string> skipped = { "tests", "bench", "tools/gallery", "fuzz", "build", "dist", ".git" };
    for (const std::string& s : skipped)
        if (relative == s || relative.rfind(s + "/", 0) == 0)
            return true;
    // Build folders of other names (build-asan, build-fuzz...).
    return relative.rfind("build", 0) == 0;
}

TEST(OneEventLoop, RulesCatchEveryKindOfNestedLoop)
{
    struct Case {
        const char* Line;
        bool Breach;
    };
    const Case cases[] = {
        { "QCoreApplication::processEvents(QEventLoop::AllEvents);", true },
        { "QEventLoop loop;", true },
        { "box.exec();", true },
        { "menu->exec(QCursor::pos());", true },
        { "switch (dialog.exec ()) {", true },
        { "return QMessageBox::question(this, a, b) == QMessageBox::Yes;", true },
        { "QMessageBox::information(nullptr, a, b);", true },
        { "QColor c = QColorDialog::getColor(old, this);", true },
        { "QFont f = QFontDialog::getFont(&ok, font, this);", true },
        { "auto name = QFileDialog::getOpenFileName(this);", true },
        { "QString t = QInputDialog::getText(this, a, b);", true },
        { "platform::ProcessMessagesFor(50);", true },
        { "platform::SetMainThreadPump(RunLoopFor);", true },
        { "platform::RunCallsWaitedForBy(reader);", true },
        // Not calls that run events.
        { "box->open();", false },
        { "menu->popup(QCursor::pos());", false },
        { "QMessageBox::StandardButton escape = QMessageBox::Ok;", false },
        { "sqlite3_exec(db, sql, nullptr, nullptr, nullptr);", false },
        { "executor.Run();", false },
        { "// no processEvents here: the loop runs it", false },
        { "Log(\"http://host//path\"); // processEvents( in a comment", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(!Breaches("ui/shell/Window.cpp", c.Line).empty(), c.Breach) << c.Line;
    // main's exec is the one loop; the same call anywhere else is not.
    EXPECT_TRUE(Breaches("ui/shell/main.cpp", "int rc = app.exec();").empty());
    EXPECT_TRUE(Breaches("mediasetup/main.cpp", "const int rc = app.exec();").empty());
    EXPECT_FALSE(Breaches("ui/shell/MainFrm.cpp", "int rc = app.exec();").empty());
    // The console runs the one headless loop, once; a timed pump is no longer its to call.
    EXPECT_TRUE(Breaches("tools/talvane-console.cpp", "platform::RunMessageLoop(done);").empty());
    EXPECT_FALSE(Breaches("tools/talvane-console.cpp", "platform::ProcessMessagesFor(50, ready);").empty());
    EXPECT_FALSE(Breaches("ui/shell/MainFrm.cpp", "platform::RunMessageLoop(done);").empty());
    EXPECT_EQ(Breaches("a.cpp", "x();\nbox.exec();\n"), std::vector<std::string> { "a.cpp:2: exec()" });
}

TEST(OneEventLoop, ProgramSourcesRunNoLoopOfTheirOwn)
{
    const fs::path root = TALVANE_SOURCE_DIR;
    std::vector<std::string> breaches;
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            if (Skipped(relative))
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp")
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ++files;
        for (std::string& b : Breaches(relative, text.str()))
            breaches.push_back(std::move(b));
    }
    EXPECT_GT(files, 100) << "the program's sources were not found under " << root;
    std::string list;
    for (const std::string& b : breaches)
        list += "\n  " + b;
    EXPECT_TRUE(breaches.empty()) << "calls that run events outside main's loop:" << list;
}

} // namespace
