// The pictures the web-tab editor offers for a panel (32 x 32 bitmaps in "WebPanel/"): mail,
// news, search, shopping and a globe.
#include "tools/assets/Assets.h"

#include <QPainter>

using namespace assets;

namespace {

// Paints the shared badge, then lets the callback add its symbol. The corners are plain white
// rather than the transparent colour, so the smooth edges can stay and Finish is not needed.
void DrawWebPanel(const char* name, const QColor& back, const std::function<void(QPainter&)>& draw)
{
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(back.darker(140), 1));
    p.setBrush(Vertical(1, 31, { { 0, back.lighter(130) }, { 1, back } }));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // Callbacks start with a white 2-pixel pen and no fill. Each picture has its own painter, so a
    // callback may change these without affecting the next.
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.end();
    Save(img, QStringLiteral("WebPanel/%1.bmp").arg(QLatin1String(name)));
}

} // namespace

TALVANE_ASSET_SET(WebPanels)
{
    DrawWebPanel("Mail", QColor("#3a6ea5"), [](QPainter& p) {
        p.drawRect(QRectF(7, 10, 18, 12));
        p.drawPolyline(QPolygonF({ QPointF(7, 10), QPointF(16, 17), QPointF(25, 10) }));
    });
    DrawWebPanel("News", QColor("#c0504d"), [](QPainter& p) {
        p.drawRect(QRectF(8, 8, 16, 16));
        // With a 2-pixel pen, steps of 4 leave 2-pixel gaps between the lines.
        for (qreal y : { 13.0, 17.0, 21.0 })
            p.drawLine(QPointF(11, y), QPointF(21, y));
    });
    DrawWebPanel("Search", QColor("#4f9a46"), [](QPainter& p) {
        p.drawEllipse(QRectF(8, 8, 12, 12));
        // A thicker pen sets the handle apart from the lens.
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(QPointF(19, 19), QPointF(24, 24));
    });
    DrawWebPanel("Shop", QColor("#d98c1f"), [](QPainter& p) {
        p.drawPolyline(QPolygonF({ QPointF(7, 9), QPointF(10, 9), QPointF(13, 20), QPointF(23, 20), QPointF(25, 12), QPointF(11, 12) }));
        // The pen covers radius 0.5 to 2.5, so the wheels look almost solid.
        p.drawEllipse(QPointF(14, 24), 1.5, 1.5);
        p.drawEllipse(QPointF(22, 24), 1.5, 1.5);
    });
    DrawWebPanel("Web", QColor("#2f8fb0"), [](QPainter& p) {
        p.drawEllipse(QRectF(7, 7, 18, 18));
        // The narrower ellipse shares the circle's centre and height, so it reads as a meridian.
        p.drawEllipse(QRectF(12, 7, 8, 18));
        p.drawLine(QPointF(7, 16), QPointF(25, 16));
    });
}
