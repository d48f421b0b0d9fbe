// The chat window's pictures: the notice mark, the picture a face shows while its file is on
// the way, and the small buttons over the input.
#include "tools/assets/Assets.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>

namespace {

// A 16x16 picture drawn with smooth edges and saved under the program folder.
void DrawIcon(const QString& relative, const std::function<void(QPainter&)>& draw)
{
    QImage img = assets::Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // The painter works directly on img, so painting is ended before the picture is handed to
    // Save.
    p.end();
    assets::Save(img, relative);
}

// One of the small buttons over the input.
void DrawButton(const char* name, const std::function<void(QPainter&)>& draw)
{
    // The name becomes the file stem, so "Audio" gives Images/Talking/Audio.png, a different
    // picture from the Images/Audio.png drawn further down. Two buttons with one name would share
    // a path.
    DrawIcon(QStringLiteral("Images/Talking/%1.png").arg(QLatin1String(name)), draw);
}

} // namespace

TALVANE_ASSET_SET(Conversation)
{
    // The notice mark: a blue disc with a white "i".
    DrawIcon(QStringLiteral("Images/Info.png"), [&](QPainter& p) {
        // The gradient centre (6, 5) lies up and left of the disc's centre (8, 8), which makes the
        // disc look lit from that side. Beyond the radius of 10, at the lower right rim, the last
        // colour simply continues.
        QRadialGradient g(6, 5, 10);
        g.setColorAt(0, QColor("#7fb6f0"));
        g.setColorAt(1, QColor("#1f62b5"));
        p.setPen(QColor("#184f92"));
        p.setBrush(g);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Dot and bar share the centre line x = 8 (6.8 + 1.2 and 6.9 + 1.1). Keep both centred
        // when changing a width.
        p.drawEllipse(QRectF(6.8, 3, 2.4, 2.4));
        p.drawRoundedRect(QRectF(6.9, 6.5, 2.2, 6.5), 1, 1);
    });
    // A face on its way: a grey ring with a blue arc.
    DrawIcon(QStringLiteral("Images/progress.png"), [&](QPainter& p) {
        p.setPen(QPen(QColor("#d0d6de"), 2.2));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setPen(QPen(QColor("#3a7bd5"), 2.2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
        // arc starts at 90 degrees, the top, and the negative span runs it clockwise to four
        // o'clock.
        p.drawArc(QRectF(2, 2, 12, 12), 90 * 16, -120 * 16);
    });
    // A file mission's block: a page with a folded corner; closed, the page greyed with a red bar.
    auto page = [](QPainter& p, const QColor& paper, const QColor& edge) {
        // The outline skips the top right corner, going from (10, 1.5) straight to (13.5, 5). The
        // triangle drawn later uses the same two points plus (10, 5), so the three have to move
        // together.
        QPainterPath sheet;
        sheet.moveTo(3, 1.5);
        sheet.lineTo(10, 1.5);
        sheet.lineTo(13.5, 5);
        sheet.lineTo(13.5, 14.5);
        sheet.lineTo(3, 14.5);
        sheet.closeSubpath();
        p.setPen(QPen(edge, 1));
        p.setBrush(paper);
        p.drawPath(sheet);
        // The fold and the text lines are tints of the edge colour, so a caller greys the whole
        // page by passing two colours.
        p.setBrush(edge.lighter(160));
        p.drawPolygon(QPolygonF({ QPointF(10, 1.5), QPointF(10, 5), QPointF(13.5, 5) }));
        p.setPen(QPen(edge.lighter(130), 1));
        // The added 0.5 puts a one pixel line in the middle of a pixel row: y = 7 draws at 7.5 and
        // fills row 7 instead of smearing over two.
        for (int y : { 7, 9, 11 })
            p.drawLine(QPointF(5, y + 0.5), QPointF(11.5, y + 0.5));
    };
    DrawIcon(QStringLiteral("Images/File.png"), [&](QPainter& p) { page(p, QColor("#ffffff"), QColor("#3a6ea5")); });
    DrawIcon(QStringLiteral("Images/FileClose.png"), [&](QPainter& p) {
        page(p, QColor("#eeeeee"), QColor("#8a8a8a"));
        // Drawn after the page so that it lies on top. It runs from 4 to 13, a little shorter than
        // the bar closedBar draws.
        p.setPen(QPen(QColor("#c0392b"), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 13), QPointF(13, 4));
    });
    // Talk blocks: a headset for audio, a camera for video; closed, greyed with a red bar.
    auto headset = [](QPainter& p, const QColor& c) {
        p.setPen(QPen(c, 1.8));
        p.setBrush(Qt::NoBrush);
        // A span of 180 degrees from three o'clock is the upper half of the circle. It ends at y =
        // 7.5, just inside the two ear cups, which start at y = 7 and cover the ends of the band.
        p.drawArc(QRectF(2.5, 2, 11, 11), 0, 180 * 16);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(1.5, 7, 3.5, 6), 1.2, 1.2);
        p.drawRoundedRect(QRectF(11, 7, 3.5, 6), 1.2, 1.2);
    };
    auto camera = [](QPainter& p, const QColor& c) {
        p.setPen(QPen(c.darker(130), 1));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(1.5, 4.5, 9.5, 8), 1.5, 1.5);
        // The lens starts at x = 11, exactly the right edge of the body (1.5 + 9.5), so the two
        // shapes join without a gap.
        p.drawPolygon(QPolygonF({ QPointF(11, 7.5), QPointF(14.5, 5), QPointF(14.5, 12), QPointF(11, 9.5) }));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(4.5, 6.5, 3.5, 3.5));
    };
    auto closedBar = [](QPainter& p) {
        // Sets its own pen, so it doesn't matter what the picture before it left in the painter.
        // It must be called last, or the picture would cover the bar.
        p.setPen(QPen(QColor("#c0392b"), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 14), QPointF(14, 3));
    };
    DrawIcon(QStringLiteral("Images/Audio.png"), [&](QPainter& p) { headset(p, QColor("#2e7d32")); });
    DrawIcon(QStringLiteral("Images/AudioClose.png"), [&](QPainter& p) {
        headset(p, QColor("#8a8a8a"));
        closedBar(p);
    });
    DrawIcon(QStringLiteral("Images/Video.png"), [&](QPainter& p) { camera(p, QColor("#3a6ea5")); });
    DrawIcon(QStringLiteral("Images/VideoClose.png"), [&](QPainter& p) {
        camera(p, QColor("#8a8a8a"));
        closedBar(p);
    });
    // Remote assistance: a screen with a pointer; closed, greyed with the red bar; the wait
    // notice's screen shows an hourglass.
    auto screen = [](QPainter& p, const QColor& c, bool pointer) {
        // Outline and screen are a darker and a lighter shade of the one colour passed in, so grey
        // alone is enough for the closed picture.
        p.setPen(QPen(c.darker(140), 1));
        p.setBrush(c.lighter(170));
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14.5));
        // The pointer is filled white, the hourglass with the full colour. The hourglass is one
        // polygon whose corners are listed top left, top right, bottom left, bottom right, so two
        // of its edges cross at (8, 7) and leave two triangles.
        p.setBrush(pointer ? QColor(Qt::white) : c);
        if (pointer)
            p.drawPolygon(QPolygonF({ QPointF(6, 4.5), QPointF(6, 10), QPointF(7.6, 8.6), QPointF(9, 11),
                QPointF(10, 10.4), QPointF(8.7, 8.1), QPointF(10.6, 7.9) }));
        else
            p.drawPolygon(QPolygonF({ QPointF(6, 4.5), QPointF(10, 4.5), QPointF(6, 9.5), QPointF(10, 9.5) }));
    };
    DrawIcon(QStringLiteral("Images/RemoteControl.png"), [&](QPainter& p) { screen(p, QColor("#3a6ea5"), true); });
    DrawIcon(QStringLiteral("Images/RemoteControlWait.png"), [&](QPainter& p) { screen(p, QColor("#3a6ea5"), false); });
    DrawIcon(QStringLiteral("Images/RemoteControlClose.png"), [&](QPainter& p) {
        screen(p, QColor("#8a8a8a"), true);
        closedBar(p);
    });
    // The drawing lambdas below capture this by reference. That holds because DrawIcon runs each
    // one before it returns.
    const QColor ink("#34506f");
    DrawButton("Font", [&](QPainter& p) {
        QFont f("DejaVu Serif");
        // A size in pixels keeps the letter the same height whatever resolution the image reports.
        // Where the named font is not installed, Qt picks another, and the letter's shape changes
        // with it.
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "A");
    });
    DrawButton("Face", [&](QPainter& p) {
        p.setPen(QColor("#b8860b"));
        p.setBrush(QColor("#ffd84a"));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(ink);
        // Without this the outline pen would widen the eyes, which are only 2 units across.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(5, 5, 2, 2.5));
        p.drawEllipse(QRectF(9, 5, 2, 2.5));
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        // From 200 degrees over 140 more, the arc passes through 270, the lowest point, and so
        // curves as a smile.
        p.drawArc(QRectF(4.5, 6, 7, 5.5), 200 * 16, 140 * 16);
    });
    DrawButton("SendImage", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#e8f1fb"));
        p.drawRect(QRectF(1.5, 3.5, 13, 10));
        // The hill is left open. Filling closes it along y = 13, just above the frame's lower edge
        // at 13.5, and with no pen set that closing edge isn't drawn.
        QPainterPath hill;
        hill.moveTo(2, 13);
        hill.lineTo(6, 8);
        hill.lineTo(9, 11);
        hill.lineTo(11, 9);
        hill.lineTo(14, 13);
        p.setBrush(QColor("#5a9a4a"));
        p.setPen(Qt::NoPen);
        p.drawPath(hill);
        p.setBrush(QColor("#f0a030"));
        p.drawEllipse(QRectF(10, 5, 2.5, 2.5));
    });
    DrawButton("CopyScreen", [&](QPainter& p) {
        p.setPen(QPen(ink, 1, Qt::DashLine));
        // No brush has been set on this fresh painter, so only the dashed outline is drawn and the
        // inside stays as the canvas was.
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor("#c03030"), 1.5));
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
    });
    DrawButton("Color", [&](QPainter& p) {
        const QColor colours[] = {QColor("#d04040"), QColor("#40a040"), QColor("#4060d0"), QColor("#e0b020")};
        for (int i = 0; i < 4; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(colours[i]);
            // The remainder picks the column and the quotient the row. Dot 2 lands at (1, 8) and
            // dot 3 at (8, 8), where its 7 units end at 15, still inside the picture.
            p.drawEllipse(QRectF(1 + (i % 2) * 7, 1 + (i / 2) * 7, 7, 7));
        }
    });
    DrawButton("Shake", [&](QPainter& p) {
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath zig;
        zig.moveTo(1, 8);
        // x takes the odd values from 3 to 15 while up flips between 1 and 0, so the line visits y
        // = 3, 13, 3 and so on, and ends high at (15, 3).
        for (int x = 3, up = 1; x <= 15; x += 2, up = !up)
            zig.lineTo(x, up ? 3 : 13);
        p.drawPath(zig);
    });
    DrawButton("Background", [&](QPainter& p) {
        // Affects this picture alone, because DrawIcon makes a new painter with smoothing on for
        // each one.
        p.setRenderHint(QPainter::Antialiasing, false);   // a crisp frame
        QLinearGradient g(0, 0, 16, 16);
        g.setColorAt(0, QColor("#bcd8f4"));
        g.setColorAt(1, QColor("#f4e0bc"));
        p.setPen(ink);
        p.setBrush(g);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
    });
    // The tool bar over the conversation: inviting, files, talks, remote help, team commands.
    auto head = [&](QPainter& p, QPointF at, qreal size, const QColor& colour) {
        // The point given is the top middle of the head, and all other measures are fractions of
        // size. With (6, 1.5) and 11, the head spans y from 1.5 to 6.34 and the shoulders from 7
        // to 11.62.
        p.setPen(QPen(colour.darker(140), 1));
        p.setBrush(colour);
        p.drawEllipse(QRectF(at.x() - size * 0.22, at.y(), size * 0.44, size * 0.44));
        // A chord, unlike an arc, is closed by a straight line and filled, which gives the
        // shoulders their flat base.
        p.drawChord(QRectF(at.x() - size * 0.42, at.y() + size * 0.5, size * 0.84, size * 0.84), 0, 180 * 16);
    };
    DrawButton("AddUser", [&](QPainter& p) {
        head(p, QPointF(6, 1.5), 11, QColor("#4f8fdc"));
        p.setPen(QPen(QColor("#2e8b2e"), 2, Qt::SolidLine, Qt::RoundCap));
        // The plus is centred on (12.5, 11), over the right shoulder. QuitTeam's minus and
        // DisbandTeam's cross use the same centre, so the three marks line up.
        p.drawLine(QPointF(12.5, 8), QPointF(12.5, 14));
        p.drawLine(QPointF(9.5, 11), QPointF(15.5, 11));
    });
    DrawButton("SendFile", [&](QPainter& p) {
        QPainterPath page;
        page.moveTo(3.5, 1.5);
        page.lineTo(10, 1.5);
        page.lineTo(12.5, 4);
        page.lineTo(12.5, 14.5);
        page.lineTo(3.5, 14.5);
        page.closeSubpath();
        p.setPen(ink);
        p.setBrush(QColor("#ffffff"));
        p.drawPath(page);
        p.setPen(QPen(QColor("#3a7bd5"), 1.6, Qt::SolidLine, Qt::RoundCap));
        // The shaft runs upward and both barbs start at its tip (8, 6). Moving the tip means
        // changing all three lines.
        p.drawLine(QPointF(8, 12), QPointF(8, 6));
        p.drawLine(QPointF(8, 6), QPointF(5.8, 8.2));
        p.drawLine(QPointF(8, 6), QPointF(10.2, 8.2));
    });
    DrawButton("Audio", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#6fa8e6"));
        // A radius of half the width turns both ends into full half circles.
        p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        // Starting at nine o'clock and going 180 degrees counter-clockwise gives the lower half.
        // Its lowest point is y = 12.5, where the stand begins.
        p.drawArc(QRectF(3.5, 5, 9, 7.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
        p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
    });
    DrawButton("Video", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#6fa8e6"));
        p.drawRoundedRect(QRectF(1.5, 4.5, 9, 7), 1.5, 1.5);
        // The lens touches the body at (10.5, 8), the middle of its right edge.
        QPolygonF lens { QPointF(10.5, 8), QPointF(14.5, 5), QPointF(14.5, 11) };
        p.drawPolygon(lens);
    });
    DrawButton("RemoteControl", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#dfeaf7"));
        // Frame, stand and arrow repeat the coordinates of the screen lambda above, with other
        // colours. A change to one needs the same change in the other if they are to stay alike.
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14.5));
        QPolygonF arrow { QPointF(6, 4.5), QPointF(6, 10), QPointF(7.6, 8.6), QPointF(9, 11), QPointF(10, 10.4),
            QPointF(8.7, 8.1), QPointF(10.6, 7.9) };
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
    });
    DrawButton("SendFolder", [&](QPainter& p) {
        p.setPen(QColor("#9a7a1c"));
        p.setBrush(QColor("#f5d46b"));
        QPainterPath folder;
        folder.moveTo(1.5, 3.5);
        folder.lineTo(6, 3.5);
        folder.lineTo(7.5, 5);
        folder.lineTo(14.5, 5);
        folder.lineTo(14.5, 13.5);
        folder.lineTo(1.5, 13.5);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setPen(QPen(QColor("#3a7bd5"), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 12), QPointF(8, 7.5));
        p.drawLine(QPointF(8, 7.5), QPointF(6.2, 9.3));
        p.drawLine(QPointF(8, 7.5), QPointF(9.8, 9.3));
    });
    DrawButton("TeamOptions", [&](QPainter& p) {
        head(p, QPointF(5, 2), 9, QColor("#4f8fdc"));
        // Drawn second, so its shoulders cover the first figure's where they overlap, from about x
        // = 7.2 to 8.8.
        head(p, QPointF(11, 2), 9, QColor("#7bb0ea"));
    });
    DrawButton("QuitTeam", [&](QPainter& p) {
        head(p, QPointF(6, 1.5), 11, QColor("#4f8fdc"));
        p.setPen(QPen(QColor("#c0392b"), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 11), QPointF(15.5, 11));
    });
    DrawButton("DisbandTeam", [&](QPainter& p) {
        head(p, QPointF(6, 1.5), 11, QColor("#4f8fdc"));
        p.setPen(QPen(QColor("#c0392b"), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 8.5), QPointF(15, 13.5));
        p.drawLine(QPointF(15, 8.5), QPointF(10, 13.5));
    });
    DrawButton("History", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#fdfdf6"));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // Both hands start at (8, 8), the centre of the dial.
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    });
}
