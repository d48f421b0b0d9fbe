// What the two contact views paint alike: caption colours, the head picture of a row (own,
// default, grey or offline), the rounded selection shape, the 3-D frames of the icon
// buttons and a line of text from its top-left corner. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneContactScrollBars.h"
#include "ui/controls/TalvaneContacts.h"

#include <QHash>
#include <QImage>
#include <QPainter>

namespace talvane::ui {

// The three frame colours of the icon buttons.
struct TContactFrameColors {
    TColor flat = 0xFFFFFF;
    TColor shadow = 0xC0C0C0;
    TColor highlight;   // the system's dark 3-D shadow
    TContactFrameColors();
    void Tint(TColor color);
};

// Raised (hover, release) or pressed frame around a button's hit rectangle.
void DrawContactButtonFrame(QPainter& p, const TContactFrameColors& colors, const QRect& rect, bool pressed);

// Red for a reachable mobile phone, else the flash colour, else black online and grey offline.
QColor CaptionTextColor(const TTalvaneContact& c);

// Grey copies of pictures, made once per picture.
class TGreyPictures {
public:
    const QImage& Grey(const QImage& picture);
    void Clear() { cache_.clear(); }

private:
    QHash<qint64, QImage> cache_;
};

// A row's own head picture from its cached file (a GIF's first frame, still); null when
// there is no such file or it cannot be read.
QImage ReadHeadPicture(const std::string& fileName);

// The head picture a row shows: its own (when it has one and may use it) or the default;
// offline ones grey, or the offline default when there is one and the own picture is not used.
QImage RowHeadPicture(const TTalvaneContact& c, bool mayUseOwn, const QImage& defaultPicture,
    const QImage& defaultOffline, TGreyPictures& grey);

// Outer and inner rounded borders of a selected row from left to right (right and bottom
// outside), with the selection picture stretched between them.
struct TSelectionLook {
    TColor border = 0, inner = 0, back = 0;
    QImage picture;
};
void DrawSelectionShape(QPainter& p, const TSelectionLook& look, int l, int t, int r, int b);

// A white background for a view and its children.
void PaintWhite(QWidget& widget);

// One line of text with its top-left corner at (x, y), clipped to clip.
void DrawTextAt(QPainter& p, int x, int y, const QString& text, const QColor& color, const QRect& clip);

// What both contact views show beyond their rows' data: the colours of a selected row and
// of the head-image frame ($00BBGGRR; changing one does not repaint), the picture stretched
// over a selected row, the away mark, the contact icons (drawn at 16 x 16), the scroll bar's
// 18 pictures and the icon buttons' frame colours.
class TContactViewLook {
public:
    TColor SelectedItemBorderColor = 0;
    TColor SelectedItemBorderInnerColor = 0;
    TColor SelectedItemBackColor = 0;
    TColor HeadImageBorderColor = 0;
    TColor HeadImageBackColor = 0;
    QImage SelectedItemBackgroud;
    QImage LeavePicture;
    QImage CameraIcon, TelephoneIcon, MobilePhoneIcon, EmailIcon, SMSIcon;
    TScrollPictures ScrollPictures;
    const TContactFrameColors& FrameColors() const { return frameColors_; }

protected:
    // The skin colour over the colours, the selection picture, the scroll pictures and the frames.
    void TintLook(TColor color);
    TSelectionLook SelectionLook() const;
    // The icons of a row where its layout puts them (moved down by dy).
    void DrawIcons(QPainter& p, const std::array<QRect, kContactIcons>& icons, int dy) const;
    // The away mark in the bottom-right corner of the head picture.
    void DrawLeaveMark(QPainter& p, const QRect& picture) const;
    // Frames of a row's hot buttons; the one held down under the pointer looks pressed.
    void DrawHotFrames(QPainter& p, const TTalvaneContact& c, const std::array<QRect, kContactParts>& hit,
        bool held, const QPoint& cursor, int dy) const;

    TContactFrameColors frameColors_;
    TGreyPictures grey_;
};

// The shipped look of a contact view (selection, head-image frame, scroll bar, icons) from the
// program folder's pictures; throws std::runtime_error naming a picture that cannot be read.
// Every contact view takes it before its first tint: the colours start black.
void LoadContactViewLook(TContactViewLook& look, const std::string& programFolder);

} // namespace talvane::ui
