/*
 * Checks how a program is registered to start at login through a .desktop file in the user's
 * autostart folder. A program path is quoted into a command by AutostartExec, written by
 * SetAutostart and read back by ReadAutostart, while UpdateAutostart switches the entry on or off
 * and clears entries under old names. The tests use real files and find the folder through HOME
 * and XDG_CONFIG_HOME. Those variables belong to the whole process, so the fixture sets them
 * before a test touches an entry and restores them afterwards.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Points HOME and XDG_CONFIG_HOME at a fresh folder for each test and restores them after.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/platform_autostart_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        Save("HOME", home_);
        Save("XDG_CONFIG_HOME", config_);
        // This folder is not created here, so writing an entry has to create the whole path down
        // to autostart.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        Restore("HOME", home_);
        Restore("XDG_CONFIG_HOME", config_);
        fs::remove_all(dir_);
    }
    static void Save(const char* name, std::optional<std::string>& slot)
    {
        // An unset variable leaves the slot empty, which lets Restore unset it again instead of
        // setting it to an empty string.
        if (const char* v = std::getenv(name))
            slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Spelled out rather than built with AutostartFolder, so the tests check the location
    // independently.
    fs::path Entry(const std::string& name) const { return dir_ / "home/.config/autostart" / (name + ".desktop"); }

    fs::path dir_;
    std::optional<std::string> home_, config_;
};

const std::vector<std::string> kOldNames = { "Brivex Messenger", "Corvanet" };

} // namespace

TEST_F(AutostartTest, EnableWritesTheEntryOnceAndDisableRemovesIt)
{
    const std::string program = "/opt/ostrelo/Ostrelo";
    UpdateAutostart("Ostrelo", program, true, kOldNames);
    ASSERT_TRUE(fs::exists(Entry("Ostrelo")));
    EXPECT_EQ(Read(Entry("Ostrelo")),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ostrelo\n"
        "Exec=\"/opt/ostrelo/Ostrelo\" -OSBOOT\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(ReadAutostart("Ostrelo"), "\"/opt/ostrelo/Ostrelo\" -OSBOOT");
    struct stat st {};
    ASSERT_EQ(stat(Entry("Ostrelo").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the owner writes, everyone
    // reads.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    EXPECT_FALSE(SetAutostart("Ostrelo", program)); // same program: nothing written
    EXPECT_TRUE(SetAutostart("Ostrelo", "/opt/ostrelo2/Ostrelo"));
    EXPECT_EQ(ReadAutostart("Ostrelo"), "\"/opt/ostrelo2/Ostrelo\" -OSBOOT");
    // A program moved to a path differing only in case is a different file here.
    EXPECT_TRUE(SetAutostart("Ostrelo", "/opt/OSTRELO2/Ostrelo"));

    UpdateAutostart("Ostrelo", program, false, kOldNames);
    EXPECT_FALSE(fs::exists(Entry("Ostrelo")));
    EXPECT_EQ(ReadAutostart("Ostrelo"), std::nullopt);
    UpdateAutostart("Ostrelo", program, false, kOldNames); // absent already: fine
}

TEST_F(AutostartTest, OldReleaseEntriesAreRemoved)
{
    for (const auto& old : kOldNames)
        ASSERT_TRUE(SetAutostart(old, "/old/program"));
    ASSERT_TRUE(SetAutostart("Other", "/other/program"));
    // Old entries go even when autostart is being switched off; "Other" is not in the list and
    // stays.
    UpdateAutostart("Ostrelo", "/opt/ostrelo/Ostrelo", false, kOldNames);
    for (const auto& old : kOldNames)
        EXPECT_FALSE(fs::exists(Entry(old))) << old;
    EXPECT_TRUE(fs::exists(Entry("Other")));
}

TEST_F(AutostartTest, XdgConfigHomeIsHonouredWhenAbsolute)
{
    setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
    EXPECT_EQ(AutostartFolder(), (dir_ / "xdg/autostart").string());
    SetAutostart("Ostrelo", "/p");
    EXPECT_TRUE(fs::exists(dir_ / "xdg/autostart/Ostrelo.desktop"));
    // A relative value is passed over and the folder under HOME is used again.
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(AutostartFolder(), (dir_ / "home/.config/autostart").string());
}

TEST_F(AutostartTest, ExecQuotingOfAwkwardPaths)
{
    // exec is the raw text in the file, escaped twice: once for the quoted argument, once for the
    // desktop file string. So $ gains two backslashes and one backslash becomes four. A percent
    // sign is doubled, as a single one starts a field code; a space needs just the quotes.
    struct Case { std::string path, exec; };
    const Case cases[] = {
        { "/opt/My Apps/Ostrelo", "\"/opt/My Apps/Ostrelo\" -OSBOOT" },
        { "/opt/100%/o", "\"/opt/100%%/o\" -OSBOOT" },
        { "/opt/$HOME/`x`/\"q\"", "\"/opt/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"\" -OSBOOT" },
        { "/opt/back\\slash", "\"/opt/back\\\\\\\\slash\" -OSBOOT" },
        { "/opt/中文/Ostrelo", "\"/opt/中文/Ostrelo\" -OSBOOT" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartExec(c.path), c.exec) << c.path;
        SetAutostart("Ostrelo", c.path);
        EXPECT_EQ(ReadAutostart("Ostrelo"), c.exec);
    }
    // A line break would end the Exec line early, so such a path is refused.
    EXPECT_THROW(AutostartExec("/opt/line\nbreak"), AutostartError);
}

TEST_F(AutostartTest, HiddenEntryCountsAsAbsent)
{
    SetAutostart("Ostrelo", "/p");
    std::ofstream(Entry("Ostrelo"), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(ReadAutostart("Ostrelo"), std::nullopt);
    // The path is unchanged, yet this reports a write, because the hidden entry does not count as
    // present.
    EXPECT_TRUE(SetAutostart("Ostrelo", "/p")); // rewritten visible
    EXPECT_TRUE(ReadAutostart("Ostrelo"));
}

TEST_F(AutostartTest, BadNamesAreRefused)
{
    for (const char* name : { "", "../escape", "a/b", ".hidden" })
        EXPECT_THROW(SetAutostart(name, "/p"), AutostartError) << name;
    // Any of three outcomes shows that no entry was written. The exists test comes before the last
    // is_empty, which throws on a missing folder.
    EXPECT_TRUE(fs::is_empty(dir_) || !fs::exists(dir_ / "home/.config/autostart")
        || fs::is_empty(dir_ / "home/.config/autostart"));
}

TEST_F(AutostartTest, UnwritableFolderRaises)
{
    fs::create_directories(dir_ / "home/.config");
    // A plain file where the folder should be makes the write fail even for root, whom permission
    // bits would not stop.
    std::ofstream(dir_ / "home/.config/autostart") << "a file, not a folder";
    EXPECT_THROW(UpdateAutostart("Ostrelo", "/p", true, kOldNames), AutostartError);
}
