// The pictures of the contact pages beyond the views' own: the selected row's background,
// and the 16 x 16 row pictures of teams, system messages, the search page and short
// messages that the shared contact icon list holds.
#include "tools/assets/Assets.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage Small(QColor fill = QColor("#ffffff"))
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Stretched over a selected row: a soft blue band, lighter at the top.
QImage ItemBack()
{
    QImage img(8, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(img.rect(), assets::Vertical(0, 40, { { 0, QColor("#fdf3e4") }, { 0.45, QColor("#fee9ce") },
                                                        { 1, QColor("#fbdcb3") } }));
    return img;
}

// Three heads, the front one larger: the team rows' picture, drawn for each picture size of
// the contact views (16, 24 and 48), so a team never shows a person's head.
QImage Team(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    auto person = [&](qreal x, qreal y, qreal s, QColor body, QColor head) {
        p.setPen(size > 16 ? QPen(body.darker(140), 0.5) : QPen(Qt::NoPen));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(x, y + s * 0.55, s, s * 0.5), s * 0.25, s * 0.25);
        p.setBrush(head);
        p.drawEllipse(QRectF(x + s * 0.22, y, s * 0.56, s * 0.56));
    };
    person(0.5, 2, 7, QColor("#6f9fd8"), QColor("#f2c9a0"));
    person(8.5, 2, 7, QColor("#7cbf7a"), QColor("#f2c9a0"));
    person(3.5, 5, 9, QColor("#2f6db3"), QColor("#f5d2ad"));
    return img;
}

// A loudspeaker in front of a speech bubble.
QImage SystemMessage()
{
    QImage img = Small();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor("#b86e00"));
    p.setBrush(QColor("#ffd45c"));
    QPainterPath horn;
    horn.moveTo(2, 6);
    horn.lineTo(5, 6);
    horn.lineTo(10, 2.5);
    horn.lineTo(10, 13.5);
    horn.lineTo(5, 10);
    horn.lineTo(2, 10);
    horn.closeSubpath();
    p.drawPath(horn);
    p.setPen(QPen(QColor("#b86e00"), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(9, 5, 5, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(9, 3, 7, 10), -60 * 16, 120 * 16);
    return img;
}

// A magnifying glass.
QImage Search()
{
    QImage img = Small();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#4f5a68"), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
    p.setPen(QPen(QColor("#3f6fa8"), 1.6));
    p.setBrush(QColor("#dcecfb"));
    p.drawEllipse(QRectF(1.5, 1.5, 9.5, 9.5));
    return img;
}

// A mobile phone with a speech bubble.
QImage SMS()
{
    QImage img = Small();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor("#2b2f36"));
    p.setBrush(QColor("#3d434d"));
    p.drawRoundedRect(QRectF(1.5, 3.5, 7, 12), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#9fd4ff"));
    p.drawRect(QRectF(3, 5, 4, 6));
    p.setPen(QColor("#2f6db3"));
    p.setBrush(QColor("#e8f2fd"));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(7.5, 0.5, 8, 6), 2, 2);
    bubble.moveTo(9.5, 6.5);
    bubble.lineTo(9, 9);
    bubble.lineTo(12, 6.5);
    p.drawPath(bubble.simplified());
    return img;
}

// The recent-messages rows: an arrow into a tray (received) or out of it (sent).
QImage MessageArrow(bool outgoing)
{
    QImage img = Small();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor line = outgoing ? QColor("#2c5fa8") : QColor("#2e8b3c");
    p.setPen(QPen(QColor("#6b7480"), 1.2));
    p.setBrush(QColor("#e8edf3"));
    p.drawRoundedRect(QRectF(1.5, 9.5, 13, 5), 1.5, 1.5);
    p.setPen(QPen(line, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal from = outgoing ? 10 : 1.5, to = outgoing ? 1.5 : 10, tip = outgoing ? 4.5 : 7;
    p.drawLine(QPointF(8, from), QPointF(8, to));
    p.drawPolyline(QPolygonF({ QPointF(5, tip), QPointF(8, to), QPointF(11, tip) }));
    return img;
}

} // namespace

TALVANE_ASSET_SET(ContactRows)
{
    assets::Save(ItemBack(), "Images/Small/ItemBack.bmp");
    assets::Save(Team(16), "Images/Small/Team.bmp");
    assets::Save(Team(24), "Images/Small/Team_24.bmp");
    assets::Save(Team(48), "Images/Small/Team_48.bmp");
    assets::Save(SystemMessage(), "Images/SysMsg/SystemMessage.bmp");
    assets::Save(MessageArrow(false), "Images/SysMsg/In.bmp");
    assets::Save(MessageArrow(true), "Images/SysMsg/Out.bmp");
    assets::Save(Search(), "Images/Search.bmp");
    assets::Save(SMS(), "Images/Small/SMS.bmp");
}
