// The download window's pictures, one set: the tool bar's 24 x 24 commands, the category
// tree's and the mission rows' 16 x 16 states. Every glyph is drawn on a 24-unit grid with the
// same pens and colours and scaled to its size, so the two sizes read as one family.
#include "tools/assets/Assets.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Paints small glyphs and saves them as PNG files, commands at 24 pixels and states at 16. Simple
// shape functions are combined by the lambdas in two tables, which pair a file name with a glyph;
// Draw prepares the canvas and runs one glyph on it. Shapes in one glyph share a painter, so pen
// and brush carry over from one to the next and later shapes cover earlier ones. Both tables save
// into one folder, so a name may appear only once across the two.
const QColor kInk("#3d4a5c");
const QColor kBlue("#2f6db3"), kBlueFill("#dcecfb");
const QColor kGreen("#2e8b3c"), kGreenFill("#7cc47a");
const QColor kRed("#c0392b"), kAmber("#d9901a");
const QColor kPaper("#ffffff"), kFolder("#f4c542"), kFolderEdge("#b8860b");

using TGlyph = std::function<void(QPainter&)>;

QImage Draw(int size, const TGlyph& glyph)
{
    QImage img = assets::Canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    glyph(p);
    return img;
}

QPen Line(const QColor& c, qreal w = 1.6)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Sheet(QPainter& p)
{
    QPainterPath s;
    s.moveTo(5, 2.5);
    s.lineTo(14, 2.5);
    s.lineTo(19, 7.5);
    s.lineTo(19, 21.5);
    s.lineTo(5, 21.5);
    s.closeSubpath();
    p.setPen(Line(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawPath(s);
    // The fold is an open line over the cut corner. Its ends are the corner's two points in the
    // outline above, so they have to move together.
    p.drawPolyline(QPolygonF({ QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5) }));
}

// A round badge at the lower right, the mark drawn in white on it.
void Badge(QPainter& p, const QColor& fill, const TGlyph& mark)
{
    p.setPen(Line(fill.darker(130), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(12.5, 12.5, 10, 10));
    // White pen and empty brush are set before mark runs, so a mark only needs to draw lines. It
    // uses the coordinates of the whole glyph, not of the badge, and has to stay around the centre
    // (17.5, 17.5).
    p.setPen(Line(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    mark(p);
}

void Tray(QPainter& p)
{
    p.setPen(Line(kInk, 1.4));
    p.setBrush(kBlueFill);
    QPainterPath t;
    t.moveTo(3, 14);
    t.lineTo(3, 20.5);
    t.lineTo(21, 20.5);
    t.lineTo(21, 14);
    t.lineTo(16, 14);
    // These points cut a notch into the tray's top edge, down to y = 16.5. DownArrow's tip at y =
    // 12.5 stays above it.
    t.lineTo(14.5, 16.5);
    t.lineTo(9.5, 16.5);
    t.lineTo(8, 14);
    t.closeSubpath();
    p.drawPath(t);
}

void DownArrow(QPainter& p, const QColor& c)
{
    p.setPen(Line(c, 2.4));
    p.drawLine(QPointF(12, 2.5), QPointF(12, 12));
    p.drawPolyline(QPolygonF({ QPointF(8, 8.5), QPointF(12, 12.5), QPointF(16, 8.5) }));
}

void Play(QPainter& p)
{
    p.setPen(Line(kGreen.darker(120), 1.2));
    p.setBrush(kGreenFill);
    p.drawPolygon(QPolygonF({ QPointF(7, 4), QPointF(20, 12), QPointF(7, 20) }));
}

void Pause(QPainter& p)
{
    p.setPen(Line(kAmber.darker(130), 1.2));
    p.setBrush(kAmber);
    p.drawRoundedRect(QRectF(6, 4.5, 4.5, 15), 1, 1);
    p.drawRoundedRect(QRectF(13.5, 4.5, 4.5, 15), 1, 1);
}

void Stop(QPainter& p)
{
    p.setPen(Line(kRed.darker(130), 1.2));
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 2, 2);
}

void Bin(QPainter& p)
{
    p.setPen(Line(kInk, 1.3));
    p.setBrush(QColor("#e8edf3"));
    QPainterPath body;
    body.moveTo(6, 7.5);
    body.lineTo(18, 7.5);
    body.lineTo(16.8, 21.5);
    body.lineTo(7.2, 21.5);
    body.closeSubpath();
    p.drawPath(body);
    p.drawLine(QPointF(4, 6), QPointF(20, 6));
    p.drawLine(QPointF(9.5, 3.5), QPointF(14.5, 3.5));
    // The ribs stay between x = 9.5 and 14.5, clear of the sides, which narrow from 6 and 18 at
    // the top to 7.2 and 16.8 at the bottom.
    for (qreal x : { 9.5, 12.0, 14.5 })
        p.drawLine(QPointF(x, 10.5), QPointF(x, 18.5));
}

void Folder(QPainter& p, bool open)
{
    p.setPen(Line(kFolderEdge, 1.2));
    // The back is a darker shade, so that it stands out from the front panel painted over it.
    p.setBrush(kFolder.darker(110));
    QPainterPath back;
    back.moveTo(2.5, 20.5);
    back.lineTo(2.5, 5.5);
    back.lineTo(9, 5.5);
    back.lineTo(11, 8);
    back.lineTo(20.5, 8);
    back.lineTo(20.5, 20.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(kFolder);
    // The closed front is as wide as the back, from 2.5 to 20.5. The open one keeps that bottom
    // edge but shifts its top edge to 5.5 and 22.5, so it seems to tilt forward.
    if (open)
        p.drawPolygon(QPolygonF({ QPointF(5.5, 11.5), QPointF(22.5, 11.5), QPointF(20.5, 20.5), QPointF(2.5, 20.5) }));
    else
        p.drawRect(QRectF(2.5, 10.5, 18, 10));
}

void CircleArrow(QPainter& p, const QColor& c, bool back)
{
    p.setPen(Line(c, 2.4));
    p.setBrush(Qt::NoBrush);
    if (!back) {
        // The arc runs counter-clockwise from 60 to 340 degrees, leaving a gap of 80 degrees at
        // the right. The arrowhead sits at the 60 degree end.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({ QPointF(14.5, 2.5), QPointF(16, 6.2), QPointF(12.2, 7.5) }));
    } else {
        QPainterPath a;
        a.moveTo(20, 19);
        // The curve rises from the lower right and ends level at (6, 8.5), so the arrowhead after
        // it points straight left.
        a.cubicTo(20, 11, 15, 8.5, 6, 8.5);
        p.drawPath(a);
        p.drawPolyline(QPolygonF({ QPointF(10, 4.5), QPointF(5.5, 8.5), QPointF(10, 12.5) }));
    }
}

void Check(QPainter& p, const QColor& c, qreal w)
{
    // The width depends on the use: 2.6 for the mark over a folder, 3.2 where it stands alone. At
    // 16 pixels these become about 1.7 and 2.1.
    p.setPen(Line(c, w));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({ QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 6.5) }));
}

const std::pair<const char*, TGlyph> kCommands[] = {
    { "New", [](QPainter& p) {
         Sheet(p);
         Badge(p, kGreen, [](QPainter& q) {
             // The plus crosses at (17.5, 17.5), the middle of the badge.
             q.drawLine(QPointF(17.5, 14.5), QPointF(17.5, 20.5));
             q.drawLine(QPointF(14.5, 17.5), QPointF(20.5, 17.5));
         });
     } },
    { "Start", Play },
    { "Stop", Stop },
    { "Delete", Bin },
    { "Open", [](QPainter& p) {
         Sheet(p);
         Badge(p, kBlue, [](QPainter& q) {
             q.drawLine(QPointF(15, 20), QPointF(20, 15));
             q.drawPolyline(QPolygonF({ QPointF(16.5, 15), QPointF(20, 15), QPointF(20, 18.5) }));
         });
     } },
    { "OpenDir", [](QPainter& p) { Folder(p, true); } },
    { "Restart", [](QPainter& p) { CircleArrow(p, kBlue, false); } },
    { "Restore", [](QPainter& p) { CircleArrow(p, kGreen, true); } },
};

const std::pair<const char*, TGlyph> kStates[] = {
    { "Downloading", [](QPainter& p) {
         Tray(p);
         DownArrow(p, kBlue);
     } },
    { "Downloaded", [](QPainter& p) {
         Folder(p, false);
         Check(p, kGreen, 2.6);
     } },
    { "Recycle", Bin },
    { "Running", Play },
    { "Paused", Pause },
    { "Done", [](QPainter& p) { Check(p, kGreen, 3.2); } },
    { "Failed", [](QPainter& p) {
         p.setPen(Line(kRed.darker(130), 1));
         p.setBrush(kRed);
         p.drawEllipse(QRectF(3, 3, 18, 18));
         p.setPen(Line(Qt::white, 2.6));
         p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
         p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
     } },
};

} // namespace

TALVANE_ASSET_SET(Download)
{
    // Play and Bin are in both tables, so a change to either shows at both sizes: as Start and
    // Delete here, and as Running and Recycle below.
    for (const auto& [name, glyph] : kCommands)
        assets::Save(Draw(24, glyph), QString("Images/Download/%1.png").arg(name));
    for (const auto& [name, glyph] : kStates)
        assets::Save(Draw(16, glyph), QString("Images/Download/%1.png").arg(name));
}
