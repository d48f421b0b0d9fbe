// The options pages against a real program folder, real settings files and a client logged
// in to the loopback server: each page's values read, changed, handed back and found in its
// file (and in nothing else), frames to the server only for what changed, elements the pages
// do not know kept, a folder that takes no file refusing the whole apply with every file as
// it was, a failure half way putting the files back, the connection page's proxy used by the
// next login (a real SOCKS 5 and a real HTTP proxy on loopback), and the autostart entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/contacts/TalvaneClientContacts.h"
#include "core/net/TalvaneProtocol.h"
#include "core/net/TalvaneProxy.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneUser.h"
#include "platform/Autostart.h"
#include "platform/BackgroundWrites.h"
#include "platform/Log.h"
#include "platform/XmlDocument.h"
#include "store/settings/MainSettings.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProxyServers.h"
#include "ui/windows/options/logic/OptionsApply.h"

namespace fs = std::filesystem;
using namespace talvane;
using namespace talvane::windows::options;
using namespace loopback;
using testsupport::TClientUnderTest;

namespace {

// Drives the options pages the way the dialog would: load the values, edit a copy, hand both to
// ApplyOptions, then compare what reached the disk, the client and the server. The free functions
// read settings files and take snapshots of whole folders, so a test can show that nothing besides
// the expected file changed. The fixture holds one client, its settings and the context that
// points at both; LogIn adds a session, the own user record and the per-user folder. Settings are
// written in the background, so the helpers flush pending writes before they read.
const std::string kLogin = "10001";

// Pending background writes are flushed first, otherwise the old bytes could be read. A file that
// cannot be opened gives an empty string.
std::string FileText(const std::string& path)
{
    platform::FlushWrites();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first element of that name anywhere under root.
platform::XmlElement FindElement(const platform::XmlElement& root, const std::string& name)
{
    // Depth first, the root itself included, so the first match in document order wins. With no
    // match the result is an empty element, which tests as false.
    if (root.Name() == name) return root;
    for (const platform::XmlElement& child : root.Children())
        if (platform::XmlElement found = FindElement(child, name)) return found;
    return {};
}

// A missing element or attribute comes back as a marker text and not as an error, so a failed
// comparison prints which of the two was absent.
std::string AttributeIn(const std::string& path, const std::string& element, const std::string& attribute)
{
    platform::FlushWrites();
    platform::XmlDocument doc;
    doc.LoadFromFile(path);
    platform::XmlElement e = FindElement(doc.Root(), element);
    if (!e) return "<no element>";
    return e.Attribute(attribute).value_or("<no attribute>");
}

// Every file of the program and user folders, by path, with its bytes.
std::map<std::string, std::string> FolderBytes(const std::vector<std::string>& folders)
{
    platform::FlushWrites();
    std::map<std::string, std::string> files;
    for (const std::string& folder : folders) {
        // With the error code a folder that cannot be opened adds no files and does not throw.
        // Subfolders are not entered.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file()) files[entry.path().string()] = FileText(entry.path().string());
    }
    return files;
}

// Lists new and altered files by bare name, then the vanished ones. With before {a:1, b:2, d:5}
// and after {a:1, b:3, c:4} the result is b, c, "d (removed)". The suffix also keeps a removed
// file from matching a plain name in a list of allowed files.
std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
    const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != bytes) changed.push_back(fs::path(path).filename().string());
    }
    for (const auto& [path, bytes] : before)
        if (!after.count(path)) changed.push_back(fs::path(path).filename().string() + " (removed)");
    return changed;
}

// A folder nobody may add a file to, root included: immutable while the guard lives (or,
// for another user, without write permission).
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::string folder)
        : folder_(std::move(folder))
    {
        // Permission bits do not stop root from adding files, so root has to use the immutable
        // flag instead.
        if (geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            held_ = true;
            return;
        }
        held_ = SetImmutable(true);
    }
    ~UnwritableFolder()
    {
        // Undoes only what was really locked. A folder left immutable would refuse later writes
        // and could not be deleted, even by root.
        if (!held_) return;
        if (geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_all);
        else
            SetImmutable(false);
    }
    bool Held() const { return held_; }

private:
    // Reads the current flags and alters the one bit, so other attributes of the folder stay as
    // they were. The result is false when the folder cannot be opened, or when the file system or
    // the caller's rights do not allow the flag; the test then skips.
    bool SetImmutable(bool on)
    {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::string folder_;
    bool held_ = false;
};

