// The pictures of the skinned controls (Images/Controls/...).
#include "tools/assets/Assets.h"

#include <QPainter>

using namespace assets;

namespace {


// Paints push button faces from a table of looks and cuts them into bitmaps. ButtonFace renders
// one look at a given size, and the asset set at the end runs it over the table. The state string
// of a row ends up in the saved file names, so renaming a state renames its pictures. An inner
// colour with zero alpha leaves out the highlight line.
struct ButtonLook {
    const char* state;
    QColor top, bottom, border, inner;
};

const ButtonLook kButtonLooks[] = {
    { "Normal", QColor("#fbfcfd"), QColor("#dfe6ee"), QColor("#8391a3"), QColor(255, 255, 255, 200) },
    { "Hover", QColor("#eef8ff"), QColor("#b9e0fa"), QColor("#3a7fb8"), QColor(255, 255, 255, 220) },
    { "Down", QColor("#bddff4"), QColor("#8fc6ea"), QColor("#2b5f8c"), QColor(0, 0, 0, 0) },
    { "Disabled", QColor("#f4f5f6"), QColor("#ecedef"), QColor("#b3b8bd"), QColor(0, 0, 0, 0) },
    { "Focused", QColor("#f7fbff"), QColor("#d6e6f6"), QColor("#2f7fd6"), QColor("#9ccbf5") },
};

QImage ButtonFace(const ButtonLook& look, int w, int h, qreal radius)
{
    QImage img = Canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, look.top);
    // Two stops only 0.01 apart make the colour jump halfway down instead of blending.
    g.setColorAt(0.5, Fade(look.top, look.bottom, 0.35));
    g.setColorAt(0.51, Fade(look.top, look.bottom, 0.7));
    g.setColorAt(1, look.bottom);
    p.fillPath(path, g);
    if (look.inner.alpha() > 0) {
        p.setPen(QPen(look.inner, 1));
        p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), radius - 1, radius - 1);
    }
    p.setPen(QPen(look.border, 1));
    p.drawPath(path);
    p.end();
    return Finish(img);
}

} // namespace

TALVANE_ASSET_SET(ControlButtons)
{
    // TTalvaneButton: left cap, middle (stretched), right cap per state.
    for (const ButtonLook& look : kButtonLooks) {
        const QImage face = ButtonFace(look, 40, 21, 3);
        // The slices take columns 0-3, 18-21 and 36-39 of the 40. The caps must stay wider than
        // the corner radius of 3, or the curve would reach the stretched middle.
        Save(face.copy(0, 0, 4, 21), QString("Images/Controls/Button/Left%1.bmp").arg(look.state));
        Save(face.copy(18, 0, 4, 21), QString("Images/Controls/Button/Middle%1.bmp").arg(look.state));
        Save(face.copy(36, 0, 4, 21), QString("Images/Controls/Button/Right%1.bmp").arg(look.state));
        Save(ButtonFace(look, 72, 24, 4), QString("Images/Controls/SingleImageButton/%1.bmp").arg(look.state));
    }
}

