// The chat window's pictures: the notice mark, the picture a face shows while its file is on
// the way, and the small buttons over the input.
#include "tools/assets/Assets.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// A 16x16 picture drawn with smooth edges and saved under the program folder.
void DrawIcon(const QString& relative, const std::function<void(QPainter&)>& draw)
{
    QImage img = assets::Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    assets::Save(img, relative);
}

// One of the small buttons over the input.
void DrawButton(const char* name, const std::function<void(QPainter&)>& draw)
{
    DrawIcon(QStringLiteral("Images/Talking/%1.png").arg(QLatin1String(name)), draw);
}

} // namespace

TALVANE_ASSET_SET(Conversation)
{
    // The notice mark: a blue disc with a white "i".
    DrawIcon(QStringLiteral("Images/Info.png"), [&](QPainter& p) {
        QRadialGradient g(6, 5, 10);
        g.setColorAt(0, QColor("#7fb6f0"));
        g.setColorAt(1, QColor("#1f62b5"));
        p.setPen(QColor("#184f92"));
        p.setBrush(g);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6.8, 3, 2.4, 2.4));
        p.drawRoundedRect(QRectF(6.9, 6.5, 2.2, 6.5), 1, 1);
    });
    // A face on its way: a grey ring with a blue arc.
    DrawIcon(QStringLiteral("Images/progress.png"), [&](QPainter& p) {
        p.setPen(QPen(QColor("#d0d6de"), 2.2));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setPen(QPen(QColor("#3a7bd5"), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(2, 2, 12, 12), 90 * 16, -120 * 16);
    });
    const QColor ink("#34506f");
    DrawButton("Font", [&](QPainter& p) {
        QFont f("DejaVu Serif");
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
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(5, 5, 2, 2.5));
        p.drawEllipse(QRectF(9, 5, 2, 2.5));
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.5, 6, 7, 5.5), 200 * 16, 140 * 16);
    });
    DrawButton("SendImage", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#e8f1fb"));
        p.drawRect(QRectF(1.5, 3.5, 13, 10));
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
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor("#c03030"), 1.5));
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
    });
    DrawButton("Color", [&](QPainter& p) {
        const QColor colours[] = {QColor("#d04040"), QColor("#40a040"), QColor("#4060d0"), QColor("#e0b020")};
        for (int i = 0; i < 4; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(colours[i]);
            p.drawEllipse(QRectF(1 + (i % 2) * 7, 1 + (i / 2) * 7, 7, 7));
        }
    });
    DrawButton("Shake", [&](QPainter& p) {
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath zig;
        zig.moveTo(1, 8);
        for (int x = 3, up = 1; x <= 15; x += 2, up = !up)
            zig.lineTo(x, up ? 3 : 13);
        p.drawPath(zig);
    });
    DrawButton("Background", [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);   // a crisp frame
        QLinearGradient g(0, 0, 16, 16);
        g.setColorAt(0, QColor("#bcd8f4"));
        g.setColorAt(1, QColor("#f4e0bc"));
        p.setPen(ink);
        p.setBrush(g);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
    });
    DrawButton("History", [&](QPainter& p) {
        p.setPen(ink);
        p.setBrush(QColor("#fdfdf6"));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    });
}