// Gives each test a fresh client and settings object over the same program folder. Without LogIn
// only the program-wide settings are loaded, which is the state of the options window before a
// login. Tests reach the client through context_, so one that replaces client_ must also set
// context_.Client.
class OptionsPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_ = &h_.MakeClient();
        settings_ = std::make_unique<settings::TMainSettings>(h_.Folder(), client_->MachineString);
        // These two configurations belong to the program folder and can be read before anyone logs
        // in; the per-user ones wait for LogIn.
        settings_->LoadDefaultConfig();
        settings_->LoadAutoUpdateConfig();
        context_.Client = client_;
        context_.Settings = settings_.get();
        // Notes are collected where the real host would show them, so a test can count them and
        // compare their text.
        context_.Host.ShowNote = [this](const std::string& text) { notes_.push_back(text); };
    }

    // Logged in to the loopback server as kLogin, with the own record and the per-user files read.
    void LogIn()
    {
        link_ = h_.StartSession(server_, kLogin);
        ASSERT_TRUE(link_) << h_.Failure();
        // Built here and then moved into the client's friends list, which owns the record from
        // that point; me must not be used after the move.
        auto me = std::make_unique<TTalvaneUser>(kLogin, client_);
        me->DisplayName = "Alice";
        me->Watchword = "hello";
        me->Company = "Loop Ltd";
        me->Email = "alice@example.com";
        me->Age = 30;
        TClientStateForTests::Friends(*client_).Add(kLogin, std::move(me));
        settings::TAfterLoginContext after;
        // The user folder is taken from the client, so it is known only once the session has
        // started. LoadAfterLogin needs it together with the login name.
        after.UserFolder = client_->Settings().GetUserFolder();
        after.LoginName = kLogin;
        settings_->LoadAfterLogin(after);
        settings_->LoadWebPanels();
        userFolder_ = after.UserFolder;
        // Loading may queue writes of its own. They have to be finished before a test takes its
        // first folder snapshot, or they would show up as changes made by the apply.
        platform::FlushWrites();
    }

    // Before LogIn the user folder is unknown and left out, so snapshots then cover the program
    // folder alone.
    std::vector<std::string> Folders() const
    {
        std::vector<std::string> folders { h_.Folder() };
        if (!userFolder_.empty()) folders.push_back(userFolder_);
        return folders;
    }

    // The frames of this type the server received so far.
    size_t FramesOf(uint8_t type)
    {
        // Counts what has arrived up to now and does not wait. A frame still on its way is missed,
        // which is why the tests wait on the link before they count.
        size_t n = 0;
        for (const TReceivedFrame& f : link_->Received())
            if (f.Type == type) ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the settings go before the client holder and the
    // server goes last, after the client that was connected to it.
    TLoopbackServer server_;
    TClientUnderTest h_;
    // Borrowed from h_, which creates and frees clients.
    TTalvaneClient* client_ = nullptr;
    std::unique_ptr<settings::TMainSettings> settings_;
    // Holds plain pointers to client_ and settings_, not copies, so it has to follow when either
    // is replaced.
    TOptionsContext context_;
    std::shared_ptr<TLoopbackConnection> link_;
    // Stays empty until LogIn. Tests append file names to it directly, so it must end with a path
    // separator.
    std::string userFolder_;
    std::vector<std::string> notes_;
};

// ---- rules of single controls ----

TEST(OptionsRules, DisplayNameCharacters)
{
    // The closing bracket is refused while the opening one is allowed, and the empty name passes
    // this check.
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = { { "Alice", true }, { "张三", true }, { "a.b", false }, { "a/b", false }, { "a\\b", false },
        { "a:b", false }, { "a*b", false }, { "a\"b", false }, { "<a>", false }, { "a#b", false }, { "a&b", false },
        { "a)b", false }, { "a|b", false }, { "a(b", true }, { "", true } };
    for (const Case& c : cases) EXPECT_EQ(DisplayNameAllowed(c.name), c.allowed) << c.name;
    EXPECT_EQ(DisplayNameNote("lead"), "lead：\r\n\r\n\\ / : * \" < > | # & . )");
}

TEST(OptionsRules, HotKeyEditsTakeOneLetter)
{
    // Letters of either case give the upper case letter. A digit, a space and characters outside A
    // to Z give no value at all, which is different from an empty key.
    struct Case {
        uint32_t typed;
        std::optional<char> shown;
    } cases[] = { { 'q', 'Q' }, { 'Q', 'Q' }, { 'a', 'A' }, { 'z', 'Z' }, { '5', std::nullopt }, { 8, std::nullopt },
        { ' ', std::nullopt }, { 0x4E2D, std::nullopt } };
    for (const Case& c : cases) EXPECT_EQ(HotKeyEditKey(c.typed), c.shown) << c.typed;
}

