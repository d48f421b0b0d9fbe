/*
 * Runs a vertical scroll bar built from six child images. Mouse events on the images reach
 * eventFilter, which turns them into line steps, page steps or a thumb drag and passes these to
 * the subclass through StepLine, StepPage and DragBy. Presses and drags are measured against
 * layout_, the layout last given to ApplyLayout, so a step is followed by UpdateScrollBar before
 * the next one is judged. The pictures are held by reference and must outlive the bar.
 */
#include "ui/controls/TalvaneContactScrollBars.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QMouseEvent>

namespace talvane::ui {

namespace {
bool IsThumb(TScrollPart part) { return part == spThumbTop || part == spThumbMiddle || part == spThumbBottom; }
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }
} // namespace

// The order of the list must match the fields of TScrollPictureSizes. The track is left out, and a
// picture that is empty counts as 0 by 0.
TScrollPictureSizes TScrollPictures::NormalSizes() const
{
    const auto size = [this](TScrollPart p) {
        return TPictureSize { pictures[p][psNormal].width(), pictures[p][psNormal].height() };
    };
    return { size(spUpButton), size(spDownButton), size(spThumbTop), size(spThumbMiddle), size(spThumbBottom) };
}

void TScrollPictures::Tint(TColor color)
{
    for (auto& part : pictures)
        for (QImage& picture : part)
            TintBitmap(picture, color);
}

const char* TScrollPictures::FileName(TScrollPart part, TScrollPictureState state)
{
    // Rows follow TScrollPart and columns TScrollPictureState, so a change to either enum must be
    // repeated here. There is no range check on the indexes.
    static const char* const names[kScrollParts][3] = {
        { "ScrollBarTopButton.bmp", "ScrollBarTopButtonHover.bmp", "ScrollBarTopButtonDown.bmp" },
        { "ScrollBarBottomButton.bmp", "ScrollBarBottomButtonHover.bmp", "ScrollBarBottomButtonDown.bmp" },
        { "ScrollBarTrackButtonTop.bmp", "ScrollBarTrackButtonTopHover.bmp", "ScrollBarTrackButtonTopDown.bmp" },
        { "ScrollBarTrackButtonMiddle.bmp", "ScrollBarTrackButtonMiddleHover.bmp", "ScrollBarTrackButtonMiddleDown.bmp" },
        { "ScrollBarTrackButtonBottom.bmp", "ScrollBarTrackButtonBottomHover.bmp", "ScrollBarTrackButtonBottomDown.bmp" },
        // One track picture serves all three states.
        { "ScrollBackground.bmp", "ScrollBackground.bmp", "ScrollBackground.bmp" },
    };
    return names[part][state];
}

TScrollPictures TScrollPictures::FromFolder(const std::string& programFolder)
{
    TScrollPictures p;
    // No separator is added, so programFolder has to end with one.
    const QString dir = QString::fromStdString(programFolder) + "Images/VScrollBar/";
    for (int part = 0; part < kScrollParts; ++part)
        for (int state = 0; state < 3; ++state)
            p.pictures[part][state] = FilePicture(dir + FileName(TScrollPart(part), TScrollPictureState(state)));
    return p;
}

TContactScrollBar::TContactScrollBar(
    TTalvaneAnimationTicker& ticker, uint32_t passMs, const TScrollPictures& pictures, QWidget* parent)
    : QWidget(parent)
    , pictures_(pictures)
    , repeat_(ticker, passMs)
{
    resize(20, 180);
    // The track first, so that it stays behind the rest.
    const TScrollPart order[] = { spBackground, spUpButton, spDownButton, spThumbTop, spThumbMiddle, spThumbBottom };
    for (TScrollPart part : order) {
        auto* image = new TTalvaneHoverImage(this);
        // The middle and the track stretch; the others are laid out at their pictures' size.
        image->setScaledContents(true);
        // The filter lets the bar see an image's mouse events before the image itself does.
        image->installEventFilter(this);
        image->OnMouseEnter = [this, part](TTalvaneHoverImage&) { ShowState(part, psHover); };
        image->OnMouseLeave = [this, part](TTalvaneHoverImage&) { ShowState(part, psNormal); };
        images_[part] = image;
    }
}

// The repeat callbacks capture this and call the subclass's steps, so none may run once the bar is
// being torn down.
TContactScrollBar::~TContactScrollBar() { repeat_.Stop(); }

// An object that is not one of the six images counts as the track.
TScrollPart TContactScrollBar::PartOf(QObject* image) const
{
    for (int p = 0; p < kScrollParts; ++p)
        if (images_[p] == image)
            return TScrollPart(p);
    return spBackground;
}

