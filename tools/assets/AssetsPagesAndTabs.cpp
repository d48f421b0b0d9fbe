// The pictures of the page control (tab column and its scroll buttons), the navigator's
// group bars and the browser tab strip (tab caps, close and new-tab buttons, scroll buttons,
// the strip's background).
#include "tools/assets/Assets.h"

#include <QPainter>

using namespace assets;

namespace {

struct Look {
    const char* state;
    QColor top, bottom, border;
};

// A shape filled with a vertical gradient and outlined, magenta outside it.
QImage Shape(int w, int h, const QPainterPath& path, const Look& look, qreal y0, qreal y1)
{
    QImage img = Canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Vertical(y0, y1, {{0, look.top}, {1, look.bottom}}));
    p.setPen(QPen(look.border, 1));
    p.drawPath(path);
    p.end();
    return Finish(img);
}

// A small arrow pointing up, down, left or right, centred in r.
void Arrow(QPainter& p, const QRectF& r, int direction, const QColor& color)
{
    const QPointF c = r.center();
    const qreal s = std::min(r.width(), r.height()) / 2.5;
    QPolygonF tri;
    switch (direction) {
    case 0: tri << QPointF(c.x() - s, c.y() + s / 2) << QPointF(c.x() + s, c.y() + s / 2) << QPointF(c.x(), c.y() - s / 2); break;
    case 1: tri << QPointF(c.x() - s, c.y() - s / 2) << QPointF(c.x() + s, c.y() - s / 2) << QPointF(c.x(), c.y() + s / 2); break;
    case 2: tri << QPointF(c.x() + s / 2, c.y() - s) << QPointF(c.x() + s / 2, c.y() + s) << QPointF(c.x() - s / 2, c.y()); break;
    default: tri << QPointF(c.x() - s / 2, c.y() - s) << QPointF(c.x() - s / 2, c.y() + s) << QPointF(c.x() + s / 2, c.y()); break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(tri);
}

} // namespace

TALVANE_ASSET_SET(PageControl)
{
    // Tabs 34 x 38 stacked down the column, overlapping by 6 rows: rounded on the left and at
    // the bottom, so the next tab shows through the bottom corners; flat against the page.
    const Look tabs[] = {
        {"Normal", QColor("#f3f7fb"), QColor("#d6e2f0"), QColor("#98adc8")},
        {"Active", QColor("#ffffff"), QColor("#e6f0fb"), QColor("#4f83bf")},
    };
    for (const Look& look : tabs) {
        QPainterPath path = RoundedPath(QRectF(1.5, 0.5, 40, 36), 6, 6);
        Save(Shape(34, 38, path, look, 0, 36), QString("Images/Controls/PageControl/Tab%1.bmp").arg(look.state));
    }
    // Scroll buttons 16 x 10: an arrow on a small rounded face.
    const struct {
        const char* state;
        QColor face, arrow;
    } buttons[] = {
        {"Disabled", QColor("#eef1f5"), QColor("#b6bec8")},
        {"Normal", QColor("#e4edf7"), QColor("#2f5f96")},
        {"Hover", QColor("#cfe3f8"), QColor("#1464c0")},
    };
    for (int direction : {0, 1})
        for (const auto& b : buttons) {
            QImage img(16, 10, QImage::Format_RGB32);
            img.fill(b.face);
            QPainter p(&img);
            p.setPen(b.face.darker(125));
            p.drawRect(0, 0, 15, 9);
            Arrow(p, QRectF(0, 0, 16, 10), direction, b.arrow);
            p.end();
            Save(img, QString("Images/Controls/PageControl/Scroll%1%2.bmp").arg(direction ? "Down" : "Up", b.state));
        }
}

TALVANE_ASSET_SET(NavBar)
{
    // Group bars 24 high: left cap, middle (stretched) and right cap, rounded on top.
    const Look bars[] = {
        {"Normal", QColor("#f5f8fc"), QColor("#d3dfed"), QColor("#9aaecb")},
        {"Hover", QColor("#fbfdff"), QColor("#c6dcf4"), QColor("#5d8dc7")},
        {"Down", QColor("#c3d8ef"), QColor("#a7c3e3"), QColor("#4a76aa")},
    };
    for (const Look& look : bars) {
        const QImage face = Shape(40, 24, RoundedPath(QRectF(0.5, 0.5, 39, 23), 3, 0), look, 0, 24);
        Save(face.copy(0, 0, 4, 24), QString("Images/Controls/NavBar/%1Left.bmp").arg(look.state));
        Save(face.copy(18, 0, 4, 24), QString("Images/Controls/NavBar/%1Middle.bmp").arg(look.state));
        Save(face.copy(36, 0, 4, 24), QString("Images/Controls/NavBar/%1Right.bmp").arg(look.state));
    }
}