TEST(OptionsRules, HotKeyChoiceAndSaving)
{
    // A stored key equal to the default, in either case, selects the default and leaves the edit
    // empty. Another letter fills the edit, while 0 or a digit gives a custom choice with an empty
    // edit: 0 with default 'X' yields false and "".
    struct Case {
        uint32_t stored;
        char defaultKey;
        bool useDefault;
        std::string edit;
    } cases[] = { { 'X', 'X', true, "" }, { 'x', 'X', true, "" }, { 'A', 'X', false, "A" }, { 0, 'X', false, "" },
        { '5', 'S', false, "" }, { 'S', 'S', true, "" }, { 'Q', 'S', false, "Q" } };
    for (const Case& c : cases) {
        // Both outputs start with wrong values, so a function that leaves one of them untouched
        // fails the case.
        bool useDefault = !c.useDefault;
        std::string edit = "junk";
        HotKeyChoice(c.stored, c.defaultKey, useDefault, edit);
        EXPECT_EQ(useDefault, c.useDefault) << c.stored;
        EXPECT_EQ(edit, c.edit) << c.stored;
    }
    // With the default chosen the "Q" in the edit is ignored. A custom key is trimmed and raised
    // to upper case, so " q " is saved as 'Q'.
    EXPECT_EQ(HotKeyToSave(true, 'X', "Q"), uint32_t('X'));
    EXPECT_EQ(HotKeyToSave(false, 'X', " q "), uint32_t('Q'));
    EXPECT_EQ(HotKeyToSave(false, 'S', ""), 0u) << "an emptied custom key removes the hot key";
}

TEST(OptionsRules, ProxyTypeSetsItsPort)
{
    // Type 0 keeps the port already entered, whereas types 1 and 2 replace it: 3128 becomes 1080
    // or 808.
    EXPECT_EQ(ProxyPortForType(0, 3128), 3128);
    EXPECT_EQ(ProxyPortForType(1, 3128), 1080);
    EXPECT_EQ(ProxyPortForType(2, 3128), 808);
}

// ---- pages against the files ----

struct PageCase {
    // Used for the SCOPED_TRACE, so a failure inside the shared loop says which case it came from.
    const char* name;
    // Must alter the values of exactly one page, and to something other than the current value;
    // the loop asserts that one page differs.
    std::function<void(TOptionsValues&)> change;
    const char* file;         // where the value lands (in the user folder when user is set)
    bool user;
    const char* element;
    const char* attribute;
    // Null when the expected text depends on the value found at run time, as with a switch that
    // the case simply flips.
    const char* expected;
};

