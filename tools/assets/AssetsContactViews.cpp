// The pictures of the contact views: the picture scroll bar, default head images, the away
// mark, the contact icons and the tree's folder pictures and expand buttons.
#include "tools/assets/Assets.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// .ico keeps its alpha; .bmp is written opaque by assets::Save.
void SaveViewPicture(const QImage& img, const QString& relative)
{
    // The drawing format is premultiplied; icons are turned into plain ARGB32 first. The test is
    // case-sensitive, so an icon's path must end in lower-case ".ico".
    assets::Save(relative.endsWith(".ico") ? img.convertToFormat(QImage::Format_ARGB32) : img, relative);
}

// The fill is needed because a new QImage holds undefined pixels. Pictures saved as .bmp pass a
// solid colour, which then shows outside rounded corners; the icons keep the transparent default.
QImage ViewCanvas(int w, int h, QColor fill = Qt::transparent)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Scroll bar: Normal, Hover, Down.
struct ScrollLook {
    // light and dark are the ends of the shading, border is the outline, and glyph fills the
    // arrow, so the thumb does not use it.
    QColor light, dark, border, glyph;
};
// Shares its index with kStateSuffix: a look moved here without its suffix would be saved under
// another state's file name.
const ScrollLook kLooks[3] = {
    { QColor("#f4f7fb"), QColor("#d9e2ec"), QColor("#a9b8ca"), QColor("#4a5d7a") },
    { QColor("#eaf5fe"), QColor("#bcdcf6"), QColor("#6aa5d8"), QColor("#2b5f95") },
    { QColor("#c6def4"), QColor("#93bde6"), QColor("#4d86bd"), QColor("#1f4a78") },
};
const char* kStateSuffix[3] = { "", "Hover", "Down" };

// A rounded face shaded from left to right in the look's colours.
void Face(QPainter& p, const ScrollLook& look, const QRectF& r, qreal radius)
{
    // The gradient spans the 16-pixel picture, not r, so the buttons and the narrower thumb have
    // the same shade in the same column.
    QLinearGradient g(0, 0, 16, 0);
    g.setColorAt(0, look.light);
    g.setColorAt(1, look.dark);
    p.setPen(look.border);
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

QImage ArrowButton(const ScrollLook& look, bool up)
{
    QImage img = ViewCanvas(16, 16, QColor("#f0f0f0"));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps its
    // straight sides sharp under antialiasing.
    Face(p, look, QRectF(0.5, 0.5, 15, 15), 2.5);
    QPainterPath arrow;
    if (up) {
        arrow.moveTo(8, 5);
        arrow.lineTo(12, 10);
        arrow.lineTo(4, 10);
    } else {
        arrow.moveTo(4, 6);
        arrow.lineTo(12, 6);
        arrow.lineTo(8, 11);
    }
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(look.glyph);
    p.drawPath(arrow);
    return img;
}

// The thumb drawn whole, cut into its top cap, a middle slice and its bottom cap.
QImage Thumb(const ScrollLook& look)
{
    // The corners, with a radius of 3, lie within the top and bottom four rows that become the
    // caps. The shading runs sideways, so the rows between are alike and a middle slice can be
    // stretched or repeated without a seam.
    QImage img = ViewCanvas(16, 24, QColor("#f0f0f0"));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Face(p, look, QRectF(1.5, 0.5, 13, 23), 3);
    return img;
}

// Drawn without antialiasing, so the edge lines fill exactly columns 0 and 15.
QImage Track()
{
    QImage img = ViewCanvas(16, 16, QColor("#f0f0f0"));
    QPainter p(&img);
    p.setPen(QColor("#e3e3e3"));
    p.drawLine(0, 0, 0, 15);
    p.drawLine(15, 0, 15, 15);
    return img;
}

// Measures are fractions of the size, so one drawing serves each size asked for. At 48 the head is
// an ellipse about 18 x 19 pixels, starting near (15, 7).
QImage HeadImage(int size)
{
    QImage img = ViewCanvas(size, size, QColor("#e4ecf5"));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    // The gradient runs over the whole picture, so head and shoulders share one shading instead of
    // each starting anew.
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor("#8fb0d6"));
    g.setColorAt(1, QColor("#5b7fab"));
    p.setBrush(g);
    p.drawEllipse(QRectF(s * 0.31, s * 0.14, s * 0.38, s * 0.40));
    QPainterPath body;
    body.moveTo(s * 0.12, s);
    // The curve peaks at about 0.715 of the height while the head ends at 0.54, which leaves a gap
    // between them.
    body.cubicTo(s * 0.14, s * 0.62, s * 0.86, s * 0.62, s * 0.88, s);
    body.closeSubpath();
    p.drawPath(body);
    return img;
}

