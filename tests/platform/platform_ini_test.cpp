#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace platform;

namespace {

// GBK bytes: 宋体 = CB CE CC E5, 进度 = BD F8 B6 C8.
const std::string kFile =
    "# \\n becomes a line break\r\n"
    "# \\s becomes a blank\r\n"
    "Stray=before any section\r\n"
    "[Font]\r\n"
    "Charset=0\r\n"
    "Name=\xCB\xCE\xCC\xE5\r\n"
    "  Size  =  9  \r\n"
    "\r\n"
    "[TMainForm]\r\n"
    ".Caption=Ostrelo\r\n"
    "lblProgress.Caption=\\s\xBD\xF8\xB6\xC8\\s\r\n"
    "cbShow.Items.DelimitedText=a,b\\nc\r\n"
    "StrPercent=50% done, C:\\dir\\file\r\n"
    "StrQuoted=\"  quoted  \"\r\n"
    "StrSingle='x'\r\n"
    "StrHalfQuote=\"open\r\n"
    "StrEmpty=\r\n"
    "StrTwice=first\r\n"
    "strtwice=second\r\n"
    "NoEquals\r\n"
    ";comment=looks like a key\r\n"
    "StrEquals=a=b\r\n"
    "\t[TTalkingForm]\t\r\n"
    "StrHello=hi\r\n"
    "[tmainform]\r\n"
    "StrLater=ignored\r\n"
    "[Last]\n"
    "NoLineEnd=end";

class IniTest : public ::testing::Test {
protected:
    void SetUp() override { ini_.LoadFromString(kFile); }
    IniFile ini_;
};

} // namespace

TEST_F(IniTest, ReadsLikeTheProfileFunctions)
{
    struct Case { const char* section; const char* key; std::string expected; };
    const Case cases[] = {
        { "Font", "Charset", "0" },
        { "Font", "Name", "宋体" },
        { "Font", "Size", "9" },                                // blanks around key and '=' ignored
        { "FONT", "size", "9" },                                // names without regard to case
        { "TMainForm", ".Caption", "Ostrelo" },
        { "TMainForm", "lblProgress.Caption", "\\s进度\\s" },   // escapes are the caller's job
        { "TMainForm", "cbShow.Items.DelimitedText", "a,b\\nc" },
        { "TMainForm", "StrPercent", "50% done, C:\\dir\\file" },
        { "TMainForm", "StrQuoted", "  quoted  " },
        { "TMainForm", "StrSingle", "x" },
        { "TMainForm", "StrHalfQuote", "\"open" },
        { "TMainForm", "StrEmpty", "" },
        { "TMainForm", "StrTwice", "first" },                   // first occurrence wins
        { "TMainForm", "NoEquals", "" },
        { "TMainForm", ";comment", "looks like a key" },
        { "TMainForm", "StrEquals", "a=b" },
        { "TTalkingForm", "StrHello", "hi" },                   // blanks around the header
        { "Last", "NoLineEnd", "end" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini_.ReadString(c.section, c.key, "DEFAULT"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniTest, MissingEntriesGiveTheFallback)
{
    EXPECT_EQ(ini_.ReadString("TMainForm", "StrLater", "fb"), "fb");   // only in the repeated section
    EXPECT_EQ(ini_.ReadString("NoSection", "Key", "fb"), "fb");
    EXPECT_EQ(ini_.ReadString("Font", "Stray"), "");                  // text before the first section
    EXPECT_FALSE(ini_.HasKey("Font", "Stray"));
    EXPECT_TRUE(ini_.HasKey("tmainform", "STREMPTY"));
    EXPECT_FALSE(ini_.HasKey("TMainForm", "Nope"));
}

TEST_F(IniTest, ListsSectionsAndKeysInFileOrder)
{
    EXPECT_EQ(ini_.Sections(), (std::vector<std::string> { "Font", "TMainForm", "TTalkingForm", "Last" }));
    EXPECT_EQ(ini_.Keys("font"), (std::vector<std::string> { "Charset", "Name", "Size" }));
    const auto keys = ini_.Keys("TMainForm");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "StrTwice") + std::count(keys.begin(), keys.end(), "strtwice"), 1);
    EXPECT_TRUE(ini_.Keys("Missing").empty());
}

TEST(IniFile, LineEndsAndByteOrderMark)
{
    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        { "LF", "[S]\nK=v\nL=w\n" },
        { "CR LF", "[S]\r\nK=v\r\nL=w\r\n" },
        { "CR", "[S]\rK=v\rL=w\r" },
        { "UTF-8 with mark", "\xEF\xBB\xBF[S]\nK=v\nL=w" },
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.LoadFromString(c.text);
        EXPECT_EQ(ini.ReadString("S", "K"), "v") << c.name;
        EXPECT_EQ(ini.ReadString("S", "L"), "w") << c.name;
    }
    IniFile ini;
    ini.LoadFromString("\xEF\xBB\xBF[S]\nK=中\n");
    EXPECT_EQ(ini.ReadString("S", "K"), "中");
}