// The cases share one session and are not reset, so each starts from what the earlier ones stored.
// A new case therefore has to pick a value that differs from the defaults and also from the result
// of the cases before it.
TEST_F(OptionsPagesTest, EachPageWritesItsValueAndNothingElse)
{
    LogIn();
    const PageCase cases[] = {
        { "show main window", [](TOptionsValues& v) { v.General.ShowMainFormOnStart = false; }, "DefaultConfig.XML", false,
            "ShowMainFormOnStart", "Value", "False" },
        { "offline hint", [](TOptionsValues& v) { v.HintAndSound.ShowHintOnOffline = true; }, "HintAndSoundConfig.XML", true,
            "ShowHintOnOffline", "Value", "True" },
        { "system message alert", [](TOptionsValues& v) { v.HintAndSound.SystemMessageAlertType = 3; }, "HintAndSoundConfig.XML",
            true, "SystemMessageAlertType", "Value", "3" },
        { "online sound", [](TOptionsValues& v) { v.HintAndSound.OnlineSoundFile = "Sound/ding.wav"; }, "HintAndSoundConfig.XML",
            true, "PlaySoundOnOnline", "File", "Sound/ding.wav" },
        { "cache limit", [](TOptionsValues& v) { v.ReceiveFile.MaxSize = 2500; }, "ReceiveFileConfig.XML", true,
            "LimitCacheDirSize", "MaxSize", "2500" },
        { "virus scanner", [](TOptionsValues& v) {
             v.ReceiveFile.ScanVirus = true;
             v.ReceiveFile.Program = "/usr/bin/clamscan";
         },
            "ReceiveFileConfig.XML", true, "ScanVirus", "Program", "/usr/bin/clamscan" },
        { "safety high", [](TOptionsValues& v) { v.Safe.RecvFileSafeLevel = 0; }, "SafeConfig.XML", true, "RecvFileSafeLevel",
            "Value", "0" },
        { "links off", [](TOptionsValues& v) { v.Safe.AllowURL = false; }, "SafeConfig.XML", true, "AllowURL", "Value", "False" },
        { "auto update off", [](TOptionsValues& v) { v.AutoUpdate.AutoUpdate = false; }, "AutoUpdateConfig.XML", false,
            "AutoUpdate", "Value", "False" },
        { "request windows", [](TOptionsValues& v) { v.Window.AutoShowRequest = true; }, "DefaultConfig.XML", false,
            "AutoShowRequestMessage", "Value", "True" },
        { "no auto hide", [](TOptionsValues& v) { v.Window.AutoHide = false; }, "DefaultConfig.XML", false, "AutoHideMainForm",
            "Value", "False" },
        { "read key Q", [](TOptionsValues& v) {
             // The default must be switched off as well, otherwise the key in the edit is ignored.
             // 'Q' is written as its character code, 81.
             v.HotKeys.ReadDefault = false;
             v.HotKeys.ReadKey = "Q";
         },
            "HotKeyConfig.XML", true, "ReadMessage", "Key", "81" },
        { "screen key removed", [](TOptionsValues& v) {
             // A custom choice with an empty key is stored as 0, meaning no hot key, and does not
             // fall back to the default.
             v.HotKeys.CopyDefault = false;
             v.HotKeys.CopyKey = "";
         },
            "HotKeyConfig.XML", true, "CopyScreen", "Key", "0" },
        { "send with Enter", [](TOptionsValues& v) { v.HotKeys.CtrlEnterSend = !v.HotKeys.CtrlEnterSend; }, "StyleConfig.XML", true,
            "CtrlEnterSendMessage", "Value", nullptr },
        { "SOCKS 5 proxy", [](TOptionsValues& v) {
             v.Connect.ProxyType = 1;
             v.Connect.ProxyAddress = "127.0.0.1";
             v.Connect.ProxyPort = 1080;
         },
            "ClientConfig.XML", false, "ProxyServer", "Port", "1080" },
        { "retries", [](TOptionsValues& v) {
             v.Connect.AutoConnect = true;
             v.Connect.AutoConnectInterval = 7;
             v.Connect.AutoConnectTimes = 3;
         },
            "ClientConfig.XML", false, "AutoConnect", "Interval", "7" },
        { "login server", [](TOptionsValues& v) {
             v.Connect.ServerAddress = "a.example,b.example";
             v.Connect.ServerPort = 9000;
         },
            "ServerConfig.XML", false, "LoginServer", "Address", "a.example,b.example" },
        { "listen port", [](TOptionsValues& v) { v.Connect.MainListenPort = 7001; }, "ClientConfig.XML", false, "MainListenPort",
            "Value", "7001" },
    };
    // Whoever keeps a copy of the values hears of each apply that stored some.
    int applied = 0;
    context_.Host.SettingsApplied = [&] { ++applied; };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the checks below see the notifications of this case alone.
        applied = 0;
        TOptionsValues loaded = LoadOptionsValues(context_);
        ASSERT_TRUE(loaded.LoggedIn);
        TOptionsValues edited = loaded;
        c.change(edited);
        const std::vector<int> pages = ChangedPages(loaded, edited);
        // One page exactly keeps the list of allowed files narrow. Zero pages would mean the case
        // did not change anything and the checks after it would prove nothing.
        ASSERT_EQ(pages.size(), 1u);
        const std::vector<std::string> allowed = FilesOfPages(context_, pages);
        // Taken directly before the apply, so that every difference found afterwards comes from
        // it.
        const auto before = FolderBytes(Folders());
        const TApplyOutcome outcome = ApplyOptions(context_, loaded, edited);
        ASSERT_EQ(outcome.Result, TApplyResult::Saved) << outcome.Text;
        EXPECT_EQ(applied, 1);
        const std::string path = (c.user ? userFolder_ : h_.Folder()) + c.file;
        if (c.expected)
            EXPECT_EQ(AttributeIn(path, c.element, c.attribute), c.expected);
        else
            EXPECT_EQ(AttributeIn(path, c.element, c.attribute), edited.HotKeys.CtrlEnterSend ? "True" : "False");
        for (const std::string& changed : ChangedFiles(before, FolderBytes(Folders()))) {
            bool ok = false;
            // ChangedFiles gives bare names, so the allowed paths are reduced to their file names
            // before the comparison.
            for (const std::string& file : allowed) ok = ok || fs::path(file).filename() == changed;
            EXPECT_TRUE(ok) << changed << " changed too";
        }
        // Read back, the page shows what was applied; a second apply writes nothing.
        TOptionsValues again = LoadOptionsValues(context_);
        EXPECT_TRUE(ChangedPages(again, edited).empty());
        const auto settled = FolderBytes(Folders());
        // Called with the old loaded values on purpose. They still differ from edited, yet no page
        // is written, because the settings already hold the edited values. An apply that trusted
        // the difference between its two arguments alone would write again.
        EXPECT_EQ(ApplyOptions(context_, loaded, edited).PagesWritten.size(), 0u);
        EXPECT_TRUE(ChangedFiles(settled, FolderBytes(Folders())).empty());
        EXPECT_EQ(applied, 1) << "an apply that stored nothing";
    }
}

