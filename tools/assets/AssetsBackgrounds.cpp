// The six chat backgrounds the background picker offers (Back/1.jpg .. 6.jpg): quiet pictures
// in the upper left of a light field, since the chat shows them fixed at the top left, not
// repeated, under the text.
#include "tools/assets/Assets.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace {

// Draws six 640 x 480 pictures, each through DrawChatBackground, which lays down a vertical
// gradient, hands the painter to the picture's lambda and saves the result under its number.
// Places, sizes and shades come from the loop index by multiples and remainders, not from random
// numbers, so a new run draws the same shapes. Each picture has its own painter, so pens, brushes
// and transforms do not carry over to the next.
constexpr int kBackWidth = 640;
constexpr int kBackHeight = 480;

void DrawChatBackground(int number, const QColor& top, const QColor& bottom, const std::function<void(QPainter&)>& draw)
{
    QImage img(kBackWidth, kBackHeight, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A new QImage holds undefined pixels, so the gradient must cover the whole picture before
    // draw adds its shapes.
    p.fillRect(img.rect(), assets::Vertical(0, kBackHeight, { { 0, top }, { 1, bottom } }));
    draw(p);
    // The painter must let go of the image before it is saved.
    p.end();
    assets::Save(img, QStringLiteral("Back/%1.jpg").arg(number));
}

} // namespace

TALVANE_ASSET_SET(Backgrounds)
{
    // 1: soft hills.
    DrawChatBackground(1, QColor("#eaf4ff"), QColor("#ffffff"), [](QPainter& p) {
        // The bases lie at 300, 350 and 400, so later hills stand lower and in front. They also
        // get paler, from (150, 200, 150) to (200, 230, 200), and the alpha of 90 lets the ones
        // behind show through.
        for (int i = 0; i < 3; ++i) {
            QPainterPath hill;
            const qreal base = 300 + i * 50;
            hill.moveTo(0, kBackHeight);
            hill.lineTo(0, base);
            hill.cubicTo(160, base - 90 + i * 20, 360, base + 40, kBackWidth, base - 30);
            hill.lineTo(kBackWidth, kBackHeight);
            p.fillPath(hill, QColor(150 + i * 25, 200 + i * 15, 150 + i * 25, 90));
        }
    });
    // 2: bubbles.
    DrawChatBackground(2, QColor("#f2f8ff"), QColor("#e4effa"), [](QPainter& p) {
        for (int i = 0; i < 14; ++i) {
            // The remainders scatter the bubbles yet keep the centres within 40 to 600 across and
            // 40 to 440 down. For i = 6: 582 mod 560 gives x = 62, 366 gives y = 406, and 42 mod
            // 40 gives r = 16.
            const qreal x = 40 + std::fmod(i * 97.0, 560), y = 40 + std::fmod(i * 61.0, 400), r = 14 + (i * 7) % 40;
            // The gradient's centre sits a third of the radius up and to the left, which puts the
            // highlight there.
            QRadialGradient g(x - r / 3, y - r / 3, r);
            g.setColorAt(0, QColor(255, 255, 255, 200));
            g.setColorAt(1, QColor(120, 170, 230, 60));
            p.setPen(QPen(QColor(120, 170, 230, 90), 1));
            p.setBrush(g);
            p.drawEllipse(QPointF(x, y), r, r);
        }
    });
    // 3: warm stripes.
    DrawChatBackground(3, QColor("#fff8ee"), QColor("#fff1dc"), [](QPainter& p) {
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 12; ++i) {
            p.setBrush(QColor(250, 200, 140, 40 + (i % 3) * 15));
            p.drawRect(QRectF(-200 + i * 70, 0, 30, kBackHeight * 2).translated(0, -100));
        }
    });
    // 4: leaves in a corner.
    DrawChatBackground(4, QColor("#f4fbf1"), QColor("#ffffff"), [](QPainter& p) {
        for (int i = 0; i < 7; ++i) {
            // Without save and restore, each leaf's shift and turn would add to those of the
            // leaves before it.
            p.save();
            p.translate(60 + i * 30, 60 + (i % 3) * 30);
            p.rotate(i * 37);
            QPainterPath leaf;
            leaf.moveTo(0, 0);
            leaf.cubicTo(30, -30, 70, -10, 90, 0);
            leaf.cubicTo(70, 10, 30, 30, 0, 0);
            p.fillPath(leaf, QColor(110, 180, 100, 110));
            p.restore();
        }
    });
    // 5: evening sky with a few stars.
    DrawChatBackground(5, QColor("#dfe6fa"), QColor("#f8f4ff"), [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 220));
        // The remainder by 220 keeps the stars in the upper part: i = 5 gives x = 655 - 640 = 15
        // and y = 235 - 220 = 15. The radii cycle through 1.5, 2.5 and 3.5.
        for (int i = 0; i < 30; ++i)
            p.drawEllipse(QPointF(std::fmod(i * 131.0, kBackWidth), std::fmod(i * 47.0, 220)), 1.5 + i % 3, 1.5 + i % 3);
        p.setBrush(QColor(255, 250, 210, 200));
        p.drawEllipse(QPointF(520, 90), 38, 38);
    });
    // 6: waves.
    DrawChatBackground(6, QColor("#eefaff"), QColor("#ffffff"), [](QPainter& p) {
        for (int k = 0; k < 5; ++k) {
            QPainterPath wave;
            const qreal y0 = 120 + k * 70;
            wave.moveTo(0, y0);
            // 640 is a multiple of 8, so the last point falls on the right edge. One wave is about
            // 283 pixels long (45 times 2 pi), and k * 40 shifts each line so that the crests do
            // not stand above one another.
            for (int x = 0; x <= kBackWidth; x += 8)
                wave.lineTo(x, y0 + 14 * std::sin((x + k * 40) / 45.0));
            p.setPen(QPen(QColor(90, 170, 210, 70), 6));
            p.setBrush(Qt::NoBrush);
            p.drawPath(wave);
        }
    });
}
