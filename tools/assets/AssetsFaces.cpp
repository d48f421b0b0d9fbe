// The built-in faces: one 24 x 24 GIF for every face InputConfig.XML lists, drawn from its
// place in the list (eyes, mouth and a mark of their own), so the file that names the faces,
// their shortcuts and their pictures is the one list of them. GIF is written here (Qt reads
// it but has no writer): a palette of the colours drawn, see-through outside the face.
#include "tools/assets/Assets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace assets {
extern QString g_out;   // the program folder (AssetsMain.cpp)
}

namespace {

constexpr int kFaceSide = 24;

// ---- GIF ----

class TGifBits {
public:
    explicit TGifBits(QByteArray& out) : out_(out) { }
    void Put(int code, int width)
    {
        acc_ |= uint32_t(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            Byte(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void Flush()
    {
        if (bits_ > 0)
            Byte(uint8_t(acc_ & 0xFF));
        acc_ = 0;
        bits_ = 0;
        if (!block_.isEmpty())
            EndBlock();
        out_.append(char(0));   // block terminator
    }

private:
    void Byte(uint8_t b)
    {
        block_.append(char(b));
        if (block_.size() == 255)
            EndBlock();
    }
    void EndBlock()
    {
        out_.append(char(block_.size()));
        out_.append(block_);
        block_.clear();
    }
    QByteArray& out_;
    QByteArray block_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

void GifWord(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// An 8-bit GIF of the picture: pixels less than half covered are see-through (index 0), the
// others take their colour, reduced to 6 x 7 x 6 levels when more than 255 are drawn. The
// LZW stream sends every pixel as its own code and clears the table before its codes would
// need 10 bits, which any reader decodes.
QByteArray EncodeGif(const QImage& drawn)
{
    const QImage img = drawn.convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, int> exact;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) >= 128)
                exact.emplace(img.pixel(x, y) | 0xFF000000u, 0);
    const bool reduce = exact.size() > 255;
    auto level = [](int v, int n) { return (v * (n - 1) + 127) / 255 * 255 / (n - 1); };
    auto colourOf = [&](QRgb c) {
        return reduce ? qRgb(level(qRed(c), 6), level(qGreen(c), 7), level(qBlue(c), 6)) : (c | 0xFF000000u);
    };
    std::map<QRgb, int> palette;
    std::vector<QRgb> colours { qRgb(255, 0, 255) };
    std::vector<uint8_t> pixels;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) < 128) {
                pixels.push_back(0);
                continue;
            }
            const QRgb k = colourOf(c);
            auto [it, added] = palette.emplace(k, int(colours.size()));
            if (added)
                colours.push_back(k);
            pixels.push_back(uint8_t(it->second));
        }
    QByteArray out("GIF89a");
    GifWord(out, img.width());
    GifWord(out, img.height());
    out.append(char(0xF7));   // global table of 256 colours, 8 bits
    out.append(char(0));
    out.append(char(0));
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < int(colours.size()) ? colours[size_t(i)] : 0;
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Graphic control: index 0 is see-through.
    out.append("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
    out.append(char(0x2C));
    GifWord(out, 0);
    GifWord(out, 0);
    GifWord(out, img.width());
    GifWord(out, img.height());
    out.append(char(0));
    out.append(char(8));   // LZW minimum code size
    TGifBits bits(out);
    const int clear = 256, end = 257;
    int sinceClear = 0;
    bits.Put(clear, 9);
    for (uint8_t p : pixels) {
        if (sinceClear == 250) {
            bits.Put(clear, 9);
            sinceClear = 0;
        }
        bits.Put(p, 9);
        ++sinceClear;
    }
    bits.Put(end, 9);
    bits.Flush();
    out.append(char(0x3B));
    return out;
}

// ---- drawing ----

void DrawEyes(QPainter& p, int kind)
{
    p.setPen(QPen(QColor("#3a2a10"), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor("#3a2a10"));
    switch (kind) {
    case 0: p.drawEllipse(QPointF(8.5, 10), 1.5, 2.0); p.drawEllipse(QPointF(15.5, 10), 1.5, 2.0); break;   // open
    case 1: p.drawArc(QRectF(6, 8, 5, 4), 0, 180 * 16); p.drawArc(QRectF(13, 8, 5, 4), 0, 180 * 16); break;   // happy
    case 2: p.drawLine(QPointF(6.5, 10), QPointF(10.5, 10)); p.drawLine(QPointF(13.5, 10), QPointF(17.5, 10)); break;   // shut
    case 3: p.drawEllipse(QPointF(8.5, 10), 1.5, 2.0); p.drawArc(QRectF(13, 8, 5, 4), 0, 180 * 16); break;   // wink
    case 4: p.drawLine(QPointF(6.5, 8), QPointF(10.5, 10.5)); p.drawLine(QPointF(17.5, 8), QPointF(13.5, 10.5));   // cross
        p.drawEllipse(QPointF(9, 11.5), 1, 1); p.drawEllipse(QPointF(15, 11.5), 1, 1); break;
    case 5: p.setBrush(Qt::white); p.drawEllipse(QPointF(8.5, 10), 2.5, 2.8); p.drawEllipse(QPointF(15.5, 10), 2.5, 2.8);   // wide
        p.setBrush(QColor("#3a2a10")); p.drawEllipse(QPointF(8.5, 10.5), 1, 1); p.drawEllipse(QPointF(15.5, 10.5), 1, 1); break;
    default: p.drawArc(QRectF(6, 9, 5, 4), 180 * 16, 180 * 16); p.drawArc(QRectF(13, 9, 5, 4), 180 * 16, 180 * 16); break;   // sad
    }
}

void DrawMouth(QPainter& p, int kind)
{
    p.setPen(QPen(QColor("#5a2a10"), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: p.drawArc(QRectF(7, 11, 10, 6), 200 * 16, 140 * 16); break;   // smile
    case 1: { QPainterPath m; m.moveTo(7, 14); m.quadTo(12, 21, 17, 14); m.closeSubpath();   // laugh
        p.setBrush(QColor("#b03020")); p.drawPath(m); break; }
    case 2: p.drawLine(QPointF(9, 16), QPointF(15, 16)); break;   // flat
    case 3: p.drawArc(QRectF(8, 15, 8, 5), 20 * 16, 140 * 16); break;   // frown
    case 4: p.setBrush(QColor("#b03020")); p.drawEllipse(QPointF(12, 16.5), 2, 2.5); break;   // oh
    case 5: { QPainterPath w; w.moveTo(8, 16); w.lineTo(10, 15); w.lineTo(12, 17); w.lineTo(14, 15); w.lineTo(16, 16);   // wavy
        p.drawPath(w); break; }
    default: p.drawArc(QRectF(8, 12, 8, 5), 200 * 16, 140 * 16);   // grin with tongue
        p.setPen(Qt::NoPen); p.setBrush(QColor("#e05060")); p.drawEllipse(QPointF(13, 17), 1.6, 1.4); break;
    }
}

void DrawMark(QPainter& p, int kind)
{
    p.setPen(Qt::NoPen);
    switch (kind) {
    case 0: break;
    case 1: p.setBrush(QColor(240, 110, 110, 170)); p.drawEllipse(QPointF(6, 14), 2, 1.3); p.drawEllipse(QPointF(18, 14), 2, 1.3); break;   // blush
    case 2: p.setBrush(QColor("#4aa0e8")); { QPainterPath d; d.moveTo(19, 4); d.quadTo(22, 8, 19, 9); d.quadTo(16, 8, 19, 4); p.drawPath(d); } break;   // sweat
    case 3: p.setBrush(QColor("#4aa0e8")); p.drawEllipse(QPointF(7, 14), 1.2, 2); break;   // tear
    case 4: p.setBrush(QColor("#e02040")); { QPainterPath h; h.moveTo(20, 6); h.cubicTo(24, 2, 24, -1, 20, 2); h.cubicTo(16, -1, 16, 2, 20, 6); p.drawPath(h); } break;   // heart
    default: p.setPen(QPen(QColor("#d02020"), 1.2)); p.drawLine(QPointF(17, 3), QPointF(21, 6)); p.drawLine(QPointF(21, 3), QPointF(17, 6)); break;   // anger
    }
}

QImage DrawFace(int n)
{
    QImage img = assets::Canvas(kFaceSide, kFaceSide);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Three skins take turns in the second half, so the two halves differ at a glance.
    static const QColor skins[] = { QColor("#ffd23c"), QColor("#ffc27a"), QColor("#b8e07a") };
    const QColor skin = n < 49 ? skins[0] : skins[1 + n % 2];
    QRadialGradient g(9, 8, 14);
    g.setColorAt(0, assets::Fade(skin, Qt::white, 0.45));
    g.setColorAt(1, skin);
    p.setPen(QPen(QColor("#b07a10"), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
    DrawEyes(p, n % 7);
    DrawMouth(p, (n / 7) % 7);
    DrawMark(p, (n * 5 + n / 7) % 6);
    p.end();
    return img;
}

QString FaceListFile()
{
    if (const char* env = std::getenv("TALVANE_FACE_LIST"))
        return QString::fromLocal8Bit(env);
#ifdef TALVANE_FACE_LIST
    return QStringLiteral(TALVANE_FACE_LIST);
#else
    return {};
#endif
}

} // namespace

TALVANE_ASSET_SET(Faces)
{
    QFile list(FaceListFile());
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "talvane-assets: cannot read the face list %s\n", qPrintable(list.fileName()));
        std::exit(1);
    }
    // The file is GBK; the picture names are ASCII, so the bytes are read as they are.
    const QByteArray text = list.readAll();
    static const QRegularExpression face(QStringLiteral(R"(<Face\b[^>]*>\s*([A-Za-z0-9_./-]+)\s*</Face>)"));
    int n = 0;
    for (auto it = face.globalMatch(QString::fromLatin1(text)); it.hasNext(); ++n) {
        const QString relative = it.next().captured(1);
        if (relative.contains(QStringLiteral("..")) || relative.startsWith(QLatin1Char('/')))
            continue;
        const QString path = assets::g_out + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(EncodeGif(DrawFace(n))) < 0) {
            std::fprintf(stderr, "talvane-assets: cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
    }
}
