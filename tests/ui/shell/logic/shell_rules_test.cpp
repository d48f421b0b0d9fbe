// The hot-key slots (over a fake that plays another program holding keys), the power and
// session rules, and the command line.
#include <gtest/gtest.h>

#include "ui/shell/logic/HotKeySlots.h"
#include "ui/shell/logic/PowerRules.h"
#include "ui/shell/logic/ProgramStart.h"

#include "platform/Log.h"

#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

using namespace talvane::shell;

namespace {

// Hot keys where "others" hold some combinations.
class FakeHotKeys : public platform::IHotKeys {
public:
    // The id's former key is let go before the new one is looked at, so a refused move leaves the
    // id without a key. A key is refused when it is no hot-key character or when the others hold
    // it. Two ids may hold the same key here, and the modifiers are not looked at.
    bool Register(int id, unsigned modifiers, uint32_t key) override
    {
        ++registers;
        Unregister(id);
        if (!platform::IsHotKeyChar(key) || takenByOthers.count(key))
            return false;
        held[id] = key;
        return true;
    }
    void Unregister(int id) override
    {
        // erase returns how many entries it removed, so unregisters counts only ids that really
        // held a key, not the call Register makes for a new id.
        if (held.erase(id))
            ++unregisters;
    }
    std::set<uint32_t> takenByOthers;
    // From the slot's id to the key it holds.
    std::map<int, uint32_t> held;
    int registers = 0, unregisters = 0;
};

} // namespace

