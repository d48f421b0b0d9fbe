// The picture scroll bar of the contact views: six hover images (up and down buttons, the
// thumb's top cap, stretched middle and bottom cap, the stretched track) showing the Normal,
// Hover and Down pictures that the view publishes. Held buttons and track repeat on the
// view's ticker; the thumb drags. TListBoxScrollBar and TTreeViewScrollBar say what a row, a
// page and a drag scroll. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/logic/TalvaneContactScroll.h"
#include "ui/controls/TalvaneHint.h"

#include <QImage>
#include <QWheelEvent>
#include <QWidget>

#include <array>
#include <string>

namespace talvane::ui {

enum TScrollPart { spUpButton, spDownButton, spThumbTop, spThumbMiddle, spThumbBottom, spBackground };
enum TScrollPictureState { psNormal, psHover, psDown };
constexpr int kScrollParts = 6;

// The 18 pictures: for each part (up button, down button, thumb top, thumb middle, thumb
// bottom, track) the Normal, Hover and Down forms.
struct TScrollPictures {
    std::array<std::array<QImage, 3>, kScrollParts> pictures;
    QImage& operator()(TScrollPart part, TScrollPictureState state) { return pictures[part][state]; }
    const QImage& operator()(TScrollPart part, TScrollPictureState state) const { return pictures[part][state]; }
    TScrollPictureSizes NormalSizes() const;
    // Recolours all 18 in place.
    void Tint(TColor color);
    // Images/VScrollBar/ScrollBarTopButton.bmp and its kin under the program folder; a
    // picture that cannot be read stays empty.
    static TScrollPictures FromFolder(const std::string& programFolder);
    static const char* FileName(TScrollPart part, TScrollPictureState state);
};

class TContactScrollBar : public QWidget {
    Q_OBJECT
public:
    TContactScrollBar(TTalvaneAnimationTicker& ticker, uint32_t passMs, const TScrollPictures& pictures, QWidget* parent);
    ~TContactScrollBar() override;

    // Lays the bar out from the view's rows and position (nothing while dragging or laying out).
    virtual void UpdateScrollBar() = 0;
    // After the pictures were recoloured: the next layout takes them again.
    void ReleasePictures() { picturesTaken_ = false; }
    const TScrollBarLayout& Layout() const { return layout_; }
    bool Dragging() const { return drag_.Dragging(); }
    bool Repeating() const { return repeat_.Repeating(); }
    TTalvaneHoverImage* Image(TScrollPart part) const { return images_[part]; }
    // The picture each image shows now (Normal, Hover or Down).
    TScrollPictureState ShownState(TScrollPart part) const { return shown_[part]; }
    // One row up or down, and a row a notch of the wheel.
    void LineUp();
    void LineDown();
    void Wheel(QWheelEvent* e);

protected:
    // What a row, a page and a drag scroll; false when nothing more can scroll that way.
    virtual bool StepLine(int direction) = 0;
    virtual bool StepPage(int direction) = 0;
    virtual void DragBy(int pixels) = 0;
    // Puts the images where the layout says and shows or hides the bar's parts.
    void ApplyLayout(const TScrollBarLayout& layout);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool updating_ = false;
    TThumbDrag drag_;
    TScrollBarLayout layout_;

private:
    void ShowState(TScrollPart part, TScrollPictureState state);
    void PlaceThumbImages();
    TScrollPart PartOf(QObject* image) const;

    const TScrollPictures& pictures_;
    std::array<TTalvaneHoverImage*, kScrollParts> images_ {};
    std::array<TScrollPictureState, kScrollParts> shown_ {};
    bool picturesTaken_ = false;
    TScrollRepeater repeat_;
    int pageY_ = 0;
};

} // namespace talvane::ui