TALVANE_ASSET_SET(IETab)
{
    // The strip 34 high: tabs from row 5 down, rounded on top; the caps keep a magenta column
    // at their outer edge so they draw see-through.
    const Look tabs[] = {
        {"Normal", QColor("#eef3f9"), QColor("#d3dfee"), QColor("#9bb0cb")},
        {"Hover", QColor("#f8fbff"), QColor("#d7e8fb"), QColor("#6a98cf")},
        {"Down", QColor("#ffffff"), QColor("#ffffff"), QColor("#7c9dc7")},
    };
    for (const Look& look : tabs) {
        QImage face = Shape(40, 34, RoundedPath(QRectF(1.5, 5.5, 37, 30), 5, 0), look, 5, 34);
        Save(face.copy(0, 0, 6, 34), QString("Images/Controls/IETab/Left%1.bmp").arg(look.state));
        Save(face.copy(18, 0, 4, 34), QString("Images/Controls/IETab/Middle%1.bmp").arg(look.state));
        Save(face.copy(34, 0, 6, 34), QString("Images/Controls/IETab/Right%1.bmp").arg(look.state));
    }
    // The strip's background.
    {
        QImage img(4, 34, QImage::Format_RGB32);
        QPainter p(&img);
        p.fillRect(img.rect(), Vertical(0, 34, {{0, QColor("#e3ecf7")}, {1, QColor("#c9d9ed")}}));
        p.setPen(QColor("#9bb0cb"));
        p.drawLine(0, 33, 3, 33);
        p.end();
        Save(img, "Images/Controls/IETab/SpaceTab.bmp");
    }
    // Close button 14 x 14: a cross on a rounded face that shows while hovered or pressed.
    const struct {
        const char* state;
        QColor face, cross;
    } closes[] = {
        {"Normal", QColor(0, 0, 0, 0), QColor("#6b7f99")},
        {"Hover", QColor("#e0564a"), QColor("#ffffff")},
        {"Down", QColor("#b23a30"), QColor("#ffffff")},
    };
    for (const auto& c : closes) {
        QImage img = Canvas(14, 14);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (c.face.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.face);
            p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
        } else {
            // The normal face is the tab's own white, so the cross shows on any tab look.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor("#ffffff"));
            p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
        }
        p.setPen(QPen(c.cross, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
        p.end();
        Save(Finish(img), QString("Images/Controls/IETab/Close%1.bmp").arg(c.state));
    }
    // Scroll buttons 16 x 34 and the new-tab button 28 x 22.
    const struct {
        const char* state;
        QColor face, mark;
    } looks[] = {
        {"Normal", QColor("#e7eef8"), QColor("#3d6aa0")},
        {"Hover", QColor("#d2e5fa"), QColor("#1464c0")},
        {"Down", QColor("#b9d2ee"), QColor("#0f4f99")},
    };
    for (int i = 0; i < 2; ++i) {
        const auto& l = looks[i];
        for (int direction : {2, 3}) {
            QImage img = Canvas(16, 34);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(l.face.darker(125), 1));
            p.setBrush(l.face);
            p.drawRoundedRect(QRectF(1.5, 9.5, 13, 20), 3, 3);
            Arrow(p, QRectF(1, 9, 14, 21), direction, l.mark);
            p.end();
            Save(Finish(img), QString("Images/Controls/IETab/Scroll%1%2.bmp").arg(direction == 2 ? "Left" : "Right", l.state));
        }
    }
    for (const auto& l : looks) {
        QImage img = Canvas(28, 22);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(l.face.darker(130), 1));
        p.setBrush(l.face);
        p.drawRoundedRect(QRectF(2.5, 3.5, 23, 17), 4, 4);
        p.setPen(QPen(l.mark, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 7.5), QPointF(14, 16.5));
        p.drawLine(QPointF(9.5, 12), QPointF(18.5, 12));
        p.end();
        Save(Finish(img), QString("Images/Controls/IETab/New%1.bmp").arg(l.state));
    }
}