// Two strokes meeting at (3, 4), like the hands of a clock, on a solid orange square.
QImage Leave()
{
    QImage img = ViewCanvas(8, 8, QColor("#e8952b"));
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawLine(3, 1, 3, 4);
    p.drawLine(3, 4, 6, 4);
    return img;
}

// kind is the position in the icons list of the asset set below, so the cases and that list must
// keep the same order. Any number other than 0 to 3 draws the short message.
QImage Icon(int kind)
{
    QImage img = ViewCanvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case 0: {   // camera
        p.setPen(QColor("#3a3f47"));
        p.setBrush(QColor("#5d6673"));
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 2, 2);
        p.drawRect(QRectF(5.5, 2.5, 5, 2));
        p.setBrush(QColor("#6fb6ff"));
        p.setPen(QColor("#1d4f86"));
        p.drawEllipse(QRectF(5, 6, 6, 6));
        break;
    }
    case 1: {   // telephone
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#2e9e4f"));
        p.drawRoundedRect(QRectF(2, 8, 12, 6), 2, 2);
        QPainterPath handset;
        handset.moveTo(1, 6);
        handset.cubicTo(1, 1, 15, 1, 15, 6);
        handset.lineTo(12, 7);
        handset.cubicTo(11, 4, 5, 4, 4, 7);
        handset.closeSubpath();
        p.drawPath(handset);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 9, 4, 4));
        break;
    }
    case 2: {   // mobile phone
        p.setPen(QColor("#2b2f36"));
        p.setBrush(QColor("#3d434d"));
        p.drawRoundedRect(QRectF(4.5, 0.5, 7, 15), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#9fd4ff"));
        p.drawRect(QRectF(6, 2, 4, 8));
        p.setBrush(QColor("#c8ccd2"));
        p.drawEllipse(QRectF(7, 11.5, 2, 2));
        break;
    }
    case 3: {   // e-mail
        p.setPen(QColor("#7a8797"));
        p.setBrush(QColor("#fdfdfd"));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.setPen(QPen(QColor("#d0861c"), 1.2));
        p.drawLine(QPointF(2, 4), QPointF(8, 9));
        p.drawLine(QPointF(14, 4), QPointF(8, 9));
        break;
    }
    default: {   // short message
        p.setPen(QColor("#2f6db3"));
        p.setBrush(QColor("#e8f2fd"));
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(0.5, 1.5, 15, 10), 3, 3);
        bubble.moveTo(4, 11.5);
        bubble.lineTo(3, 15);
        bubble.lineTo(8, 11.5);
        // simplified() joins the rounded box and its tail into one outline; otherwise the border
        // would also be drawn where they meet.
        p.drawPath(bubble.simplified());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#2f6db3"));
        // The dots start at 4, 7 and 10 and are 2 wide, so the row runs from 4 to 12, centred in
        // the 16-pixel icon.
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QRectF(4 + i * 3, 5.5, 2, 2));
        break;
    }
    }
    return img;
}