TEST(IniFile, BadBytesBecomeQuestionMarks)
{
    IniFile ini;
    ini.LoadFromString("[S]\nK=a\xFF" "b\xD6\xD0\n");
    EXPECT_EQ(ini.ReadString("S", "K"), "a?b中");
}

TEST(IniFile, LoadFromFileAndMissingFile)
{
    char path[] = "/tmp/platform_ini_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << "[Font]\r\nName=\xCB\xCE\xCC\xE5\r\n";
    IniFile ini;
    EXPECT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.ReadString("Font", "Name"), "宋体");
    std::remove(path);
    EXPECT_FALSE(ini.Load(path));
    EXPECT_TRUE(ini.Sections().empty()); // a failed load leaves the object empty
    EXPECT_EQ(ini.ReadString("Font", "Name", "Default"), "Default");
}

// The shared copy follows the file's bytes, not its time stamp: a rewrite within the same
// clock tick and of the same length must still be seen.
TEST(IniFile, SharedCopyFollowsTheFileBytes)
{
    char path[] = "/tmp/platform_ini_shared_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto write = [&](const char* text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };
    write("[S]\nK=one\n");
    bool loaded = false;
    const auto first = SharedIniFile(path, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(first->ReadString("S", "K"), "one");
    EXPECT_EQ(SharedIniFile(path).get(), first.get());   // unchanged: parsed once
    write("[S]\nK=two\n");
    const auto second = SharedIniFile(path);
    EXPECT_EQ(second->ReadString("S", "K"), "two");
    EXPECT_EQ(first->ReadString("S", "K"), "one");   // a holder keeps what it was given
    std::remove(path);
    const auto gone = SharedIniFile(path, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(gone->Sections().empty());
}

namespace {

std::string TempIni(const char* text)
{
    char path[] = "/tmp/platform_ini_cache_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

} // namespace

// The shared copy answers every key as a fresh read of the file does, missing ones included.
TEST(IniFile, SharedCopyReadsLikeAFreshLoad)
{
    const std::string path = TempIni(kFile.c_str());
    IniFile fresh;
    ASSERT_TRUE(fresh.Load(path));
    SharedIniFile(path);   // parsed now; the reads below are served from the kept copy
    const auto shared = SharedIniFile(path);
    struct Case { const char* section; const char* key; };
    const Case cases[] = {
        { "Font", "Name" },                   // GBK text
        { "font", "SIZE" },                   // blanks around the key, names without case
        { "TMainForm", "lblProgress.Caption" },
        { "TMainForm", "StrTwice" },          // the first of two
        { "TMainForm", "StrLater" },          // only in the repeated section: missing
        { "TTalkingForm", "StrHello" },
        { "Font", "Stray" },                  // before the first section: missing
        { "Nowhere", "Key" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shared->ReadString(c.section, c.key, "FALLBACK"), fresh.ReadString(c.section, c.key, "FALLBACK"))
            << c.section << "/" << c.key;
        EXPECT_EQ(shared->HasKey(c.section, c.key), fresh.HasKey(c.section, c.key)) << c.section << "/" << c.key;
        const std::string* found = shared->Find(c.section, c.key);
        EXPECT_EQ(found != nullptr, fresh.HasKey(c.section, c.key)) << c.section << "/" << c.key;
        if (found) {
            EXPECT_EQ(*found, fresh.ReadString(c.section, c.key)) << c.section << "/" << c.key;
        }
    }
    EXPECT_EQ(shared->Sections(), fresh.Sections());
    EXPECT_EQ(shared->Keys("TMainForm"), fresh.Keys("TMainForm"));
    std::remove(path.c_str());
}

// Two language files never answer for each other, and a file that grows or shrinks is read
// again however recently it was read.
TEST(IniFile, SharedCopiesAreKeptPerFileAndFollowItsSize)
{
    const std::string one = TempIni("[S]\nK=one\n");
    const std::string two = TempIni("[S]\nK=two\n");
    EXPECT_EQ(SharedIniFile(one)->ReadString("S", "K"), "one");
    EXPECT_EQ(SharedIniFile(two)->ReadString("S", "K"), "two");
    EXPECT_EQ(SharedIniFile(one)->ReadString("S", "K"), "one");
    std::ofstream(one, std::ios::binary | std::ios::trunc) << "[S]\nK=longer\n";
    EXPECT_EQ(SharedIniFile(one)->ReadString("S", "K"), "longer");
    std::ofstream(one, std::ios::binary | std::ios::trunc) << "[S]\nK=1\n";
    EXPECT_EQ(SharedIniFile(one)->ReadString("S", "K"), "1");
    EXPECT_EQ(SharedIniFile(two)->ReadString("S", "K"), "two");
    std::remove(one.c_str());
    std::remove(two.c_str());
}
