/*
 * Tests how the background picture and window colour of each conversation are stored, and how
 * custom colours become menu items. A conversation has an XML element name, such as U10001, under
 * which its choices stand in two files in the user's folder; these start as copies of the
 * program's files. The fixture ChatLooksFiles sets up such a folder tree for each test and removes
 * it afterwards. Loading falls back to no picture or to the main colour passed in when an entry is
 * missing or unusable.
 */
#include "ui/conversation/logic/ChatLooks.h"

#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace talvane::conversation;
namespace fs = std::filesystem;

namespace {

// The copies in the user's folder are compared with these texts byte for byte, and a later check
// looks for the encoding name after a save.
const std::string kEmptyBackgrounds = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<BackGroundImages/>\n";
const std::string kEmptyColors = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WindowColors/>\n";

class ChatLooksFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The final slash matters, because all paths are made by appending names to this string.
        root_ = (fs::temp_directory_path() / ("chat_looks_" + std::to_string(::getpid()))).string() + "/";
        fs::remove_all(root_);
        // Only the program folder is made. The user folder is left out on purpose of the setup, so
        // that the first load or save has to create it.
        fs::create_directories(root_ + "program");
        Write(root_ + "program/" + kBackgroundsFile, kEmptyBackgrounds);
        Write(root_ + "program/" + kWindowColorsFile, kEmptyColors);
        // The content does not matter to loading: the tests get the path back as long as the file
        // exists.
        Write(root_ + "picture.jpg", "not really a picture, but a file");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Binary mode keeps the bytes as given, and the stream is closed when the statement ends.
    // Missing folders are not created.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened reads as an empty string.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TChatLooksPlace Place(const std::string& element) const { return { root_ + "user/", root_ + "program/", element }; }
    std::string root_;
};

