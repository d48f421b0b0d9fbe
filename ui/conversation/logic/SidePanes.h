// The sizes of a chat window's side panes: my pane and the peer's each show one page (the
// head image, the card or the video at one of three sizes); the panel beside the conversation
// is as wide as the wider need of the two, never narrower than a head image.
// Any thread (plain values).
#pragma once

namespace talvane::conversation {

enum class TSidePage { HeadImage, Card, Video };
enum class TVideoSize { Big, Middle, Small };   // 320*240, 240*180, 160*120

struct TSidePaneShape {
    int Width = 0;          // what the page needs of the panel's width
    int Height = 0;         // the pane's height (also its minimum)
    int RoundHeight = 0;    // the peer pane's round panel; 0 for my pane
    int PictureWidth = 0, PictureHeight = 0;   // the video picture; 0 for other pages
};

// My pane (mine) or the peer's.
TSidePaneShape SidePaneShape(bool mine, TSidePage page, TVideoSize size);

// The size a pane takes for the first picture of a talk: pictures narrower than 320 pixels
// (a relayed talk's 176*144) the small one, larger ones 240*180. The picture then fills it.
TVideoSize FirstPictureVideoSize(int pictureWidth);

// The least heights of the conversation and of the input below it, in a talking area of
// `room` pixels (less the splitter's handle). Each keeps 108 while both fit; as the window
// gets lower the conversation gives way first, down to nothing, and only then the input.
struct TTalkingAreaMinimums {
    int Display = 0;
    int Input = 0;
};
inline constexpr int kTalkingPaneMinHeight = 108;
TTalkingAreaMinimums TalkingAreaMinimums(int room);

class TSidePanes {
public:
    static constexpr int kHeadImageWidth = 114;

    // Shows a page in one pane; returns the panel's new width.
    int Show(bool mine, TSidePage page, TVideoSize size = TVideoSize::Middle);
    // The team layout: a member list as wide as a card unless my pane needs more.
    int ShowTeam();
    int Width() const;
    int MyNeed() const { return myNeed_; }
    int YourNeed() const { return yourNeed_; }

private:
    int myNeed_ = kHeadImageWidth;
    int yourNeed_ = kHeadImageWidth;
};

} // namespace talvane::conversation