TEST_F(OptionsPagesTest, AnApplyWithoutChangesWritesNothingAndSendsNothing)
{
    LogIn();
    TOptionsValues loaded = LoadOptionsValues(context_);
    const auto before = FolderBytes(Folders());
    // The same object serves as loaded and edited, so no page can differ.
    const TApplyOutcome outcome = ApplyOptions(context_, loaded, loaded);
    EXPECT_EQ(outcome.Result, TApplyResult::Saved);
    EXPECT_TRUE(outcome.PagesWritten.empty());
    EXPECT_TRUE(ChangedFiles(before, FolderBytes(Folders())).empty());
    // A request would have reached the server by the time a heartbeat-free link is idle.
    EXPECT_FALSE(link_->WaitFor(mtSetDisplayNameAndWatchword, 300));
    // These types are counted after the wait above, which also gave any such request time to
    // arrive.
    for (uint8_t type : { mtModifyInformation, mtSetAddFriendMode, mtSetOfflineAutoResponse })
        EXPECT_EQ(FramesOf(type), 0u) << int(type);
}

TEST_F(OptionsPagesTest, ServerSidePagesSendOnlyWhatChanged)
{
    LogIn();
    struct Case {
        const char* name;
        std::function<void(TOptionsValues&)> change;
        // The one request type this page may send; the types of the other cases must keep their
        // counts.
        uint8_t frame;
        // Text searched for anywhere in the raw body, so the test does not depend on the layout of
        // the frame.
        const char* carried;
    } cases[] = {
        { "watchword", [](TOptionsValues& v) { v.Personal.Watchword = "away from keyboard"; }, mtSetDisplayNameAndWatchword,
            "away from keyboard" },
        { "card company", [](TOptionsValues& v) { v.Card.Company = "Other Ltd"; }, mtModifyInformation, "Other Ltd" },
        { "add-friend question", [](TOptionsValues& v) {
             v.AddFriend.Mode = amByQuestion;
             v.AddFriend.Question = " pet? ";
             v.AddFriend.Answer = "cat";
         },
            mtSetAddFriendMode, "pet?" },
        { "business trip", [](TOptionsValues& v) {
             v.AutoResponse.Texts.push_back("on a trip");
             // Index of the text just added, so it has to be computed after the push_back: with
             // two texts before, the size is 3 and the index 2.
             v.AutoResponse.Selected = static_cast<int>(v.AutoResponse.Texts.size()) - 1;
             v.AutoResponse.Enabled = true;
         },
            mtSetOfflineAutoResponse, "on a trip" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOptionsValues loaded = LoadOptionsValues(context_);
        TOptionsValues edited = loaded;
        c.change(edited);
        std::map<uint8_t, size_t> before;
        // Counts for all the request types are taken before the apply, since frames from earlier
        // cases remain in the received list. Only the increase matters.
        for (const Case& other : cases) before[other.frame] = FramesOf(other.frame);
        ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
        // Frames arrive asynchronously. Waiting for the expected one first keeps the counts below
        // from being taken too early.
        auto frame = link_->WaitFor(c.frame, 5000);
        ASSERT_TRUE(frame);
        const std::string body(frame->Body.begin(), frame->Body.end());
        EXPECT_NE(body.find(c.carried), std::string::npos);
        for (const Case& other : cases)
            EXPECT_EQ(FramesOf(other.frame), before[other.frame] + (other.frame == c.frame ? 1 : 0))
                << "one request, for the one page that changed: " << int(other.frame);
    }
    // The automatic response is kept in the user's folder too, besides being sent to the server.
    EXPECT_NE(FileText(userFolder_ + "OfflineAutoResponseConfig.XML").find("on a trip"), std::string::npos);
}

TEST_F(OptionsPagesTest, UnknownElementsAndAttributesSurviveASave)
{
    LogIn();
    const std::string clientConfig = h_.Folder() + "ClientConfig.XML";
    const std::string safeConfig = userFolder_ + "SafeConfig.XML";
    for (const std::string& path : { clientConfig, safeConfig }) {
        platform::XmlDocument doc;
        // A write still queued would land after the edit made here and wipe out the added element.
        platform::FlushWrites();
        doc.LoadFromFile(path);
        // Two kinds of foreign data are planted: an element no page knows and, on the first
        // existing element, an extra attribute. A save that rebuilt the file from known settings
        // would lose both.
        doc.Root().AddChild("FutureSetting").SetAttribute("Kept", "yes");
        doc.Root().ChildAt(0).SetAttribute("Extra", "42");
        doc.SaveToFile(path);
    }
    TOptionsValues loaded = LoadOptionsValues(context_);
    TOptionsValues edited = loaded;
    // One value on each of the two pages is changed, so that both files really are saved again; an
    // unchanged page would leave its file alone and the test would show nothing.
    edited.Connect.AutoConnectTimes = 9;
    edited.Safe.ShowHistoryInNewWindow = !edited.Safe.ShowHistoryInNewWindow;
    ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
    for (const std::string& path : { clientConfig, safeConfig }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AttributeIn(path, "FutureSetting", "Kept"), "yes");
        platform::XmlDocument doc;
        doc.LoadFromFile(path);
        // Looking at the first child again also checks that the save kept that element in its
        // place.
        EXPECT_EQ(doc.Root().ChildAt(0).Attribute("Extra").value_or(""), "42");
    }
    EXPECT_EQ(AttributeIn(clientConfig, "AutoConnect", "Times"), "9");
}

