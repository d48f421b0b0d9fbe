// The chat window's rules for its advertisement pane, its option menus' talk items and the
// virus scan of a received file.
#include "ui/conversation/logic/ChatAdvertisement.h"
#include "ui/conversation/logic/TalkMenus.h"
#include "ui/conversation/logic/VirusScan.h"

#include <gtest/gtest.h>

#include <set>

using namespace talvane::conversation;

// The pane needs the switch on, a width above zero and an http or https address with a host and no
// blanks inside. Blanks around the address are trimmed, the scheme matches in any case, and the
// address keeps its spelling. A width of 5000 is cut to kChatAdMaxWidth.
TEST(ChatAdvertisement, ShownOnlyForAWebAddressAndAWidth)
{
    struct {
        bool enabled;
        const char* url;
        int width;
        // A refused row expects a default shape, so a leftover address or width fails the
        // comparison as well.
        TChatAdShape expected;
    } rows[] = {
        { true, "http://ads.example/talk", 120, { true, "http://ads.example/talk", 120 } },
        { true, "  HTTPS://ads.example/t?a=1  ", 90, { true, "HTTPS://ads.example/t?a=1", 90 } },
        { true, "http://ads.example/wide", 5000, { true, "http://ads.example/wide", kChatAdMaxWidth } },
        { false, "http://ads.example/talk", 120, {} },
        { true, "http://ads.example/talk", 0, {} },
        { true, "http://ads.example/talk", -3, {} },
        { true, "", 120, {} },
        { true, "file:///etc/passwd", 120, {} },
        { true, "javascript:alert(1)", 120, {} },
        { true, "about:blank", 120, {} },
        { true, "http://", 120, {} },
        { true, "http://ads.example/a b", 120, {} },
        { true, "ftp://ads.example/talk", 120, {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ChatAdShape(row.enabled, row.url, row.width), row.expected);
    }
    EXPECT_EQ(ChatAdWindowMinWidth(120), 120 + kChatAdWindowRoom);
    // Without a pane there is no minimum at all, not just the extra room.
    EXPECT_EQ(ChatAdWindowMinWidth(0), 0);
}

TEST(ChatAdvertisement, ItsOwnAddressStaysOtherWebAddressesGoOutsideTheRestNowhere)
{
    // The capital T matters: the request ending in /talk still counts as the pane's own address,
    // so the comparison ignores case in the path too.
    const std::string ad = "http://ads.example/Talk";
    struct {
        const char* requested;
        TChatAdNavigation where;
    } rows[] = {
        { "http://ads.example/Talk", TChatAdNavigation::Stay },
        { "HTTP://ADS.EXAMPLE/talk", TChatAdNavigation::Stay },
        { "about:blank", TChatAdNavigation::Stay },
        { "http://ads.example/other", TChatAdNavigation::OutsideBrowser },
        { "https://shop.example/", TChatAdNavigation::OutsideBrowser },
        { "file:///home/x/.ssh/id_rsa", TChatAdNavigation::Refused },
        { "javascript:alert(1)", TChatAdNavigation::Refused },
        { "data:text/html,<b>x</b>", TChatAdNavigation::Refused },
        { "", TChatAdNavigation::Refused },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requested);
        EXPECT_EQ(ChatAdNavigation(row.requested, ad), row.where);
    }
    // No address of its own: nothing but the blank page stays.
    EXPECT_EQ(ChatAdNavigation("", ""), TChatAdNavigation::Refused);
    // The same request that stayed above goes outside once the pane has no address. The empty pair
    // just before it is refused, so two equal strings are not enough to stay.
    EXPECT_EQ(ChatAdNavigation("http://ads.example/Talk", ""), TChatAdNavigation::OutsideBrowser);
}