// The back with its tab is drawn first and the lighter front over it, so the order decides what is
// covered. The white ground is solid because the picture is saved as .bmp.
QImage Folder(bool open)
{
    QImage img = ViewCanvas(16, 16, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor("#b0862a"));
    p.setBrush(QColor("#f2cd6b"));
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor("#fbe39a"));
    if (open) {
        QPainterPath flap;
        // The open flap's top edge is shifted 2 to the right of its bottom edge, so it seems to
        // lean forward; the closed front is a plain rectangle one unit taller.
        flap.moveTo(3.5, 7.5);
        flap.lineTo(15.5, 7.5);
        flap.lineTo(13.5, 13.5);
        flap.lineTo(1.5, 13.5);
        flap.closeSubpath();
        p.drawPath(flap);
    } else {
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    }
    return img;
}

QImage ExpandButton(bool opened)
{
    QImage img = ViewCanvas(9, 9, Qt::white);
    QPainter p(&img);
    QLinearGradient g(0, 0, 9, 9);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor("#dfe6ee"));
    p.setPen(QColor("#8f9dae"));
    p.setBrush(g);
    // Without antialiasing a one-pixel outline of an 8 x 8 rectangle covers 9 x 9 pixels, which is
    // the whole picture. That leaves row 4 and column 4 as the exact middle for the sign.
    p.drawRect(0, 0, 8, 8);
    p.setPen(QColor("#2c3e55"));
    p.drawLine(2, 4, 6, 4);
    // The horizontal stroke alone is the minus of an opened node; the vertical one makes it a plus
    // for a closed node.
    if (!opened)
        p.drawLine(4, 2, 4, 6);
    return img;
}

} // namespace

// Draws the scroll bar parts once for each of the three states, then the pictures that have no
// states. The file names are put together here, so a change to a suffix, a size or an icon name
// changes which files are written.
TALVANE_ASSET_SET(ContactViews)
{
    for (int s = 0; s < 3; ++s) {
        const QString suffix = kStateSuffix[s];
        SaveViewPicture(ArrowButton(kLooks[s], true), "Images/VScrollBar/ScrollBarTopButton" + suffix + ".bmp");
        SaveViewPicture(ArrowButton(kLooks[s], false), "Images/VScrollBar/ScrollBarBottomButton" + suffix + ".bmp");
        const QImage thumb = Thumb(kLooks[s]);
        // From the 24 rows of the thumb, rows 0 to 3 become the top cap, 8 to 15 the middle and 20
        // to 23 the bottom cap. The rows left out look like the middle.
        SaveViewPicture(thumb.copy(0, 0, 16, 4), "Images/VScrollBar/ScrollBarTrackButtonTop" + suffix + ".bmp");
        SaveViewPicture(thumb.copy(0, 8, 16, 8), "Images/VScrollBar/ScrollBarTrackButtonMiddle" + suffix + ".bmp");
        SaveViewPicture(thumb.copy(0, 20, 16, 4), "Images/VScrollBar/ScrollBarTrackButtonBottom" + suffix + ".bmp");
    }
    SaveViewPicture(Track(), "Images/VScrollBar/ScrollBackground.bmp");
    for (int size : { 16, 24, 48, 96 })
        SaveViewPicture(HeadImage(size), QString("Images/Small/DefaultHeadImage_%1.bmp").arg(size));
    SaveViewPicture(Leave(), "Images/Small/Leave.bmp");
    // Same order as the cases of Icon: entry 0 is the camera, and entry 4 is drawn by the default
    // case.
    const char* icons[] = { "Camera", "Telephone", "MobilePhone", "Email", "SMS" };
    for (int i = 0; i < 5; ++i)
        SaveViewPicture(Icon(i), QString("Images/Small/%1.ico").arg(icons[i]));
    SaveViewPicture(Folder(true), "Images/OpenFolder.bmp");
    SaveViewPicture(Folder(false), "Images/CloseFolder.bmp");
    SaveViewPicture(ExpandButton(true), "Images/OpenedButton.bmp");
    SaveViewPicture(ExpandButton(false), "Images/ClosedButton.bmp");
}