TEST_F(OptionsPagesTest, AFolderThatTakesNoFileRefusesTheWholeApply)
{
    LogIn();
    TOptionsValues loaded = LoadOptionsValues(context_);
    TOptionsValues edited = loaded;
    edited.Connect.MainListenPort = 7002;            // program folder: writable
    edited.Safe.AllowURL = !edited.Safe.AllowURL;    // user folder: not
    edited.General.ShowMainFormOnStart = !edited.General.ShowMainFormOnStart;
    const auto before = FolderBytes(Folders());
    // Copies of values held in memory. A refused apply has to leave these alone as well as the
    // files, or the running program and its folder would disagree.
    const settings::TDefaultConfig defaultBefore = settings_->Default;
    const int listenBefore = client_->Settings().MainListenPort();
    {
        // The inner scope matters: the guard's destructor unlocks the folder before the snapshot
        // is compared and the same apply is tried again.
        UnwritableFolder locked(userFolder_);
        if (!locked.Held()) GTEST_SKIP() << "this file system cannot lock a folder";
        const TApplyOutcome outcome = ApplyOptions(context_, loaded, edited);
        EXPECT_EQ(outcome.Result, TApplyResult::Refused);
        EXPECT_NE(outcome.Text.find(context_.Texts.CannotSaveSettings), std::string::npos);
        EXPECT_TRUE(outcome.PagesWritten.empty());
    }
    EXPECT_TRUE(ChangedFiles(before, FolderBytes(Folders())).empty()) << "every file as it was";
    EXPECT_EQ(client_->Settings().MainListenPort(), listenBefore);
    EXPECT_EQ(settings_->Default, defaultBefore);
    // Writable again, the same apply goes through.
    EXPECT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
    EXPECT_EQ(AttributeIn(h_.Folder() + "ClientConfig.XML", "MainListenPort", "Value"), "7002");
}

TEST_F(OptionsPagesTest, AFailureHalfWayPutsTheFilesBack)
{
    LogIn();
    TOptionsValues loaded = LoadOptionsValues(context_);
    TOptionsValues edited = loaded;
    // The connection page is valid and is written before the failure, so there is something to put
    // back.
    edited.Connect.ProxyType = 2;
    edited.Connect.ProxyAddress = "127.0.0.1";
    edited.Connect.ProxyPort = 3128;
    edited.Safe.AutoSaveMessage = !edited.Safe.AutoSaveMessage;
    // The personal page runs late in the cycle; a watchword the frame cannot carry makes the
    // client refuse it after the connection and safety pages were written.
    edited.Personal.Watchword = std::string(400, 'w');
    const auto before = FolderBytes(Folders());
    // Kept to show that the settings in memory are rolled back along with their file.
    const settings::TSafeConfig safeBefore = settings_->Safe;
    const TApplyOutcome outcome = ApplyOptions(context_, loaded, edited);
    // Failed, unlike Refused, reports that the apply had already begun when a page could not be
    // completed.
    ASSERT_EQ(outcome.Result, TApplyResult::Failed);
    EXPECT_EQ(outcome.Page, opPersonal);
    EXPECT_TRUE(ChangedFiles(before, FolderBytes(Folders())).empty()) << "the files as they were";
    EXPECT_EQ(settings_->Safe, safeBefore);
    // The proxy set by this apply is withdrawn from the client too; otherwise the next connection
    // would use a value that is no longer in the file.
    EXPECT_EQ(client_->Proxy().ProxyType(), ptNone) << "the client's values as they were";
    EXPECT_EQ(FramesOf(mtSetDisplayNameAndWatchword), 0u);
}

