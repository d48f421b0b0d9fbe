// Draws every picture the program ships from code: the frame and caption-button pictures of
// the skins, the control pictures and the window icon.
//
//   talvane-assets PROGRAM-FOLDER
//
// Runs every registered picture set; each writes its files under the folder. The skins'
// SkinConfig.XML files are authored by hand in dist/ and name these pictures.
#include "tools/assets/Assets.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <map>
#include <string>

namespace assets {

const QColor kKey(255, 0, 255);

QString g_out;

namespace {

std::map<std::string, std::function<void()>>& Sets()
{
    static std::map<std::string, std::function<void()>> sets;
    return sets;
}

} // namespace

int RegisterAssetSet(const char* name, std::function<void()> draw)
{
    Sets()[name] = std::move(draw);
    return 0;
}

// A shape drawn with smooth edges becomes hard-edged: pixels at least half covered keep the
// colour drawn, the rest become the transparent colour.
QImage Finish(const QImage& drawn)
{
    QImage in = drawn.convertToFormat(QImage::Format_ARGB32);
    QImage out(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < in.width(); ++x) {
            const int a = qAlpha(s[x]);
            d[x] = a < 128 ? kKey.rgb() : qRgb(qRed(s[x]), qGreen(s[x]), qBlue(s[x]));
        }
    }
    return out;
}

QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void Save(const QImage& img, const QString& relative)
{
    const QString path = g_out + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    const QString suffix = QFileInfo(path).suffix().toLower();
    QImage toWrite = suffix == "bmp" || suffix == "jpg" ? img.convertToFormat(QImage::Format_RGB888) : img;
    const char* format = suffix == "ico" ? "ICO" : suffix == "png" ? "PNG" : suffix == "jpg" ? "JPG" : "BMP";
    if (!toWrite.save(path, format, suffix == "jpg" ? 90 : -1)) {
        std::fprintf(stderr, "talvane-assets: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A rectangle path with its own radius for the top and the bottom corners.
QPainterPath RoundedPath(const QRectF& r, qreal top, qreal bottom)
{
    QPainterPath p;
    p.moveTo(r.left(), r.bottom() - bottom);
    p.lineTo(r.left(), r.top() + top);
    if (top > 0)
        p.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    p.lineTo(r.right() - top, r.top());
    if (top > 0)
        p.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    p.lineTo(r.right(), r.bottom() - bottom);
    if (bottom > 0)
        p.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    p.lineTo(r.left() + bottom, r.bottom());
    if (bottom > 0)
        p.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    p.closeSubpath();
    return p;
}

QLinearGradient Vertical(qreal y0, qreal y1, const std::vector<std::pair<qreal, QColor>>& stops)
{
    QLinearGradient g(0, y0, 0, y1);
    for (const auto& [at, c] : stops)
        g.setColorAt(at, c);
    return g;
}

QColor Fade(const QColor& c, const QColor& to, qreal k)
{
    return QColor::fromRgbF(c.redF() + (to.redF() - c.redF()) * k, c.greenF() + (to.greenF() - c.greenF()) * k,
        c.blueF() + (to.blueF() - c.blueF()) * k);
}

} // namespace assets

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvane-assets PROGRAM-FOLDER\n");
        return 2;
    }
    assets::g_out = QString::fromLocal8Bit(argv[1]);
    for (auto& [name, draw] : assets::Sets())
        draw();
    return 0;
}