TEST(HotKeySlots, RegistrationTable)
{
    // The steps of a case run on one slot, so each starts from what the step before it left
    // behind.
    struct Step {
        uint32_t key;
        THotKeyChange change;
        bool held;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "register, then the same again does nothing",
            { { 'Z', THotKeyChange::Registered, true }, { 'Z', THotKeyChange::Unchanged, true } } },
        { "zero clears", { { 'Z', THotKeyChange::Registered, true }, { 0, THotKeyChange::Cleared, false } } },
        { "zero at first is unchanged", { { 0, THotKeyChange::Unchanged, false } } },
        { "held by another program: refused but stored",
            { { 'Q', THotKeyChange::Refused, false }, { 'Q', THotKeyChange::Unchanged, false } } },
        { "after a refusal another key registers",
            { { 'Q', THotKeyChange::Refused, false }, { 'W', THotKeyChange::Registered, true } } },
        { "moving to a taken key drops the old one",
            { { 'W', THotKeyChange::Registered, true }, { 'Q', THotKeyChange::Refused, false } } },
        { "not a letter or digit", { { '#', THotKeyChange::Refused, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the slot, because a slot lets its key go when it ends and needs this
        // object for that.
        FakeHotKeys keys;
        keys.takenByOthers = { 'Q' };
        THotKeySlot slot(&keys, hkReadMessage);
        for (const Step& s : c.steps) {
            // A refused key is stored all the same. In the case with 'Q' twice the first Set gives
            // Refused and the second Unchanged, though the key is held neither time.
            EXPECT_EQ(slot.Set(s.key), s.change) << s.key;
            // Key tells what was last asked for and Registered whether it is held. After a refusal
            // the two differ.
            EXPECT_EQ(slot.Key(), s.key);
            EXPECT_EQ(slot.Registered(), s.held);
            EXPECT_EQ(keys.held.count(hkReadMessage), s.held ? 1u : 0u);
        }
    }
}

TEST(HotKeySlots, TwoSlotsConflictWithEachOtherOnlyThroughTheDesktop)
{
    FakeHotKeys keys;
    {
        THotKeySlot read(&keys, hkReadMessage), copy(&keys, hkCopyScreen);
        EXPECT_EQ(read.Set('Z'), THotKeyChange::Registered);
        EXPECT_EQ(copy.Set('A'), THotKeyChange::Registered);
        // The slots have different ids, so the second registration leaves the first one's key in
        // place.
        EXPECT_EQ(keys.held, (std::map<int, uint32_t> { { hkReadMessage, 'Z' }, { hkCopyScreen, 'A' } }));
    }
    EXPECT_TRUE(keys.held.empty()) << "a slot lets its key go when it ends";
}

TEST(HotKeySlots, WithoutADesktopEveryKeyIsRefused)
{
    // A slot may be built without a desktop; it then refuses a key instead of using the null
    // pointer.
    THotKeySlot slot(nullptr, hkCopyScreen);
    EXPECT_EQ(slot.Set('A'), THotKeyChange::Refused);
    // Cleared and not Unchanged: the refused 'A' was still stored, so setting 0 is a change.
    EXPECT_EQ(slot.Set(0), THotKeyChange::Cleared);
}

TEST(HotKeySlots, RefusalText)
{
    EXPECT_EQ(HotKeyRefusedText('Z'), "热键 Alt + Z 已被其它程序注册，请选择其它热键！");
}

namespace {

// Plays a session with a few flags and counters. The callbacks change logined as a real logout or
// login would, so the rules see the effect of their own calls. They capture by reference, so a
// test can change the flags after SetUp.
struct PowerFixture : ::testing::Test {
    TPowerRules rules;
    bool logined = false, saved = true, throwOnLogin = false;
    int logouts = 0, logins = 0;
    std::vector<std::string> failures;
    void SetUp() override
    {
        rules.IsLogined = [&] { return logined; };
        rules.HasSavedPassword = [&] { return saved; };
        rules.Logout = [&] {
            ++logouts;
            logined = false;
        };
        rules.LoginWithSavedPassword = [&] {
            ++logins;
            // Thrown after the counter went up but before logined is set: a failed attempt counts
            // in logins, and the session stays out.
            if (throwOnLogin)
                throw std::runtime_error("No saved password");
            logined = true;
        };
        rules.OnFailure = [&](const char* what, const char* why) { failures.push_back(std::string(what) + ": " + why); };
    }
};

} // namespace

TEST_F(PowerFixture, SuspendResumeTable)
{
    struct Case {
        const char* name;
        bool loginedBefore, saved;
        int logouts, logins;
    } cases[] = {
        { "logged in with a saved password: out and back in", true, true, 1, 1 },
        { "logged in without a saved password: out, stays out", true, false, 1, 0 },
        { "logged out on purpose: stays out", false, true, 0, 0 },
    };
    // One rules object serves all the cases in turn, so nothing may be carried over. If the second
    // case, which ends logged out, left its wish to log in again behind, the third would log in
    // although the user was out before the suspend.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logined = c.loginedBefore;
        saved = c.saved;
        // The counters are set back so that each row states its own numbers and not a running
        // total.
        logouts = logins = 0;
        rules.Suspending();
        rules.Resumed();
        EXPECT_EQ(logouts, c.logouts);
        EXPECT_EQ(logins, c.logins);
    }
}

// A Suspending pays for one login at most. The first Resumed uses it up, so a further one leaves
// the user's own logout alone.
TEST_F(PowerFixture, ADeliberateLogoutAfterSuspendIsKept)
{
    logined = true;
    rules.Suspending();
    rules.Resumed();   // back in
    ASSERT_EQ(logins, 1);
    logined = false;   // the user logs out
    rules.Resumed();   // a second wake without a suspend in between
    EXPECT_EQ(logins, 1);
}

TEST_F(PowerFixture, SessionEndLogsOutAndAResumeAfterItDoesNotLogIn)
{
    logined = true;
    rules.Suspending();
    logined = true;   // still in somehow (a login raced the suspend)
    rules.SessionEnding();
    // One logout came from Suspending and one from SessionEnding, which logs out again because the
    // session was back in.
    EXPECT_EQ(logouts, 2);
    // Suspending had left a login to be made up for; SessionEnding must cancel it, or this call
    // would log in while the session is ending.
    rules.Resumed();
    EXPECT_EQ(logins, 0);
}

TEST_F(PowerFixture, FailuresAreSwallowedAndReported)
{
    logined = true;
    throwOnLogin = true;
    rules.Suspending();
    EXPECT_NO_THROW(rules.Resumed());
    ASSERT_EQ(failures.size(), 1u);
    // The first part names the step that failed and the second is the exception's own text; the
    // fixture joins them with a colon.
    EXPECT_EQ(failures[0], "login after resume: No saved password");
}

TEST(ProgramStart, OSBootSwitchTable)
{
    struct Case {
        std::vector<std::string> args;
        bool osboot;
    } cases[] = {
        { { "ostrelo" }, false },
        { { "ostrelo", "-OSBOOT" }, true },
        { { "ostrelo", "/osboot" }, true },
        { { "ostrelo", "\\OsBoot" }, true },
        { { "ostrelo", "--home", "/x", "-osBOOT" }, true },
        { { "ostrelo", "OSBOOT" }, false },
        { { "ostrelo", "-OSBOOTX" }, false },
        { { "ostrelo", "+OSBOOT" }, false },
        { { "-OSBOOT" }, false },   // the program's own name is not an argument
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args)
            joined += a + " ";
        // The switch is one of "-", "/" or "\" followed by OSBOOT in any letter case. Nothing may
        // follow the word, so "-OSBOOTX" is none, and it may stand behind other arguments.
        EXPECT_EQ(IsOSBootStart(c.args), c.osboot) << joined;
    }
}