// The facts are, in order, team window, audio, video and floating window. Video turns on the
// second and fourth results and audio the third. The floating window counts only while video runs:
// then the fifth turns on and the last turns off. A team window overrides the other facts.
TEST(TalkMenus, StopItemsAndTheFloatingWindowFollowTheTalks)
{
    struct {
        const char* name;
        TTalkFacts facts;
        TTalkMenuState expected;
    } rows[] = {
        { "nothing runs", { false, false, false, false }, { true, false, false, false, false, true } },
        { "audio", { false, true, false, false }, { true, false, true, false, false, true } },
        { "video", { false, false, true, false }, { true, true, false, true, false, true } },
        { "video floating", { false, false, true, true }, { true, true, false, true, true, false } },
        { "both", { false, true, true, false }, { true, true, true, true, false, true } },
        // A floating window left over from an ended talk checks nothing.
        { "window without a talk", { false, false, false, true }, { true, false, false, false, false, true } },
        { "team window", { true, true, true, true }, { false, false, false, false, false, true } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TalkMenuState(row.facts), row.expected);
    }
}

// Blanks separate words, and double quotes join them and are dropped, even in the middle of a
// word. An empty pair of quotes yields an empty word. Single quotes and shell signs are ordinary
// characters, because no shell reads the result.
TEST(VirusScan, TheSettingSplitsIntoWords)
{
    struct {
        const char* setting;
        std::vector<std::string> words;
    } rows[] = {
        { "clamscan", { "clamscan" } },
        { "  clamscan   --infected  -r ", { "clamscan", "--infected", "-r" } },
        { "\"/opt/My Scanner/scan\" --quiet", { "/opt/My Scanner/scan", "--quiet" } },
        { "scan --name=\"a b\"", { "scan", "--name=a b" } },
        { "scan \"\"", { "scan", "" } },
        { "scan $(rm -rf ~) ; x", { "scan", "$(rm", "-rf", "~)", ";", "x" } },
        { "scan 'a b'", { "scan", "'a", "b'" } },
        { "", {} },
        { "   ", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        EXPECT_EQ(SplitScanSetting(row.setting), row.words);
    }
}

TEST(VirusScan, TheReceivedFileIsOneLastArgumentOfAnExistingProgram)
{
    const std::set<std::string> programs = { "/usr/bin/clamscan", "/opt/My Scanner/scan", "/app/Tools/scan.sh" };
    // Stands in for the look at the disk, so the rows depend on this set and not on the machine
    // running the test.
    auto isProgram = [&](const std::string& path) { return programs.count(path) > 0; };
    // Blanks, a semicolon and a substitution in the name must all arrive inside one argument.
    const std::string file = "/home/u/Received/a b; rm -rf ~ $(x).txt";
    struct {
        const char* name;
        bool on;
        const char* setting;
        std::string received;
        std::optional<TScanCommand> expected;
    } rows[] = {
        { "a plain program", true, "/usr/bin/clamscan", file, TScanCommand { "/usr/bin/clamscan", { file } } },
        { "with its own arguments", true, "/usr/bin/clamscan --infected --no-summary", file,
            TScanCommand { "/usr/bin/clamscan", { "--infected", "--no-summary", file } } },
        { "a path with blanks, unquoted", true, "/opt/My Scanner/scan", file, TScanCommand { "/opt/My Scanner/scan", { file } } },
        { "a path with blanks, quoted, and arguments", true, "\"/opt/My Scanner/scan\" -q", file,
            TScanCommand { "/opt/My Scanner/scan", { "-q", file } } },
        { "relative: in the program folder", true, "Tools/scan.sh", file, TScanCommand { "/app/Tools/scan.sh", { file } } },
        { "off", false, "/usr/bin/clamscan", file, std::nullopt },
        { "no setting", true, "  ", file, std::nullopt },
        { "no such program", true, "/usr/bin/nothing", file, std::nullopt },
        { "no such program with arguments", true, "/usr/bin/nothing /usr/bin/clamscan", file, std::nullopt },
        { "a relative received path", true, "/usr/bin/clamscan", "-rf", std::nullopt },
        { "no received path", true, "/usr/bin/clamscan", "", std::nullopt },
    };
    // An unquoted setting can name a program with blanks in its path, which splitting into words
    // alone would break at /opt/My. A relative program is looked up under /app/. The received path
    // must be absolute: "-rf" would otherwise reach the scanner as an option.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VirusScanCommandFor(row.on, row.setting, "/app/", row.received, isProgram), row.expected);
    }
}
