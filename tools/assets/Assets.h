// The asset generator's shared drawing helpers and its registry of picture sets. Each set
// is a function in an Assets<Area>.cpp file that draws its pictures and saves them under the
// program folder:
//
//   TALVANE_ASSET_SET(PageControl)
//   {
//       assets::Save(picture, "Images/Controls/PageControl/Tab.bmp");
//   }
//
// Pictures with an outline keep magenta (the transparent colour of skins and controls)
// outside it: draw on Canvas() with smooth edges and pass the result through Finish().
#pragma once
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace assets {

extern const QColor kKey;

// A see-through canvas to draw on.
QImage Canvas(int w, int h);
// Pixels at least half covered keep the colour drawn; the rest become magenta.
QImage Finish(const QImage& drawn);
// Writes the picture under the program folder (.bmp as 24-bit, .ico, .png, .jpg); exits on failure.
void Save(const QImage& img, const QString& relative);
// A rectangle path with its own radius for the top and the bottom corners.
QPainterPath RoundedPath(const QRectF& r, qreal top, qreal bottom);
QLinearGradient Vertical(qreal y0, qreal y1, const std::vector<std::pair<qreal, QColor>>& stops);
// c moved toward `to` by k (0..1).
QColor Fade(const QColor& c, const QColor& to, qreal k);

int RegisterAssetSet(const char* name, std::function<void()> draw);

} // namespace assets

#define TALVANE_ASSET_SET(NAME)                                                            \
    static void AssetSet_##NAME();                                                         \
    static const int AssetSetReg_##NAME = assets::RegisterAssetSet(#NAME, AssetSet_##NAME); \
    static void AssetSet_##NAME()