TEST(ProgramStart, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string home;
        bool osboot, help, error;
    };
    // The last --home wins. The word after it is taken as the folder even when it looks like an
    // option, so "--home --help" asks for no help. A missing or empty folder is an error, while
    // words the parser doesn't know pass without one.
    const Case cases[] = {
        { { "ostrelo" }, "", false, false, false },
        { { "ostrelo", "--home", "/srv/ostrelo", "-OSBOOT" }, "/srv/ostrelo", true, false, false },
        { { "ostrelo", "--home", "/a", "--home", "/b" }, "/b", false, false, false },
        { { "ostrelo", "--home" }, "", false, false, true },
        { { "ostrelo", "--home", "" }, "", false, false, true },
        { { "ostrelo", "-platform", "offscreen" }, "", false, false, false },   // Qt's own
        { { "ostrelo", "--help" }, "", false, true, false },
        { { "ostrelo", "-h" }, "", false, true, false },
        { { "ostrelo", "--home", "/h", "--help" }, "/h", false, true, false },
        { { "ostrelo", "--help", "--home" }, "", false, true, true },   // --help still wins in main
        { { "ostrelo", "--home", "--help" }, "--help", false, false, false },   // a folder's name
        { { "ostrelo", "help" }, "", false, false, false },
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const TProgramArguments a = ParseProgramArguments(c.args);
        EXPECT_EQ(a.Error.empty(), !c.error) << a.Error;
        // Checked even when there is an error, because a --help in front of a broken --home must
        // still be seen.
        EXPECT_EQ(a.Help, c.help);
        // Home and the boot switch are compared only when the command line could be read; in the
        // error rows they are fillers.
        if (!c.error) {
            EXPECT_EQ(a.Home, c.home);
            EXPECT_EQ(a.OSBoot, c.osboot);
        }
    }
    // The usage names every option the parser knows.
    const std::string usage = ProgramUsage();
    for (const char* option : { "-OSBOOT", "--home DIR", "--help", "-h" })
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(ProgramStart, TheDeviceWizardIsFoundBesideTheProgramFileNotInTheProgramFolder)
{
    struct Case {
        std::string executable, program;
    };
    const Case cases[] = {
        { "/opt/ostrelo/", "/opt/ostrelo/mediasetup" },
        { "/opt/ostrelo", "/opt/ostrelo/mediasetup" },
    };
    for (const Case& c : cases) {
        // The two folders differ here on purpose of the check: the wizard's path is built from the
        // first, with one slash whether or not the folder ends in one, and the second is handed to
        // the wizard as its --home.
        const TWizardStart start = DeviceWizardStart(c.executable, "/home/u/copy/", "/home/u/copy/Languages/CHT.ini");
        EXPECT_EQ(start.Program, c.program);
        // The language file comes first and without an option name, so the order of the arguments
        // is part of the check.
        EXPECT_EQ(start.Arguments,
            (std::vector<std::string> { "/home/u/copy/Languages/CHT.ini", "--home", "/home/u/copy/" }));
    }
}

