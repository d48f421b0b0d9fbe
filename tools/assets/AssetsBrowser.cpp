// The browser area's pictures: the icon of a browser tab (a globe), the download manager's
// tab (an arrow down) and the badges of the search engines SearchEngine.XML names (a coloured
// disc with the engine's initial; our own marks, not the engines' logos).
#include "tools/assets/Assets.h"

#include <QFont>
#include <QPainter>

using namespace assets;

TALVANE_ASSET_SET(Browser)
{
    {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient sea(QPointF(6, 5), 10);
        sea.setColorAt(0, QColor(0x8f, 0xc8, 0xf4));
        sea.setColorAt(1, QColor(0x1f, 0x6c, 0xc0));
        p.setBrush(sea);
        p.setPen(QPen(QColor(0x17, 0x4e, 0x8c), 1));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // Meridian and parallels.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 170), 0.9));
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        p.drawLine(QPointF(3, 5), QPointF(13, 5));
        p.drawLine(QPointF(3, 11), QPointF(13, 11));
        p.end();
        Save(img, "Images/IEPageControl/IE.ICO");
    }
    {
        // The download manager's tab: a green arrow down onto a tray.
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPolygonF arrow;
        arrow << QPointF(5.5, 1.5) << QPointF(10.5, 1.5) << QPointF(10.5, 6.5) << QPointF(13.5, 6.5) << QPointF(8, 12)
              << QPointF(2.5, 6.5) << QPointF(5.5, 6.5);
        p.setPen(QPen(QColor(0x1e, 0x6e, 0x2a), 1));
        p.setBrush(Vertical(1, 12, { { 0, QColor(0x8c, 0xdc, 0x7a) }, { 1, QColor(0x2f, 0x9a, 0x3c) } }));
        p.drawPolygon(arrow);
        p.setPen(QPen(QColor(0x55, 0x5f, 0x6a), 1.2));
        p.drawLine(QPointF(2, 14.5), QPointF(14, 14.5));
        p.end();
        Save(img, "Images/Down.ico");
    }
    struct Badge {
        const char* file;
        const char* letter;
        QColor color;
    };
    const Badge badges[] = {
        { "Baidu.png", "B", QColor(0x2d, 0x5b, 0xd8) },
        { "Bing.png", "b", QColor(0x12, 0x8a, 0x84) },
        { "Google.png", "G", QColor(0xd1, 0x4a, 0x3a) },
    };
    for (const Badge& b : badges) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QPen(b.color.darker(140), 1));
        p.setBrush(Vertical(1, 15, { { 0, b.color.lighter(130) }, { 1, b.color } }));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        QFont f("DejaVu Sans");
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, b.letter);
        p.end();
        Save(img, QString("Images/SearchEngine/%1").arg(b.file));
    }
}
