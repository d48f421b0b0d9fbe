// The chat window's side panes: each page's size in my pane and the peer's, and the panel's
// width following the wider of the two.
#include "ui/conversation/logic/SidePanes.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

TEST(SidePanes, EveryPageHasItsSizeInEitherPane)
{
    struct {
        bool mine;
        TSidePage page;
        TVideoSize size;
        int width, height, round, pictureWidth, pictureHeight;
    } rows[] = {
        { true, TSidePage::HeadImage, TVideoSize::Middle, 114, 130, 0, 0, 0 },
        { true, TSidePage::Card, TVideoSize::Middle, 200, 152, 0, 0, 0 },
        { true, TSidePage::Video, TVideoSize::Big, 340, 276, 0, 320, 240 },
        { true, TSidePage::Video, TVideoSize::Middle, 260, 216, 0, 240, 180 },
        { true, TSidePage::Video, TVideoSize::Small, 180, 156, 0, 160, 120 },
        { false, TSidePage::HeadImage, TVideoSize::Middle, 114, 128, 123, 0, 0 },
        { false, TSidePage::Card, TVideoSize::Middle, 200, 150, 145, 0, 0 },
        { false, TSidePage::Video, TVideoSize::Big, 340, 274, 269, 320, 240 },
        { false, TSidePage::Video, TVideoSize::Middle, 260, 214, 209, 240, 180 },
        { false, TSidePage::Video, TVideoSize::Small, 180, 154, 149, 160, 120 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.mine ? "mine " : "peer's ") << int(row.page) << " " << int(row.size));
        const TSidePaneShape s = SidePaneShape(row.mine, row.page, row.size);
        EXPECT_EQ(s.Width, row.width);
        EXPECT_EQ(s.Height, row.height);
        EXPECT_EQ(s.RoundHeight, row.round);
        EXPECT_EQ(s.PictureWidth, row.pictureWidth);
        EXPECT_EQ(s.PictureHeight, row.pictureHeight);
    }
}

TEST(SidePanes, ThePanelIsAsWideAsTheWiderPane)
{
    struct {
        bool mine;
        TSidePage page;
        TVideoSize size;
        int width;
    } steps[] = {
        { true, TSidePage::Card, TVideoSize::Middle, 200 },        // my card widens the panel
        { true, TSidePage::HeadImage, TVideoSize::Middle, 114 },   // and my head image brings it back
        { false, TSidePage::Video, TVideoSize::Middle, 260 },
        { true, TSidePage::Card, TVideoSize::Middle, 260 },        // the peer's video is wider
        { false, TSidePage::HeadImage, TVideoSize::Middle, 200 },  // back to my card's need
        { true, TSidePage::Video, TVideoSize::Big, 340 },
        { true, TSidePage::Video, TVideoSize::Small, 180 },        // a smaller size narrows it
        { true, TSidePage::HeadImage, TVideoSize::Middle, 114 },
    };
    TSidePanes panes;
    EXPECT_EQ(panes.Width(), 114);
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.mine ? "mine " : "peer's ") << int(step.page));
        EXPECT_EQ(panes.Show(step.mine, step.page, step.size), step.width);
    }
    // A team window's member list is a card wide, or wider where my pane needs more.
    EXPECT_EQ(panes.ShowTeam(), 200);
    panes.Show(true, TSidePage::Video, TVideoSize::Big);
    EXPECT_EQ(panes.ShowTeam(), 340);
}

// The conversation gives way first as the window gets lower; the input only when nothing of
// the conversation is left.
TEST(SidePanes, TheConversationGivesWayToTheInputFirst)
{
    struct Case {
        int room, display, input;
    } cases[] = { { 500, 108, 108 }, { 216, 108, 108 }, { 180, 72, 108 }, { 108, 0, 108 }, { 70, 0, 70 }, { 0, 0, 0 },
        { -5, 0, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const TTalkingAreaMinimums m = TalkingAreaMinimums(c.room);
        EXPECT_EQ(m.Display, c.display);
        EXPECT_EQ(m.Input, c.input);
    }
}