void TContactScrollBar::ShowState(TScrollPart part, TScrollPictureState state)
{
    // The three thumb parts act as one.
    if (IsThumb(part)) {
        for (TScrollPart p : { spThumbTop, spThumbMiddle, spThumbBottom }) {
            shown_[p] = state;
            images_[p]->SetPicture(pictures_(p, state));
        }
        return;
    }
    shown_[part] = state;
    images_[part]->SetPicture(pictures_(part, state));
}

void TContactScrollBar::PlaceThumbImages()
{
    images_[spThumbTop]->setGeometry(ToQRect(layout_.thumbTop));
    images_[spThumbMiddle]->setGeometry(ToQRect(layout_.thumbMiddle));
    images_[spThumbBottom]->setGeometry(ToQRect(layout_.thumbBottom));
}

void TContactScrollBar::ApplyLayout(const TScrollBarLayout& layout)
{
    // Stored before the visibility test, so Layout() is current even for a hidden bar.
    layout_ = layout;
    if (!layout.visible) {
        hide();
        return;
    }
    // Pictures are taken only at the first visible layout and again after ReleasePictures(). Each
    // image then starts from Normal, whatever state it showed before.
    if (!picturesTaken_) {
        for (int p = 0; p < kScrollParts; ++p) {
            shown_[p] = psNormal;
            images_[p]->SetPicture(pictures_(TScrollPart(p), psNormal));
        }
        picturesTaken_ = true;
    }
    images_[spUpButton]->setGeometry(ToQRect(layout.up));
    images_[spDownButton]->setGeometry(ToQRect(layout.down));
    images_[spBackground]->setGeometry(ToQRect(layout.background));
    PlaceThumbImages();
    for (TScrollPart p : { spThumbTop, spThumbMiddle, spThumbBottom })
        images_[p]->setVisible(layout.thumbVisible);
    images_[spBackground]->lower();
    show();
}

void TContactScrollBar::LineUp()
{
    StepLine(-1);
    UpdateScrollBar();
}

void TContactScrollBar::LineDown()
{
    StepLine(1);
    UpdateScrollBar();
}

void TContactScrollBar::Wheel(QWheelEvent* e)
{
    // Qt reports 120 for one notch of a common wheel: 240 gives two LineUp calls, -120 one
    // LineDown, and 60 divides to 0 and scrolls nothing.
    const int notches = e->angleDelta().y() / 120;
    for (int i = 0; i < std::abs(notches); ++i) {
        if (notches > 0)
            LineUp();
        else
            LineDown();
    }
    e->accept();
}

bool TContactScrollBar::eventFilter(QObject* watched, QEvent* event)
{
    // Other events, enter and leave among them, go on to the image, whose hover callbacks depend
    // on them. The three mouse events handled below are consumed.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
        && event->type() != QEvent::MouseMove)
        return QWidget::eventFilter(watched, event);
    auto* image = static_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const TScrollPart part = PartOf(watched);
    // The event's position is relative to the image, while layout_ is in the bar's coordinates.
    const int y = image->mapTo(this, mouse->position().toPoint()).y();
    if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return true;
        ShowState(part, psDown);
        if (part == spUpButton || part == spDownButton) {
            const int direction = part == spUpButton ? -1 : 1;
            repeat_.Start([this, direction] {
                const bool more = StepLine(direction);
                UpdateScrollBar();
                return more;
            });
        } else if (part == spBackground) {
            // Zero means the press lies on neither side of the thumb, so no paging starts.
            if (TrackPressDirection(layout_, y) == 0)
                return true;
            pageY_ = y;
            repeat_.Start([this] {
                // Toward the pointer until the thumb covers it.
                const int direction = PagingDirection(layout_, pageY_);
                // With the thumb under the pointer no page is scrolled, but the repeat is kept
                // going while the button is held.
                bool more = true;
                if (direction != 0)
                    more = StepPage(direction);
                UpdateScrollBar();
                return more;
            });
        } else {
            drag_.Press(layout_, y);
        }
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (mouse->button() != Qt::LeftButton)
            return true;
        repeat_.Stop();
        // Read before Release() clears it. The bar is laid out only after the release, since
        // UpdateScrollBar does nothing during a drag.
        const bool wasDragging = drag_.Dragging();
        drag_.Release();
        // Qt keeps sending the mouse to the pressed image until release, so the pointer may by now
        // be outside it.
        ShowState(part, image->rect().contains(mouse->position().toPoint()) ? psHover : psNormal);
        if (wasDragging)
            UpdateScrollBar();
        return true;
    }
    // Moves matter only while the thumb is held.
    if (drag_.Dragging() && IsThumb(part)) {
        // The thumb images are placed again on each move, but the view is scrolled only when the
        // move comes to at least one pixel of scrolling.
        const int pixels = drag_.Move(layout_, y);
        PlaceThumbImages();
        if (pixels != 0)
            DragBy(pixels);
    }
    return true;
}

} // namespace talvane::ui
