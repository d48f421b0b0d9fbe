// The chat links: how a refused navigation is told apart (its word, letter case, the
// "about:blank" a browser puts before a relative link, the parameter after the first
// underscore, the whole-link rule of PopMenu, anything else), and the links a mission writes,
// whose language texts decide title and visible text.
#include "ui/conversation/logic/ChatLinks.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

TEST(ChatLinks, WordsAndParameters)
{
    const struct {
        const char* url;
        TLinkWord word;
        const char* parameter;
    } cases[] = {
        { "about:blankTFAccept_123", TLinkWord::TFAccept, "123" },
        { "TFAccept_123", TLinkWord::TFAccept, "123" },
        { "tfaccept_123", TLinkWord::TFAccept, "123" },
        { "ABOUT:BLANKTFACCEPT_123", TLinkWord::TFAccept, "123" },
        { "  about:TFDecline_9  ", TLinkWord::TFDecline, "9" },
        { "about:blankTFSaveAs_1", TLinkWord::TFSaveAs, "1" },
        { "about:blankTFCancel_1", TLinkWord::TFCancel, "1" },
        { "about:blankTFStop_77", TLinkWord::TFStop, "77" },
        // Only the first underscore parts word and parameter.
        { "about:blankFile://_12_34", TLinkWord::OpenFile, "12_34" },
        { "about:blankPath://_5", TLinkWord::OpenPath, "5" },
        { "AHAccept_5", TLinkWord::AHAccept, "5" },
        { "VHStop_5", TLinkWord::VHStop, "5" },
        { "RCCancel_5", TLinkWord::RCCancel, "5" },
        { "RCSendAccept_5", TLinkWord::RCSendAccept, "5" },
        { "RCSendDecline_5", TLinkWord::RCSendDecline, "5" },
        // Words that begin like others are told apart.
        { "RCControlAccept_5", TLinkWord::RCControlAccept, "5" },
        { "RCControlReAccept_5", TLinkWord::RCControlReAccept, "5" },
        { "RCControlReDecline_5", TLinkWord::RCControlReDecline, "5" },
        { "RCControlCancel_5", TLinkWord::RCControlCancel, "5" },
        { "RCControlDecline_5", TLinkWord::RCControlDecline, "5" },
        { "FaceMenu_0123456789abcdef0123456789abcdef", TLinkWord::FaceMenu, "0123456789abcdef0123456789abcdef" },
        // PopMenu is a whole link only.
        { "PopMenu", TLinkWord::PopMenu, "PopMenu" },
        { "about:blankpopmenu", TLinkWord::PopMenu, "popmenu" },
        { "PopMenuX", TLinkWord::None, "PopMenuX" },
        // Anything else is no mission's.
        { "https://example.com/a_b", TLinkWord::None, "b" },
        { "", TLinkWord::None, "" },
        { "TFAcc", TLinkWord::None, "TFAcc" },
    };
    for (const auto& c : cases) {
        const TChatLink link = ParseChatLink(c.url);
        EXPECT_EQ(link.Word, c.word) << c.url;
        EXPECT_EQ(link.Parameter, c.parameter) << c.url;
    }
    EXPECT_EQ(ExtractLinkParameter("NoUnderscore"), "NoUnderscore");
}

TEST(ChatLinks, AMissionsLinkReadsBackAsItsWordAndIdAndCarriesNothingElse)
{
    for (TLinkWord word : { TLinkWord::TFAccept, TLinkWord::TFStop, TLinkWord::OpenFile, TLinkWord::RCControlReAccept }) {
        const TChatLink link = ParseChatLink(MissionHref(word, "4711"));
        EXPECT_EQ(link.Word, word);
        EXPECT_EQ(link.Parameter, "4711");
    }
}

TEST(ChatLinks, LanguageTextsPlaceTitleAndText)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        { "接受并将此文件保存至默认目录 %s 接受",
            "<a href=\"about:blankTFAccept_7\" title=\"接受并将此文件保存至默认目录 \"> 接受</a> " },
        { "", "<a href=\"about:blankTFAccept_7\" title=\"\"></a> " },
        { "<b>\"quoted\"</b>%s<i>",
            "<a href=\"about:blankTFAccept_7\" title=\"&lt;b&gt;&quot;quoted&quot;&lt;/b&gt;\">&lt;i&gt;</a> " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitledLink(TLinkWord::TFAccept, "7", c.text), c.expected) << c.text;
}