TEST_F(OptionsPagesTest, RefusalsComeBeforeAnythingIsWritten)
{
    LogIn();
    struct Case {
        const char* name;
        std::function<void(TOptionsValues&)> change;
        int page;
    } cases[] = {
        { "display name with a full stop", [](TOptionsValues& v) { v.Personal.DisplayName = "A.B"; }, opPersonal },
        { "question without answer", [](TOptionsValues& v) {
             v.AddFriend.Mode = amByQuestion;
             v.AddFriend.Question = "pet?";
             // An answer made of spaces counts as no answer when the mode is by question.
             v.AddFriend.Answer = "  ";
         },
            opAddFriend },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOptionsValues loaded = LoadOptionsValues(context_);
        TOptionsValues edited = loaded;
        // This change is valid in itself. It must still not be written, which shows that the
        // checks for all changed pages run before the first file is touched.
        edited.Safe.AllowURL = !edited.Safe.AllowURL;      // a page earlier in the order
        c.change(edited);
        const auto before = FolderBytes(Folders());
        const TApplyOutcome outcome = ApplyOptions(context_, loaded, edited);
        EXPECT_EQ(outcome.Result, TApplyResult::Refused);
        EXPECT_EQ(outcome.Page, c.page);
        EXPECT_TRUE(ChangedFiles(before, FolderBytes(Folders())).empty());
    }
}

TEST_F(OptionsPagesTest, WithoutASessionOnlyTheFreePagesAreHandedBack)
{
    // No LogIn here, so the values are those of a client without a session.
    TOptionsValues loaded = LoadOptionsValues(context_);
    EXPECT_FALSE(loaded.LoggedIn);
    TOptionsValues edited = loaded;
    edited.Window.AutoShowRequest = !edited.Window.AutoShowRequest;
    edited.Safe.AllowURL = !edited.Safe.AllowURL;          // shown disabled, not saved
    edited.Connect.AutoConnectTimes = 4;
    const TApplyOutcome outcome = ApplyOptions(context_, loaded, edited);
    ASSERT_EQ(outcome.Result, TApplyResult::Saved) << outcome.Text;
    // The list is compared exactly: the safety page is missing, and the connection page precedes
    // the window page although the window value was edited first.
    EXPECT_EQ(outcome.PagesWritten, (std::vector<int> { opConnect, opWindow }));
    EXPECT_TRUE(notes_.empty()) << "no note about the listen port outside a session";
}

TEST_F(OptionsPagesTest, ListenPortNoteOnlyInASession)
{
    LogIn();
    TOptionsValues loaded = LoadOptionsValues(context_);
    TOptionsValues edited = loaded;
    // Changing this switch alone, with the port number untouched, is enough to bring up the note
    // in a session.
    edited.Connect.UserPort443 = !edited.Connect.UserPort443;
    ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], context_.Texts.ConnectSetUpdate);
}

TEST_F(OptionsPagesTest, TheProxyPasswordIsStoredEncipheredAndNeverLogged)
{
    // Must exist before the apply, because it can hold only what is logged during its lifetime.
    platform::LogCapture log;
    TOptionsValues loaded = LoadOptionsValues(context_);
    TOptionsValues edited = loaded;
    edited.Connect.ProxyType = 2;
    edited.Connect.ProxyAddress = "127.0.0.1";
    edited.Connect.ProxyPort = 3128;
    edited.Connect.ProxyUserName = "proxyuser";
    edited.Connect.ProxyPassword = "Sesame-42";
    ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
    const std::string stored = AttributeIn(h_.Folder() + "ClientConfig.XML", "ProxyServer", "Password");
    EXPECT_FALSE(stored.empty());
    // Searches for a part of the password, so a value stored half in plain text would fail as
    // well.
    EXPECT_EQ(stored.find("Sesame"), std::string::npos);
    // The whole file is searched here, in case the password were written to some other element or
    // attribute.
    EXPECT_EQ(FileText(h_.Folder() + "ClientConfig.XML").find("Sesame-42"), std::string::npos);
    EXPECT_EQ(log.Dump().find("Sesame-42"), std::string::npos);
    // Read back by a new client of the same folder, the password opens again.
    TTalvaneClient& again = h_.MakeClient();
    EXPECT_EQ(again.Proxy().Password(), "Sesame-42");
}

