/*
 * Runs the rules for placing system messages, offering a details button and filling login
 * placeholders as plain function calls, so no window, session or server is needed. Two tests are
 * tables whose failing row is named by its own text; the others check single cases. The tests
 * share no state.
 */
#include "ui/windows/messages/logic/SystemMessageRules.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

// Pop-ups keep 3 pixels to the edges and to each other: the first lands at 1024 - 300 - 3 = 721
// and 768 - 200 - 3 = 565, the next at 565 - 203 = 362. After 159 the next top would be -44, so a
// new column starts at 721 - 303 = 418.
TEST(SystemMessageRules, PlacementTable)
{
    // Work area 1024 x 768.
    struct Case {
        const char* name;
        uint8_t type;
        TSysMsgRect asked;
        std::optional<TSysMsgRect> previous;
        // Empty when nothing is to be shown; the flag inside the placement is true in the pop-up
        // rows only.
        std::optional<TSysMsgPlacement> want;
    } cases[] = {
        {"centred, rounding toward zero", kSysMsgCentred, {0, 0, 353, 205}, std::nullopt,
            TSysMsgPlacement{{335, 281, 353, 205}, false}},
        {"at the given spot", kSysMsgAt, {40, 50, 300, 200}, TSysMsgRect{1, 1, 1, 1},
            TSysMsgPlacement{{40, 50, 300, 200}, false}},
        {"first pop-up in the corner", kSysMsgPopUp, {0, 0, 300, 200}, std::nullopt,
            TSysMsgPlacement{{721, 565, 300, 200}, true}},
        {"second above the first", kSysMsgPopUp, {0, 0, 300, 200}, TSysMsgRect{721, 565, 300, 200},
            TSysMsgPlacement{{721, 362, 300, 200}, true}},
        {"third above the second", kSysMsgPopUp, {0, 0, 300, 200}, TSysMsgRect{721, 362, 300, 200},
            TSysMsgPlacement{{721, 159, 300, 200}, true}},
        {"fourth starts a column to the left", kSysMsgPopUp, {0, 0, 300, 200}, TSysMsgRect{721, 159, 300, 200},
            TSysMsgPlacement{{418, 565, 300, 200}, true}},
        {"a column off the left goes back to the corner", kSysMsgPopUp, {0, 0, 300, 200},
            TSysMsgRect{200, 100, 300, 200}, TSysMsgPlacement{{721, 565, 300, 200}, true}},
        {"unknown position type shows nothing", 3, {0, 0, 300, 200}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceSystemMessage(c.type, 1024, 768, c.asked, c.previous), c.want) << c.name;
}

TEST(SystemMessageRules, DetailsButtonOnlyForTextWithAddress)
{
    EXPECT_TRUE(SystemMessageHasDetails(kSysMsgHtml, "http://a"));
    // Blanks and tabs alone count as no address.
    EXPECT_FALSE(SystemMessageHasDetails(kSysMsgHtml, "  \t "));
    EXPECT_FALSE(SystemMessageHasDetails(kSysMsgPage, "http://a"));
}

// Placeholder names and the scheme match in upper or lower case, leading blanks do not hide the
// scheme, and an unknown name stays as written.
TEST(SystemMessageRules, PlaceholdersTable)
{
    const TLoginPlaceholders v {"alice", "p&w", "SRV", "0123abcd"};
    struct Case { const char* url; const char* want; } cases[] = {
        {"http://h/?u=[%LoginName%]&p=[%password%]", "http://h/?u=alice&p=p&w"},
        {"HTTPS://h/?s=[%PASSWORDONSERVER%]&m=[%MD5Password%]", "HTTPS://h/?s=SRV&m=0123abcd"},
        {"  http://h/[%LoginName%]", "  http://h/alice"},
        // Never into an address that is not the web.
        {"mailto:x?body=[%Password%]", "mailto:x?body=[%Password%]"},
        {"file:///tmp/[%Password%]", "file:///tmp/[%Password%]"},
        {"http://h/[%Unknown%]", "http://h/[%Unknown%]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillLoginPlaceholders(c.url, v), c.want) << c.url;
}

TEST(SystemMessageRules, AValueHoldingAPlaceholderIsNotFilledAgain)
{
    // The login name is itself a placeholder here and has to survive, so text that was filled in
    // is not scanned a second time.
    const TLoginPlaceholders v {"[%Password%]", "secret", "", ""};
    EXPECT_EQ(FillLoginPlaceholders("http://h/?u=[%LoginName%]", v), "http://h/?u=[%Password%]");
}
