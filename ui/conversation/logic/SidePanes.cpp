#include "ui/conversation/logic/SidePanes.h"

#include <algorithm>

namespace talvane::conversation {

TSidePaneShape SidePaneShape(bool mine, TSidePage page, TVideoSize size)
{
    TSidePaneShape s;
    switch (page) {
    case TSidePage::HeadImage:
        s.Width = TSidePanes::kHeadImageWidth;
        s.Height = mine ? 130 : 128;
        break;
    case TSidePage::Card:
        s.Width = 200;
        s.Height = mine ? 152 : 150;
        break;
    case TSidePage::Video: {
        struct {
            int width, height, picture;
        } const videos[] = { { 340, 276, 320 }, { 260, 216, 240 }, { 180, 156, 160 } };
        const auto& v = videos[static_cast<int>(size)];
        s.Width = v.width;
        s.Height = mine ? v.height : v.height - 2;
        s.PictureWidth = v.picture;
        s.PictureHeight = v.picture * 3 / 4;
        break;
    }
    }
    // The peer's round panel stands 5 pixels inside its pane.
    s.RoundHeight = mine ? 0 : s.Height - 5;
    return s;
}

TVideoSize FirstPictureVideoSize(int pictureWidth)
{
    return pictureWidth < 320 ? TVideoSize::Small : TVideoSize::Middle;
}

int TSidePanes::Show(bool mine, TSidePage page, TVideoSize size)
{
    (mine ? myNeed_ : yourNeed_) = SidePaneShape(mine, page, size).Width;
    return Width();
}

int TSidePanes::ShowTeam()
{
    yourNeed_ = 200;
    return Width();
}

int TSidePanes::Width() const
{
    return std::max({ myNeed_, yourNeed_, kHeadImageWidth });
}

TTalkingAreaMinimums TalkingAreaMinimums(int room)
{
    room = std::max(room, 0);
    TTalkingAreaMinimums m;
    m.Input = std::min(kTalkingPaneMinHeight, room);
    m.Display = std::clamp(room - kTalkingPaneMinHeight, 0, kTalkingPaneMinHeight);
    return m;
}

} // namespace talvane::conversation
