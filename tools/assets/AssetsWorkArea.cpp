// The icons on the main window's work-area tabs (24 x 24, see-through): contacts, system
// messages, a web page, recent messages and the network disk, in the order the tabs use them.
#include "tools/assets/Assets.h"

#include <QPainter>

using namespace assets;

namespace {

// Draws the five work-area icons with QPainter, with no source pictures, and saves them as PNG
// files. Each icon function makes its own 24 x 24 image, clears it, paints it back to front and
// returns it, so the functions share no state and can change one at a time. The asset set at the
// end calls them in turn and fixes the file each one goes to. Contacts draws its two people
// through one scalable figure; the other icons are built directly from paths and ellipses.
void Head(QPainter& p, qreal x, qreal y, qreal scale, const QColor& c)
{
    p.setPen(QPen(c.darker(150), 1));
    // The gradient spans the full figure, 16 units times the scale, so head and shoulders share
    // one shading instead of each starting afresh.
    p.setBrush(Vertical(y, y + 16 * scale, { { 0, c.lighter(140) }, { 1, c } }));
    // The head is centred over the shoulders: 3 + 7 + 3 units make the body's width of 13. It ends
    // at 7 and the body starts at 8, which leaves a one-unit gap.
    p.drawEllipse(QRectF(x + 3 * scale, y, 7 * scale, 7 * scale));
    QPainterPath body;
    body.addRoundedRect(QRectF(x, y + 8 * scale, 13 * scale, 8 * scale), 4 * scale, 4 * scale);
    p.drawPath(body);
}

QImage Contacts()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before anything is painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The green figure goes first because the larger blue one overlaps it. At scale 1.05 the front
    // one reaches y 6.5 + 16.8 = 23.3, just inside the image.
    Head(p, 9.5, 2.5, 1.0, QColor(0x5b, 0xa3, 0x4a));
    Head(p, 2.5, 6.5, 1.05, QColor(0x2f, 0x7f, 0xd0));
    return img;
}

QImage SystemMessages()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A bell.
    QPainterPath bell;
    bell.moveTo(12, 3);
    // The two curves mirror each other about x = 12 (17 and 7, 18 and 6); change both together or
    // the bell leans.
    bell.cubicTo(17, 3, 18, 8, 18, 12);
    bell.lineTo(20.5, 17.5);
    bell.lineTo(3.5, 17.5);
    bell.lineTo(6, 12);
    bell.cubicTo(6, 8, 7, 3, 12, 3);
    p.setPen(QPen(QColor(0x9a, 0x6a, 0x10), 1));
    p.setBrush(Vertical(3, 18, { { 0, QColor(0xff, 0xe0, 0x70) }, { 1, QColor(0xe8, 0xa8, 0x20) } }));
    p.drawPath(bell);
    p.drawEllipse(QRectF(10, 17.5, 4, 4));
    return img;
}

QImage Web()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight sits up and left of the disc's centre (12, 12), which makes the globe look
    // round.
    QRadialGradient sea(QPointF(9, 8), 14);
    sea.setColorAt(0, QColor(0x8f, 0xc8, 0xf4));
    sea.setColorAt(1, QColor(0x1f, 0x6c, 0xc0));
    p.setBrush(sea);
    p.setPen(QPen(QColor(0x17, 0x4e, 0x8c), 1));
    p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 170), 1));
    p.drawEllipse(QRectF(7.5, 2.5, 9, 19));
    p.drawLine(QPointF(12, 2.5), QPointF(12, 21.5));
    p.drawLine(QPointF(3, 12), QPointF(21, 12));
    // At 4.5 above or below the centre the disc is about 8.4 wide to each side; these lines reach
    // 7.5, so they stay inside the rim.
    p.drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
    p.drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
    return img;
}

QImage NewMessages()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A speech bubble with three lines of text.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(2.5, 3.5, 19, 13), 3, 3);
    QPainterPath tail;
    tail.moveTo(7, 16);
    tail.lineTo(6, 21.5);
    tail.lineTo(12, 16);
    p.setPen(QPen(QColor(0x2a, 0x70, 0x2a), 1));
    p.setBrush(Vertical(3, 21, { { 0, QColor(0xb8, 0xf0, 0xa8) }, { 1, QColor(0x5c, 0xb8, 0x4c) } }));
    // Uniting the shapes removes the seam where the tail, starting at 16, overlaps the bubble,
    // ending at 16.5.
    p.drawPath(bubble.united(tail));
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.4));
    for (qreal y : { 7.5, 10.5, 13.5 })
        p.drawLine(QPointF(6, y), QPointF(y == 13.5 ? 13 : 18, y));
    return img;
}

QImage NetWorkDisk()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A drive with a light, under a small cloud.
    p.setPen(QPen(QColor(0x50, 0x58, 0x68), 1));
    p.setBrush(Vertical(12, 21, { { 0, QColor(0xe4, 0xe8, 0xf0) }, { 1, QColor(0x98, 0xa4, 0xb8) } }));
    p.drawRoundedRect(QRectF(2.5, 12.5, 19, 8), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0xd0, 0x40));
    p.drawEllipse(QRectF(16, 15.5, 3, 3));
    p.setPen(QPen(QColor(0x2f, 0x6f, 0xb0), 1));
    p.setBrush(Vertical(2, 11, { { 0, QColor(0xd8, 0xec, 0xff) }, { 1, QColor(0x7a, 0xb4, 0xec) } }));
    QPainterPath cloud;
    cloud.addEllipse(QRectF(5, 5, 7, 6));
    cloud.addEllipse(QRectF(9, 2.5, 8, 8));
    cloud.addEllipse(QRectF(14, 5.5, 6, 5));
    cloud.addRect(QRectF(7, 8, 11, 3));
    // Without merging, the outlines inside the cloud would be stroked, and the default odd-even
    // fill would leave holes where two parts overlap.
    p.drawPath(cloud.simplified());
    return img;
}

} // namespace

TALVANE_ASSET_SET(WorkArea)
{
    Save(Contacts(), "Images/Controls/PageControl/Contacts.png");
    Save(SystemMessages(), "Images/Controls/PageControl/SystemMessages.png");
    Save(Web(), "Images/Controls/PageControl/Web.png");
    Save(NewMessages(), "Images/Controls/PageControl/NewMessages.png");
    Save(NetWorkDisk(), "Images/Controls/PageControl/NetWorkDisk.png");
}