TEST(ProgramStart, AProgramFolderWithoutItsFilesNamesEachMissingOne)
{
    namespace fs = std::filesystem;
    std::string folder = fs::temp_directory_path().string() + "/program-folder-XXXXXX";
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer.
    ASSERT_TRUE(mkdtemp(folder.data()));
    // The slash can be added only now, since the name given to mkdtemp has to end in the six X's.
    folder += "/";
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> missing;
    };
    const std::string skin = "Skins/Vista/SkinConfig.XML";
    // The missing files are expected in the order of the first row, whichever of the others are
    // present.
    const Case cases[] = {
        { {}, { "ServerConfig.XML", "ClientConfig.XML", "Languages/CHT.ini", skin } },
        { { "ServerConfig.XML" }, { "ClientConfig.XML", "Languages/CHT.ini", skin } },
        { { "ServerConfig.XML", "ClientConfig.XML", skin }, { "Languages/CHT.ini" } },
        { { "ServerConfig.XML", "ClientConfig.XML", "Languages/CHT.ini" }, { skin } },
        { { "ServerConfig.XML", "ClientConfig.XML", "Languages/CHT.ini", skin }, {} },
    };
    for (const Case& c : cases) {
        // Each case starts from an empty tree. The subfolders are made again every time, so that
        // the files can be written into them and only files are ever missing.
        fs::remove_all(folder);
        fs::create_directories(folder + "Languages");
        fs::create_directories(folder + "Skins/Vista");
        for (const std::string& file : c.present)
            std::ofstream(folder + file) << "x";
        SCOPED_TRACE(c.present.size());
        EXPECT_EQ(MissingProgramFiles(folder), c.missing);
    }
    // A folder where a file should be is no file.
    fs::remove(folder + "Languages/CHT.ini");
    fs::create_directories(folder + "Languages/CHT.ini");
    // The last case left all four files in place, so the one replaced by a folder must be the only
    // name reported.
    EXPECT_EQ(MissingProgramFiles(folder), std::vector<std::string> { "Languages/CHT.ini" });
    fs::remove_all(folder);

    // The names are joined with the Chinese list comma, and the folder appears as it was given,
    // with its closing slash.
    EXPECT_EQ(MissingProgramFilesText("/h/", { "ServerConfig.XML", "Languages/CHT.ini" }),
        "程序文件夹 /h/ 中缺少文件 ServerConfig.XML、Languages/CHT.ini。");
    EXPECT_EQ(StartupErrorText(MissingProgramFilesText("/h/", { "ClientConfig.XML" })),
        "抱歉！程序启动时发生错误：程序文件夹 /h/ 中缺少文件 ClientConfig.XML。 程序将立即终止。");
}

TEST(ProgramStart, TheWebEngineSpeaksTheProgramsLanguageUnlessTheUserChoseOne)
{
    // The language is added at the end, behind a single blank even when the flags already end in
    // two. A --lang set by the user keeps the line as it is, whether its value follows "=" or a
    // blank. The whole name has to match, so --language-x and --no-lang don't count.
    const struct {
        std::string flags, out;
    } cases[] = {
        { "", "--lang=zh-CN" },
        { "--js-flags=\"--expose-gc\"", "--js-flags=\"--expose-gc\" --lang=zh-CN" },
        { "--disable-gpu  ", "--disable-gpu --lang=zh-CN" },
        { "--lang=en-US", "--lang=en-US" },
        { "--disable-gpu --lang fr", "--disable-gpu --lang fr" },
        { "--language-x=1", "--language-x=1 --lang=zh-CN" },   // another flag, not the language
        { "--no-lang", "--no-lang --lang=zh-CN" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EngineFlagsWithLanguage(c.flags, "zh-CN"), c.out) << c.flags;
}

TEST(ProgramStart, WebEngineSandboxGoesOffOnlyForRootAndOnlyWhenNothingWasSaid)
{
    std::vector<std::string> warnings;
    // Collects the texts logged as warnings. The sink refers to the local list, so it has to be
    // removed before the list ends, which the last line of the test does.
    int sink = platform::AddLogSink([&](platform::LogLevel, std::string_view, std::string_view text) {
        warnings.emplace_back(text);
    }, platform::LogLevel::Warning);
    struct Case {
        unsigned uid;
        const char* before;   // nullptr: unset
        bool switched;
        const char* after;
    } cases[] = {
        { 1000, nullptr, false, nullptr },
        { 0, nullptr, true, "1" },
        { 0, "0", false, "0" },   // what the user said stays
        { 0, "1", false, "1" },
    };
    for (const Case& c : cases) {
        if (c.before)
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", c.before, 1);
        else
            ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        warnings.clear();
        // The user id is passed in, so the root rows work without running as root. For id 0 it is
        // the variable's presence that decides and not its value: "0" counts as an answer and
        // stays.
        EXPECT_EQ(SwitchWebEngineSandboxOffForRoot(c.uid), c.switched) << c.uid;
        const char* now = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
        // "-" stands for an unset variable. It keeps unset apart from empty and avoids building a
        // string from a null pointer.
        EXPECT_EQ(now ? std::string(now) : "-", c.after ? std::string(c.after) : "-");
        // Switching the sandbox off must leave exactly one warning in the log, and leaving it
        // alone must give none.
        EXPECT_EQ(warnings.size(), c.switched ? 1u : 0u);
    }
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    platform::RemoveLogSink(sink);
}

TEST(ProgramStart, StartupErrorText)
{
    // The message is put in as it stands, with one blank between it and the closing sentence.
    EXPECT_EQ(StartupErrorText("Load config error"), "抱歉！程序启动时发生错误：Load config error 程序将立即终止。");
}