TEST_F(OptionsPagesTest, AutostartEntryFollowsTheGeneralPage)
{
    const std::string entry = platform::AutostartFolder() + "/Ostrelo.desktop";
    // On, off and on again covers creating the entry, removing it and creating it a second time.
    for (bool on : { true, false, true }) {
        SCOPED_TRACE(on);
        TOptionsValues loaded = LoadOptionsValues(context_);
        TOptionsValues edited = loaded;
        edited.General.AutoStart = on;
        // If the switch already has the wanted state, an apply would find no difference and write
        // nothing. It is first flipped and applied, then loaded again, so the apply under test is
        // a real change. Starting from off, the pass for on skips this step.
        if (loaded.General.AutoStart == on) {
            edited.General.AutoStart = !on;
            ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
            loaded = LoadOptionsValues(context_);
            edited = loaded;
            edited.General.AutoStart = on;
        }
        ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
        EXPECT_EQ(AttributeIn(h_.Folder() + "ClientConfig.XML", "AutoStart", "Value"), on ? "True" : "False");
        // Switching off has to delete the entry itself, so there is no text left to look at.
        if (!on) {
            EXPECT_FALSE(fs::exists(entry));
            continue;
        }
        const std::string text = FileText(entry);
        // The link resolves to the running test program, which is the program the entry must
        // start. The path goes through AutostartExec so that the comparison uses the same form as
        // an Exec line.
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos) << text;
        EXPECT_NE(text.find("Type=Application"), std::string::npos) << text;
        EXPECT_NE(text.find("Exec=" + platform::AutostartExec(exe)), std::string::npos) << text;
        EXPECT_NE(text.find("-OSBOOT"), std::string::npos) << text;
    }
}

// The connection page's proxy is the one the next login goes through.
TEST_F(OptionsPagesTest, TheNextLoginGoesThroughTheProxyTheConnectionPageSet)
{
    // A server of its own with a scripted account, apart from the fixture's server_, because this
    // test runs real logins and does not call LogIn.
    TLoopbackServer server;
    TLoginScript script;
    TLoginAccount account;
    account.Password = "pw1";
    script.Accounts[kLogin] = account;
    TLoopbackLogin login(server, script);
    sockettest::TinyProxy withPassword(server.Port(), "proxyuser", "proxypass");
    sockettest::DanteProxy socks(sockettest::DanteProxy::Auth::None);
    ASSERT_TRUE(withPassword.Ok()) << withPassword.Log();
    ASSERT_TRUE(socks.Ok()) << socks.Log();
    // Port and credentials come from the proxies started above. The last two cases use the same
    // proxy and differ only in the password, so the outcome depends on the password alone.
    struct Case {
        const char* name;
        int type;
        int port;
        const char* user;
        const char* password;
        bool loggedIn;
    } cases[] = {
        { "SOCKS 5", 1, socks.Port(), "", "", true },
        { "HTTP with its password", 2, withPassword.Port(), "proxyuser", "proxypass", true },
        { "HTTP refusing a wrong password", 2, withPassword.Port(), "proxyuser", "wrong", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOptionsValues loaded = LoadOptionsValues(context_);
        TOptionsValues edited = loaded;
        edited.Connect.ServerAddress = "127.0.0.1";
        edited.Connect.ServerPort = server.Port();
        edited.Connect.ProxyType = c.type;
        edited.Connect.ProxyAddress = "127.0.0.1";
        edited.Connect.ProxyPort = c.port;
        edited.Connect.ProxyUserName = c.user;
        edited.Connect.ProxyPassword = c.password;
        ASSERT_EQ(ApplyOptions(context_, loaded, edited).Result, TApplyResult::Saved);
        // A client made now reads the files the page wrote.
        client_ = &h_.MakeClient();
        // The context still points at the previous client; without this the next load and apply
        // would work on the wrong one.
        context_.Client = client_;
        EXPECT_EQ(client_->Proxy().Port(), c.port);
        // Attempts add up over the cases, so the number before this login is kept and only the
        // increase is checked.
        const size_t attempts = login.Attempts().size();
        const testsupport::TEvent* result = h_.LoginAndWait(kLogin, "pw1", 15000);
        ASSERT_NE(result, nullptr);
        // Success needs both the LoginResult event and a session that is logged in; any other
        // event counts as not logged in.
        EXPECT_EQ(result->Name == "LoginResult" && client_->Session().Logined(), c.loggedIn) << result->Name << " " << result->Text;
        EXPECT_EQ(login.Attempts().size(), attempts + (c.loggedIn ? 1 : 0)) << "a refused tunnel never reaches the server";
        // Drops the client of this case together with its session, so the next one starts logged
        // out. The new client reads the files just saved, and context_ has to be pointed at it
        // before the next load.
        h_.FreeClient();
        client_ = &h_.MakeClient();
        context_.Client = client_;
    }
}

} // namespace
