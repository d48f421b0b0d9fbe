// Pictures single windows show: the change-password window's title strip (stretched over its
// width) and the face picker's 16 x 16 icon for the custom-face manager.
#include "tools/assets/Assets.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// A padlock with a key before it on a soft blue strip that fades out to the right.
QImage ChangePasswordTitle()
{
    QImage img(354, 50, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient band(0, 0, img.width(), 0);
    band.setColorAt(0, QColor("#cfe0f5"));
    band.setColorAt(0.55, QColor("#e9f1fb"));
    band.setColorAt(1, QColor("#ffffff"));
    p.fillRect(img.rect(), band);
    p.setPen(QColor("#a9c1e0"));
    p.drawLine(0, img.height() - 1, img.width(), img.height() - 1);
    p.setRenderHint(QPainter::Antialiasing);
    // Padlock.
    p.setPen(QPen(QColor("#6b7480"), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(20, 7, 18, 20), 0, 180 * 16);
    p.drawLine(QPointF(20, 17), QPointF(20, 21));
    p.drawLine(QPointF(38, 17), QPointF(38, 21));
    p.setPen(QPen(QColor("#9a6a08"), 1.2));
    p.setBrush(assets::Vertical(20, 44, { { 0, QColor("#ffe08a") }, { 1, QColor("#e2a829") } }));
    p.drawRoundedRect(QRectF(15, 20, 28, 23), 3, 3);
    p.setBrush(QColor("#7a5206"));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(26.5, 27, 5, 5));
    p.drawRect(QRectF(28, 30, 2, 7));
    // Key.
    p.setPen(QPen(QColor("#2c5fa8"), 1.2));
    p.setBrush(QColor("#6f9fd8"));
    QPainterPath key;
    key.addEllipse(QRectF(48, 18, 14, 14));
    key.addRect(QRectF(60, 23, 24, 4));
    key.addRect(QRectF(76, 27, 3, 5));
    key.addRect(QRectF(81, 27, 3, 4));
    p.drawPath(key.simplified());
    p.setBrush(QColor("#e9f1fb"));
    p.drawEllipse(QRectF(51.5, 21.5, 5, 7));
    return img;
}

// A smiling face with a small gear: managing the custom faces.
QImage FaceManager()
{
    QImage img = assets::Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#b07a00"), 1));
    p.setBrush(QColor("#ffd45c"));
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#5a3d00"));
    p.drawEllipse(QRectF(3.3, 3.5, 1.6, 2));
    p.drawEllipse(QRectF(7.1, 3.5, 1.6, 2));
    p.setPen(QPen(QColor("#5a3d00"), 1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 4, 6, 5), -20 * 16, -140 * 16);
    // The gear: teeth round a ring.
    p.translate(11.5, 11.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4f5a68"));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.rotate(i * 45);
        p.drawRect(QRectF(-1, -4.4, 2, 2));
        p.restore();
    }
    p.drawEllipse(QRectF(-3.2, -3.2, 6.4, 6.4));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(-1.2, -1.2, 2.4, 2.4));
    return img;
}

} // namespace

TALVANE_ASSET_SET(WindowPictures)
{
    assets::Save(ChangePasswordTitle(), "Images/Title/ChangePassword.bmp");
    assets::Save(FaceManager(), "Images/Small/FaceManager.png");
}
