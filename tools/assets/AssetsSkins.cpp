// The skins Vista and Xp: frame, caption and caption-button pictures and the window icon.
#include "tools/assets/Assets.h"

#include <QPainter>
#include <QRadialGradient>

using namespace assets;

namespace {

enum class Kind { Min, Max, Restore, Close };

// Everything that differs between the two skins. In the two-element arrays, index 0 is the active
// look and index 1 the inactive one.
struct SkinStyle {
    QString name;
    // Pixel sizes: left and right frame width, caption height, bottom frame height, and the widths
    // of the caption picture's two end caps. DrawWindow lays the window out with these and
    // WriteSkin cuts it apart with the same values.
    int lw, rw, ch, bh, lcw, rcw;
    qreal topRadius, bottomRadius;
    QColor formColor;
    // Caption gradient stops (over the caption height) and the frame's rings, outermost first
    // (the outermost is the outline), for the active and the inactive look.
    std::vector<std::pair<qreal, QColor>> caption[2];
    // Entry i colours the line i pixels in from the window's edge, so a list needs as many colours
    // as the frame is wide: 7 for Vista, 4 for Xp. Entry 0 is read without a check, so a list must
    // not be empty.
    std::vector<QColor> rings[2];
    QColor sheen[2];                  // light band over the caption's upper half
    // Caption buttons.
    int minW, maxW, closeW, buttonH, buttonTop;
    int minRight, maxRight, closeRight;
    // State is 0 for normal, 1 for pressed and 2 for hot, and picks the row in the button
    // functions' colour tables.
    void (*drawButton)(QPainter&, const QRect&, Kind, int state, bool active);
};

// Size of the sample window that the pieces are cut from. It must leave the middle column (160)
// and the sampled side row clear of the corners.
constexpr int kW = 320, kH = 200;

// Paints a whole window from back to front: body, sheen, rings, client area, outline. Finish then
// turns the uncovered corners into the transparent colour, which the pieces cut out later carry
// with them.
QImage DrawWindow(const SkinStyle& s, bool active)
{
    const int a = active ? 0 : 1;
    QImage img = Canvas(kW, kH);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = RoundedPath(QRectF(0.5, 0.5, kW - 1, kH - 1), s.topRadius, s.bottomRadius);
    // The outline's path runs half a pixel inside the image so that its 1-pixel pen fills the edge
    // pixels. The body reaches the edge itself, so its radius is half a pixel larger. A radius of
    // 0 stays 0 to keep square corners square.
    const QPainterPath body = RoundedPath(QRectF(0, 0, kW, kH), s.topRadius + 0.5, s.bottomRadius > 0 ? s.bottomRadius + 0.5 : 0);
    // Below the caption the gradient holds its last stop, so the rest of the body gets that colour
    // until the frame and client area cover it.
    p.fillPath(body, Vertical(0, s.ch, s.caption[a]));
    p.setClipPath(body);
    // The sheen on the caption's upper half.
    if (s.sheen[a].alpha() > 0) {
        // Fading to the same colour at zero alpha changes only the strength of the sheen, not its
        // hue.
        QColor end = s.sheen[a];
        end.setAlpha(0);
        p.fillRect(QRect(0, 0, kW, s.ch / 2), Vertical(0, s.ch / 2, { { 0, s.sheen[a] }, { 1, end } }));
    }
    // The rings of the side and bottom frame below the caption.
    p.setRenderHint(QPainter::Antialiasing, false);
    // This replaces the clip to the body, so the rings cannot touch the caption.
    p.setClipRect(QRect(0, s.ch, kW, kH - s.ch));
    for (size_t i = 1; i < s.rings[a].size(); ++i) {
        p.setPen(s.rings[a][i]);
        p.setBrush(Qt::NoBrush);
        // Starting 40 rows higher puts each ring's top line off the image, leaving only sides and
        // bottom. Ring 1 spans x 1 to 318 and ends at row 198; its top would be at -39.
        p.drawRect(QRect(int(i), int(i) - 40, kW - 1 - 2 * int(i), kH - 1 - 2 * int(i) + 40));
    }
    p.setClipping(false);
    // Client area inside the frame.
    p.fillRect(QRect(s.lw, s.ch, kW - s.lw - s.rw, kH - s.ch - s.bh), s.formColor);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline comes last so that neither the rings nor the client area paint over it.
    p.setPen(QPen(s.rings[a][0], 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.end();
    return Finish(img);
}

QImage Copy(const QImage& from, const QRect& r) { return from.copy(r); }

void Put(QPainter& p, int x, int y, const QImage& img) { p.drawImage(x, y, img); }

// Cuts the frame pictures out of one active and one inactive sample window, then composes the
// button strips on background taken from the same windows, so that the colours match.
void WriteSkin(const SkinStyle& s)
{
    const QImage win[2] = { DrawWindow(s, true), DrawWindow(s, false) };
    const QString dir = "Skins/" + s.name + "/";
    // A row below the caption and above the bottom frame, where the sides look the same from row
    // to row; one row is enough to stand for the whole side.
    const int edgeRow = s.ch + 20;

    // Each side picture holds the active look on its left and the inactive on its right. Downwards
    // come the caption part, one side row and the bottom corner: 14 x 38 for Vista. New images
    // hold undefined pixels, so the pieces must cover them completely.
    QImage left(2 * s.lw, s.ch + 1 + s.bh, QImage::Format_RGB32), right(2 * s.rw, s.ch + 1 + s.bh, QImage::Format_RGB32);
    const int midW = 4;
    // Here the active look is above the inactive one, with left cap, middle and right cap side by
    // side: 8 x 60 for Xp.
    QImage caption(s.lcw + midW + s.rcw, 2 * s.ch, QImage::Format_RGB32);
    QImage bottom(midW, 2 * s.bh, QImage::Format_RGB32);
    {
        // The painters end with this block, before Save reads the images.
        QPainter pl(&left), pr(&right), pc(&caption), pb(&bottom);
        for (int h = 0; h < 2; ++h) {
            const QImage& w = win[h];
            Put(pl, h * s.lw, 0, Copy(w, QRect(0, 0, s.lw, s.ch)));
            Put(pl, h * s.lw, s.ch, Copy(w, QRect(0, edgeRow, s.lw, 1)));
            Put(pl, h * s.lw, s.ch + 1, Copy(w, QRect(0, kH - s.bh, s.lw, s.bh)));
            Put(pr, h * s.rw, 0, Copy(w, QRect(kW - s.rw, 0, s.rw, s.ch)));
            Put(pr, h * s.rw, s.ch, Copy(w, QRect(kW - s.rw, edgeRow, s.rw, 1)));
            Put(pr, h * s.rw, s.ch + 1, Copy(w, QRect(kW - s.rw, kH - s.bh, s.rw, s.bh)));
            // Vista's caps are 0 wide, so the copy is empty, nothing is drawn and the middle
            // starts at column 0.
            Put(pc, 0, h * s.ch, Copy(w, QRect(s.lw, 0, s.lcw, s.ch)));
            Put(pc, s.lcw, h * s.ch, Copy(w, QRect(kW / 2, 0, midW, s.ch)));
            Put(pc, s.lcw + midW, h * s.ch, Copy(w, QRect(kW - s.rw - s.rcw, 0, s.rcw, s.ch)));
            Put(pb, 0, h * s.bh, Copy(w, QRect(kW / 2, kH - s.bh, midW, s.bh)));
        }
    }
    Save(left, dir + "Left.bmp");
    Save(right, dir + "Right.bmp");
    Save(caption, dir + "Caption.bmp");
    Save(bottom, dir + "Bottom.bmp");

    // Buttons: six frames (normal, pressed, hot; active then inactive) over the caption's
    // background at the rows where they sit.
    const auto button = [&](Kind kind, int width) {
        QImage img(6 * width, s.buttonH, QImage::Format_RGB32);
        QPainter p(&img);
        for (int f = 0; f < 6; ++f) {
            const bool active = f < 3;
            // One column is enough because the caption changes only from top to bottom; it is
            // stretched over the button's width. The button's rows must lie within the caption
            // height.
            const QImage back = Copy(win[active ? 0 : 1], QRect(kW / 2, s.buttonTop, 1, s.buttonH));
            p.drawImage(QRect(f * width, 0, width, s.buttonH), back);
            const int state = f % 3;
            // The button is drawn smooth on its own transparent layer and blended over the
            // caption, so its edges need no transparent colour.
            QImage layer = Canvas(width, s.buttonH);
            {
                QPainter lp(&layer);
                lp.setRenderHint(QPainter::Antialiasing);
                s.drawButton(lp, QRect(0, 0, width, s.buttonH), kind, state, active);
            }
            p.drawImage(f * width, 0, layer);
        }
        return img;
    };
    Save(button(Kind::Min, s.minW), dir + "Min.bmp");
    Save(button(Kind::Max, s.maxW), dir + "Max.bmp");
    Save(button(Kind::Restore, s.maxW), dir + "Restore.bmp");
    Save(button(Kind::Close, s.closeW), dir + "Close.bmp");
}

// The glyph of a caption button, centred in r, in fill colour with an optional outline.
void Glyph(QPainter& p, const QRect& r, Kind kind, const QColor& fill, const QColor& outline)
{
    // Whole-pixel geometry keeps the small shapes sharp.
    const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // With the odd-even fill the inner rectangle becomes a hole, leaving a frame 2 pixels thick at
    // the top and 1 elsewhere. For 10 x 8 the hole is 8 x 5.
    const auto box = [&path](int x, int y, int w, int h) {
        path.addRect(x, y, w, h);
        path.addRect(x + 1, y + 2, w - 2, h - 3);
    };
    switch (kind) {
    case Kind::Min:
        path.addRect(cx - 4, cy + 2, 8, 2);
        break;
    case Kind::Max:
        box(cx - 5, cy - 4, 10, 8);
        break;
    case Kind::Restore: {
        QPainterPath back, front;
        back.setFillRule(Qt::OddEvenFill);
        front.setFillRule(Qt::OddEvenFill);
        back.addRect(cx - 2, cy - 5, 7, 6);
        back.addRect(cx - 1, cy - 3, 5, 3);
        front.addRect(cx - 5, cy - 2, 7, 6);
        front.addRect(cx - 4, cy, 5, 3);
        // The front window as a solid area. Subtracting it, hole included, keeps the back window
        // from showing through the front one.
        QPainterPath frontArea;
        frontArea.addRect(cx - 5, cy - 2, 7, 6);
        path = back.subtracted(frontArea).united(front);
        break;
    }
    case Kind::Close: {
        QPainterPath x;
        const qreal d = 3.5;
        x.moveTo(cx - d, cy - d);
        x.lineTo(cx + d, cy + d);
        x.moveTo(cx + d, cy - d);
        x.lineTo(cx - d, cy + d);
        QPainterPathStroker st;
        st.setWidth(2.2);
        st.setCapStyle(Qt::SquareCap);
        // Merging the two bars removes the edges inside their crossing, which the outline pen
        // would otherwise follow.
        path = st.createStroke(x).simplified();
        break;
    }
    }
    if (outline.alpha() > 0) {
        // The 2-pixel pen is centred on the shape's edge and the fill then covers its inner half,
        // leaving a 1-pixel outline.
        p.setPen(QPen(outline, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
}

void VistaButton(QPainter& p, const QRect& r, Kind kind, int state, bool active)
{
    const bool close = kind == Kind::Close;
    // normal, pressed, hot
    static const QColor plain[3][3] = {
        { QColor("#eef3f9"), QColor("#d6e2ef"), QColor("#c3d4e7") },
        { QColor("#9dbcdc"), QColor("#7ea6cf"), QColor("#5f8fc0") },
        { QColor("#f2f9ff"), QColor("#c5e4fa"), QColor("#8fcaf1") },
    };
    static const QColor red[3][3] = {
        { QColor("#eab2a6"), QColor("#d7705f"), QColor("#c44b37") },
        { QColor("#b9503e"), QColor("#9a3525"), QColor("#7d2617") },
        { QColor("#f7c4b8"), QColor("#ec6a52"), QColor("#d8391f") },
    };
    const QColor (*set)[3] = close ? red : plain;
    const QColor inactiveTo("#e4ebf3");
    // The inactive look ignores the state, so the last three frames of a strip are identical.
    const auto shade = [&](int i) { return active ? set[state][i] : Fade(set[0][i], inactiveTo, 0.55); };
    // The top lies 3 pixels above the picture, which cuts off the upper corners and makes the
    // button hang from the window's edge.
    const QRectF body = QRectF(r).adjusted(0.5, -3, -0.5, -0.5);
    const QPainterPath path = RoundedPath(body, 3, 3.5);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, shade(0));
    g.setColorAt(0.48, shade(1));
    // The quick change between 0.48 and 0.52 gives the glassy break across the middle.
    g.setColorAt(0.52, Fade(shade(1), shade(2), 0.5));
    g.setColorAt(1, shade(2));
    p.fillPath(path, g);
    p.setPen(QPen(QColor(255, 255, 255, active ? 150 : 90), 1));
    // The inner highlight starts at -3 + 3.5 = 0.5, so its top line falls on the first visible
    // row.
    p.drawPath(RoundedPath(body.adjusted(1, 3.5, -1, -1), 2, 2.5));
    p.setPen(QPen(active ? QColor("#4b5d73") : QColor("#98a5b4"), 1));
    p.drawPath(path);
    const QColor glyphOutline = active ? (close ? QColor("#6b1d12") : QColor("#35465b")) : QColor("#8796a8");
    // One row less height moves the glyph up: with 18 rows its centre is row 8 instead of 9.
    Glyph(p, r.adjusted(0, 0, 0, -1), kind, Qt::white, glyphOutline);
}

void XpButton(QPainter& p, const QRect& r, Kind kind, int state, bool active)
{
    const bool close = kind == Kind::Close;
    // Rows are normal, pressed and hot. The pressed row runs from dark to light, the reverse of
    // the others, so the button looks sunken.
    static const QColor blue[3][2] = {
        { QColor("#5b9bff"), QColor("#1f5fdc") },
        { QColor("#1a48b8"), QColor("#3f7ff0") },
        { QColor("#84b6ff"), QColor("#3572ea") },
    };
    static const QColor orange[3][2] = {
        { QColor("#f2906a"), QColor("#d3431d") },
        { QColor("#a8330f"), QColor("#d6542a") },
        { QColor("#ffae8a"), QColor("#e65a2c") },
    };
    const QColor (*set)[2] = close ? orange : blue;
    const QColor inactiveTo("#b6c7f0");
    // Inactive colours go 60% of the way to the pale blue: a red value of 91 heading for 182
    // becomes about 146.
    const auto shade = [&](int i) { return active ? set[state][i] : Fade(set[0][i], inactiveTo, 0.6); };
    const QRectF body = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 3, 3);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, shade(0));
    g.setColorAt(1, shade(1));
    p.fillPath(path, g);
    p.setPen(QPen(QColor(255, 255, 255, active ? 255 : 200), 1));
    p.drawPath(path);
    Glyph(p, r, kind, active ? Qt::white : QColor("#f4f7ff"), Qt::transparent);
}

SkinStyle Vista()
{
    SkinStyle s;
    s.name = "Vista";
    s.lw = s.rw = s.bh = 7;
    s.ch = 30;
    s.lcw = s.rcw = 0;
    s.topRadius = 7;
    s.bottomRadius = 3;
    s.formColor = QColor(0xF0, 0xF0, 0xF0);
    s.caption[0] = { { 0, QColor("#dfeaf6") }, { 0.55, QColor("#cddcee") }, { 1, QColor("#bcd0e8") } };
    s.caption[1] = { { 0, QColor("#f1f5fa") }, { 0.55, QColor("#e7edf5") }, { 1, QColor("#dde5ef") } };
    s.rings[0] = { QColor("#44566d"), QColor("#d8e4f1"), QColor("#c8d8eb"), QColor("#c0d2e8"), QColor("#bacde5"),
        QColor("#b5c9e2"), QColor("#7d92ab") };
    s.rings[1] = { QColor("#8e9bab"), QColor("#eef3f8"), QColor("#e6edf5"), QColor("#e1e9f2"), QColor("#dde6f0"),
        QColor("#d9e2ed"), QColor("#a8b5c4") };
    s.sheen[0] = QColor(255, 255, 255, 120);
    s.sheen[1] = QColor(255, 255, 255, 90);
    s.minW = s.maxW = 26;
    s.closeW = 43;
    s.buttonH = 18;
    s.buttonTop = 1;
    s.closeRight = 5;
    s.maxRight = 48;
    s.minRight = 74;
    s.drawButton = VistaButton;
    return s;
}

SkinStyle Xp()
{
    SkinStyle s;
    s.name = "Xp";
    s.lw = s.rw = s.bh = 4;
    s.ch = 30;
    // The corner radius of 7 reaches past the 4-pixel side frame, so the caps take in more of the
    // curve.
    s.lcw = s.rcw = 2;
    s.topRadius = 7;
    s.bottomRadius = 0;
    s.formColor = QColor(0xEB, 0xE9, 0xEE);
    s.caption[0] = { { 0, QColor("#3d8dff") }, { 0.1, QColor("#77b0ff") }, { 0.24, QColor("#2e76f3") },
        { 0.55, QColor("#0a5ae8") }, { 0.88, QColor("#0854e0") }, { 1, QColor("#0444c6") } };
    s.caption[1] = { { 0, QColor("#a9c0f3") }, { 0.1, QColor("#c6d6fa") }, { 0.24, QColor("#a3b9ee") },
        { 0.55, QColor("#8ea8e8") }, { 1, QColor("#7f99dc") } };
    s.rings[0] = { QColor("#00168a"), QColor("#2a6ff0"), QColor("#0a52dc"), QColor("#0036b0") };
    s.rings[1] = { QColor("#6a80c4"), QColor("#b0c2f1"), QColor("#98afea"), QColor("#7d95d4") };
    // Zero alpha makes DrawWindow skip the sheen; the highlight is already in the caption stops.
    s.sheen[0] = QColor(255, 255, 255, 0);
    s.sheen[1] = QColor(255, 255, 255, 0);
    s.minW = s.maxW = s.closeW = 21;
    s.buttonH = 21;
    s.buttonTop = 5;
    s.closeRight = 5;
    s.maxRight = 27;
    s.minRight = 49;
    s.drawButton = XpButton;
    return s;
}

// The window icon: a speech bubble on a round blue badge.
void WriteIcon(const QString& relative)
{
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(6, 5), 11);
    g.setColorAt(0, QColor("#5fb4ff"));
    g.setColorAt(1, QColor("#0a55c8"));
    p.setPen(QPen(QColor("#083e94"), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3.5, 4, 9, 6), 2.5, 2.5);
    QPainterPath tail;
    tail.moveTo(5.5, 9.5);
    tail.lineTo(4.5, 12.5);
    tail.lineTo(8, 9.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The tail starts half a pixel above the bubble's lower edge, so the two overlap and unite
    // without a seam.
    p.drawPath(bubble.united(tail));
    p.end();
    // Saved without Finish, so the badge keeps its smooth, partly transparent edge.
    Save(img, relative);
}

} // namespace

TALVANE_ASSET_SET(Skins)
{
    for (const SkinStyle& s : { Vista(), Xp() }) {
        WriteSkin(s);
        WriteIcon("Skins/" + s.name + "/d.ico");
    }
}