TEST(ChatLooksElements, UserAndTeamNamesDiffer)
{
    // The prefix keeps user 10001 and team 10001 apart and gives a valid XML name, which may not
    // begin with a digit. For a team the login is ignored. A login that is empty or has a blank,
    // markup, slash or non-ASCII character gives an empty name, and with that nothing is stored.
    struct Case {
        bool team;
        std::string login;
        int32_t teamID;
        std::string element;
    } cases[] = {
        { false, "10001", 0, "U10001" },
        { true, "10001", 10001, "T10001" },   // same number, another element
        { false, "alice.w_2-x", 0, "Ualice.w_2-x" },
        { true, "", -5, "T-5" },
        { false, "", 0, "" },
        { false, "a b", 0, "" },
        { false, "a<b", 0, "" },
        { false, "a/b", 0, "" },
        { false, "\xE5\xBC\xA0", 0, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatLooksElement(c.team, c.login, c.teamID), c.element) << c.login;
}

TEST_F(ChatLooksFiles, AFirstConversationCopiesBothFilesAndStoresItsChoices)
{
    const TChatLooksPlace place = Place("U10001");
    EXPECT_EQ(LoadChatBackground(place), "");
    EXPECT_EQ(LoadChatWindowColor(place, 0x123456), (TChatWindowColor { 0x123456, false }));
    // Loading alone has already made the copies; nothing has been saved yet.
    EXPECT_EQ(Read(root_ + "user/" + kBackgroundsFile), kEmptyBackgrounds);
    EXPECT_EQ(Read(root_ + "user/" + kWindowColorsFile), kEmptyColors);

    ASSERT_TRUE(SaveChatBackground(place, root_ + "picture.jpg"));
    ASSERT_TRUE(SaveChatWindowColor(place, 0xFF8000));
    EXPECT_EQ(LoadChatBackground(place), root_ + "picture.jpg");
    EXPECT_EQ(LoadChatWindowColor(place, 0x123456), (TChatWindowColor { 0xFF8000, true }));
    // The main colour stored is no colour of the window's own.
    ASSERT_TRUE(SaveChatWindowColor(place, 0x123456));
    // The flag comes from comparing with the main colour, not from whether an entry exists.
    EXPECT_EQ(LoadChatWindowColor(place, 0x123456), (TChatWindowColor { 0x123456, false }));

    // Another conversation's entry is appended; the first stays.
    const TChatLooksPlace team = Place("T10001");
    // An empty path is stored as well: it still adds an element, which is why the root has two
    // children below.
    ASSERT_TRUE(SaveChatBackground(team, ""));
    EXPECT_EQ(LoadChatBackground(team), "");
    EXPECT_EQ(LoadChatBackground(place), root_ + "picture.jpg");
    platform::XmlDocument doc;
    doc.LoadFromFile(root_ + "user/" + kBackgroundsFile);
    ASSERT_EQ(doc.Root().Children().size(), 2u);
    EXPECT_EQ(doc.Root().ChildAt(0).Name(), "U10001");
    EXPECT_EQ(doc.Root().ChildAt(1).Name(), "T10001");
    EXPECT_NE(Read(root_ + "user/" + kBackgroundsFile).find("gb2312"), std::string::npos);
}

TEST_F(ChatLooksFiles, APictureThatWentIsIgnoredButStaysStored)
{
    const TChatLooksPlace place = Place("U7");
    ASSERT_TRUE(SaveChatBackground(place, root_ + "picture.jpg"));
    fs::remove(root_ + "picture.jpg");
    EXPECT_EQ(LoadChatBackground(place), "");
    // Loading does not clean up the entry, so the path is still there although the picture is
    // gone.
    EXPECT_NE(Read(root_ + "user/" + kBackgroundsFile).find("picture.jpg"), std::string::npos);
}

TEST_F(ChatLooksFiles, DamagedFilesAndValuesFallBack)
{
    // The value is a decimal number from 0 to 16777215, which is 0xFFFFFF; 16777216 is the first
    // one too large. Any unusable entry gives the main colour and false, the same as no entry.
    struct Case {
        const char* what;
        std::string colors;
        TChatWindowColor expected;
    } cases[] = {
        { "not XML", "<WindowColors><U7 WindowColor=\"5\"", { 0x445566, false } },
        { "another root", "<Other><U7 WindowColor=\"5\"/></Other>", { 0x445566, false } },
        { "no attribute", "<WindowColors><U7/></WindowColors>", { 0x445566, false } },
        { "a word", "<WindowColors><U7 WindowColor=\"red\"/></WindowColors>", { 0x445566, false } },
        { "negative", "<WindowColors><U7 WindowColor=\"-1\"/></WindowColors>", { 0x445566, false } },
        { "past three bytes", "<WindowColors><U7 WindowColor=\"16777216\"/></WindowColors>", { 0x445566, false } },
        { "comments between", "<WindowColors><!-- x --><U7 WindowColor=\"255\"/></WindowColors>", { 255, true } },
        { "white", "<WindowColors><U7 WindowColor=\"16777215\"/></WindowColors>", { 0xFFFFFF, true } },
    };
    const TChatLooksPlace place = Place("U7");
    // Write needs the folder, and no load or save has created it yet in this test.
    fs::create_directories(root_ + "user");
    for (const Case& c : cases) {
        // A file that is already in the user's folder is used as it is and not replaced by the
        // program's copy.
        Write(root_ + "user/" + kWindowColorsFile, c.colors);
        EXPECT_EQ(LoadChatWindowColor(place, 0x445566), c.expected) << c.what;
    }
    // A damaged file is written anew on the next choice.
    Write(root_ + "user/" + kWindowColorsFile, "<WindowColors><U7");
    ASSERT_TRUE(SaveChatWindowColor(place, 42));
    EXPECT_EQ(LoadChatWindowColor(place, 0), (TChatWindowColor { 42, true }));
    Write(root_ + "user/" + kBackgroundsFile, "garbage");
    EXPECT_EQ(LoadChatBackground(place), "");
}

TEST_F(ChatLooksFiles, NothingToCopyFromAndNoElementName)
{
    // Without the program's file there is nothing to start from, so saving fails and leaves no
    // file behind. The colour file stays, so the refusals further down come from the empty element
    // name alone.
    fs::remove(root_ + "program/" + kBackgroundsFile);
    EXPECT_EQ(LoadChatBackground(Place("U1")), "");
    EXPECT_FALSE(SaveChatBackground(Place("U1"), "x"));
    EXPECT_FALSE(fs::exists(root_ + "user/" + kBackgroundsFile));
    EXPECT_FALSE(SaveChatWindowColor(Place(""), 5));
    EXPECT_EQ(LoadChatWindowColor(Place(""), 9), (TChatWindowColor { 9, false }));
}

TEST(ChatColorMenu, CustomColoursBecomeItems)
{
    // Dropped are white in either letter case, a value of five digits, one that is not hex, and
    // the empty entry. Kept items carry their position in this list, hence 0, 2 and 6.
    const std::vector<std::string> entries { "ColorA=0000FF", "ColorB=FFFFFF", "ColorC=00ff00", "ColorD=12345",
        "ColorE=GG0000", "", "ColorG=FF0000", "ColorH=ffffff" };
    const std::vector<TColorMenuItem> items = ChatColorMenuItems(entries, 0x00FF00);
    const std::vector<TColorMenuItem> expected {
        { 0, 0x0000FF, false, true },
        { 2, 0x00FF00, true, false },   // the window's colour: checked, not offered again
        { 6, 0xFF0000, false, true },
    };
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(ChatColorMenuItems({}, 0).empty());
    EXPECT_EQ(ChatCustomColorEntry(0, 0x0000FF), "ColorA=0000FF");
    // The index picks the letter: 0 gives A and 15 gives P.
    EXPECT_EQ(ChatCustomColorEntry(15, 0xFFFFFF), "ColorP=FFFFFF");
    // A round trip: the entry is written for index 3 but stands alone in the list, so its item is
    // the first.
    EXPECT_EQ(ChatColorMenuItems({ ChatCustomColorEntry(3, 0xABCDEF) }, 0).at(0).Color, 0xABCDEFu);
}

} // namespace
