// Relative paths a peer sends in a folder transfer stay under the receiving root however
// they are written, or are refused with a reason.
#include "core/files/TalvaneFolderPaths.h"

#include <gtest/gtest.h>

using namespace talvane;

TEST(FolderPaths, PeerPathsStayUnderTheRootOrAreRefused)
{
    const std::string root = "/home/u/recv";
    // The bytes EF BC 9A in the expected paths are the fullwidth colon that replaces a plain one,
    // so a drive becomes an ordinary folder name. Repeated separators and single dots vanish,
    // while a double dot refuses the whole path even where it would stay inside.
    struct Case {
        std::string wire;
        std::string local;   // empty: refused
    } cases[] = {
        { "docs", root + "/docs" },
        { "docs\\a\\b.txt", root + "/docs/a/b.txt" },
        { "docs/a\\b.txt", root + "/docs/a/b.txt" },
        { "\\docs\\\\x", root + "/docs/x" },
        { "/etc/x", root + "/etc/x" },
        { "C:\\", root + "/C\xEF\xBC\x9A" },
        { "C:\\Windows\\x", root + "/C\xEF\xBC\x9A/Windows/x" },
        { "a\\.\\b", root + "/a/b" },
        { "..\\", "" },
        { "..\\x", "" },
        { "a\\..\\..\\b", "" },
        { "a/../b", "" },
        { std::string("a\0b", 3), "" },
        { "a\tb", "" },
        { std::string(300, 'n'), "" },
        { "", "" },
        { "\\\\", "" },
        { "...", root + "/..." },
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(MapFolderPath(root, c.wire, why), c.local) << c.wire;
        // A reason is given exactly when the path is refused; an accepted path leaves it empty.
        EXPECT_EQ(why.empty(), !c.local.empty()) << c.wire << ": " << why;
    }
}

TEST(FolderPaths, LocalPathsTravelWithBackslashes)
{
    EXPECT_EQ(ToWirePath("a/b/c.txt"), "a\\b\\c.txt");
    std::string why;
    // The root's trailing slash must not be doubled in the result.
    EXPECT_EQ(MapFolderPath("/r/", ToWirePath("a/b"), why), "/r/a/b");
}
