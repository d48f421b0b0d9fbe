// The chat window's texts ([TTalkingForm]) and the missions' ([ShareUtils]) from language
// files as shipped and hostile: unescaped, a missing key empty even where an earlier file had
// it, texts that do not convert kept readable, a missing file reported.
#include "ui/conversation/logic/MissionBlocks.h"
#include "ui/conversation/logic/TalkingFormTexts.h"

#include "platform/Encoding.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

namespace {

platform::IniFile Language(const std::string& gbk)
{
    platform::IniFile file;
    file.LoadFromString(gbk);
    return file;
}

} // namespace

TEST(ConversationTexts, TalkingFormTextsAreUnescapedAndAMissingKeyIsEmpty)
{
    TTalkingFormTexts texts;
    texts.Load(Language(platform::Utf8ToGbk(
        "[TTalkingForm]\nStrSendTo=发送给\\s%s\nStrTalk=第一行\\n第二行\nStrPhoto=照片\nStrActor=\"引号\"\n")));
    EXPECT_EQ(texts.StrSendTo, "发送给 %s");
    EXPECT_EQ(texts.StrTalk, "第一行\r\n第二行");
    EXPECT_EQ(texts.StrActor, "引号");
    EXPECT_EQ(texts.StrEvection, "");
    // The next file lacks what the first had: empty, not the earlier text.
    texts.Load(Language(platform::Utf8ToGbk("[TTalkingForm]\nStrTalk=对话\n")));
    EXPECT_EQ(texts.StrTalk, "对话");
    EXPECT_EQ(texts.StrPhoto, "");
    EXPECT_EQ(texts.StrSendTo, "");
    // Bytes that are no GBK text become '?', never bytes a widget cannot show.
    texts.Load(Language(std::string("[TTalkingForm]\r\nStrTalk=a\x81\xff" "b\\s\r\n")));
    EXPECT_EQ(texts.StrTalk, "a??b ");
    EXPECT_FALSE(texts.Load(std::string("/nonexistent/Languages/CHT.ini")));
    EXPECT_EQ(texts.StrTalk, "");
}

TEST(ConversationTexts, ShareUtilsHoldsEveryMissionKeyAndNoOther)
{
    TMissionTexts texts;
    texts.Share["StrLeftOver"] = "从前的";
    LoadShareUtilsLanguage(Language(platform::Utf8ToGbk(
        "[ShareUtils]\nStrImage=图片\\s\nStrNotAMissionKey=x\n[TTalkingForm]\nStrWaitResponse=别处\n")), texts);
    EXPECT_EQ(texts.Share.size(), TMissionTexts::ShareKeys().size());
    EXPECT_EQ(texts["StrImage"], "图片 ");
    EXPECT_EQ(texts["StrWaitResponse"], "");     // another section's key is not this one's
    EXPECT_EQ(texts.Share.count("StrNotAMissionKey"), 0u);
    EXPECT_EQ(texts.Share.count("StrLeftOver"), 0u);
    EXPECT_FALSE(LoadShareUtilsLanguage(std::string("/nonexistent/Languages/CHT.ini"), texts));
    EXPECT_EQ(texts.Share.size(), TMissionTexts::ShareKeys().size());
    EXPECT_EQ(texts["StrImage"], "");
}
