// What the two contact views paint alike: caption colours, the head picture of a row (own,
// default, grey or offline), the rounded selection shape, the 3-D frames of the icon
// buttons and a line of text from its top-left corner. Main thread only.
#pragma once
#include "TalvaneColors.h"
#include "TalvaneContacts.h"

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

// One line of text with its top-left corner at (x, y), clipped to clip.
void DrawTextAt(QPainter& p, int x, int y, const QString& text, const QColor& color, const QRect& clip);

} // namespace talvane::ui
