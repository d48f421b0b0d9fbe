/*
 * Paints the pieces that contact views share and holds the look they are painted with.
 * LoadContactViewLook fills a TContactViewLook with the shipped colours and pictures, TintLook
 * then lays the skin colour over part of them, and the drawing methods read the result. Loading
 * has to come before tinting, because tinting keeps lightness and a colour still at its black
 * start value would stay black. Rows take their head picture from RowHeadPicture, which uses a
 * TGreyPictures cache for offline contacts.
 */
#include "ui/controls/TalvaneContactPainting.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <stdexcept>
#include <QPalette>
#include <QWidget>

namespace talvane::ui {

// The palette is read once, at construction, so a later palette change does not reach an existing
// object.
TContactFrameColors::TContactFrameColors()
    : highlight(FromQColor(QApplication::palette().color(QPalette::Shadow)))
{
}

// Each colour keeps its lightness, so tinting again with another colour replaces the earlier hue
// instead of mixing with it.
void TContactFrameColors::Tint(TColor color)
{
    flat = TintColor(flat, color);
    shadow = TintColor(shadow, color);
    highlight = TintColor(highlight, color);
}

void DrawContactButtonFrame(QPainter& p, const TContactFrameColors& colors, const QRect& r, bool pressed)
{
    if (r.isEmpty())
        return;
    // The states look swapped because highlight starts as the dark colour here: state 1 puts it on
    // the right and bottom, which looks raised, and state 0 on the left and top, which looks
    // pressed. Right and bottom are computed from the size because QRect::right() is one less than
    // the exclusive edge Draw3DFrame expects.
    Draw3DFrame(p, colors.flat, colors.shadow, colors.highlight, r.left(), r.top(), r.left() + r.width(),
        r.top() + r.height(), pressed ? 0 : 1);
}

QColor CaptionTextColor(const TTalvaneContact& c)
{
    const bool online = InOnlineGroup(c.LoginState());
    // The order decides: an online contact with a mobile phone keeps this colour even when a
    // CaptionColor is set.
    if (c.HasMobilePhone() && online)
        return ToQColor(kMobileCaptionColor);
    if (c.CaptionColor != kNoCaptionColor)
        return ToQColor(c.CaptionColor);
    return online ? QColor(Qt::black) : ToQColor(kOfflineTextColor);
}

// The key is QImage's cacheKey, which copies share and which changes when the pixels do, so an
// edited picture gets a fresh grey copy. Outdated entries stay until the whole cache is dropped,
// which limits it to 513 pictures. Use or copy the returned reference before the next call, which
// may clear or rehash the table.
const QImage& TGreyPictures::Grey(const QImage& picture)
{
    auto it = cache_.find(picture.cacheKey());
    if (it == cache_.end()) {
        if (cache_.size() > 512)
            cache_.clear();
        QImage grey = picture.copy();
        ConvertBitmapToGray(grey);
        it = cache_.insert(picture.cacheKey(), grey);
    }
    return it.value();
}

QImage ReadHeadPicture(const std::string& fileName)
{
    const QString file = QString::fromStdString(fileName);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return {};
    QImageReader reader(file);
    return reader.read();
}

QImage RowHeadPicture(const TTalvaneContact& c, bool mayUseOwn, const QImage& defaultPicture,
    const QImage& defaultOffline, TGreyPictures& grey)
{
    const bool own = mayUseOwn && !c.HeadImagePicture().isNull();
    const QImage& picture = own ? c.HeadImagePicture() : defaultPicture;
    if (InOnlineGroup(c.LoginState()))
        return picture;
    // A contact's own picture is greyed even when an offline default exists, so the contact stays
    // recognisable. The null test keeps empty pictures out of the cache.
    if (defaultOffline.isNull() || own)
        return picture.isNull() ? picture : grey.Grey(picture);
    return defaultOffline;
}

void DrawSelectionShape(QPainter& p, const TSelectionLook& look, int l, int t, int r, int b)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Outlines as the system draws rectangles: the pen inside the right and bottom edges.
    p.setPen(ToQColor(look.border));
    p.setBrush(ToQColor(look.back));
    // The pen adds a pixel on the right and bottom, hence the extra -1 in each size. With l = 0, t
    // = 0, r = 100, b = 50 the outer outline covers columns 0 to 98 and rows 1 to 49, and the
    // inner one below columns 1 to 97 and rows 2 to 48.
    p.drawRoundedRect(QRect(l, t + 1, r - 1 - l - 1, b - (t + 1) - 1), 2.5, 2.5);
    if (!look.picture.isNull())
        p.drawImage(RectLTRB(l + 2, t + 3, r - 3, b - 2), look.picture);
    p.setPen(ToQColor(look.inner));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(l + 1, t + 2, r - 2 - (l + 1) - 1, b - 1 - (t + 2) - 1), 1.5, 1.5);
    p.restore();
}

void PaintWhite(QWidget& widget)
{
    // Without auto-fill a child widget would not paint its Window colour.
    widget.setAutoFillBackground(true);
    QPalette pal = widget.palette();
    pal.setColor(QPalette::Window, Qt::white);
    widget.setPalette(pal);
}

void DrawTextAt(QPainter& p, int x, int y, const QString& text, const QColor& color, const QRect& clip)
{
    if (text.isEmpty() || clip.isEmpty())
        return;
    p.save();
    p.setClipRect(clip, Qt::IntersectClip);
    p.setPen(color);
    // drawText places the baseline at the given point, so the ascent is added to turn the top y
    // into a baseline.
    p.drawText(QPoint(x, y + p.fontMetrics().ascent()), text);
    p.restore();
}

// The contact icons and the away mark are left in their own colours.
void TContactViewLook::TintLook(TColor color)
{
    frameColors_.Tint(color);
    HeadImageBorderColor = TintColor(HeadImageBorderColor, color);
    HeadImageBackColor = TintColor(HeadImageBackColor, color);
    SelectedItemBorderColor = TintColor(SelectedItemBorderColor, color);
    SelectedItemBorderInnerColor = TintColor(SelectedItemBorderInnerColor, color);
    SelectedItemBackColor = TintColor(SelectedItemBackColor, color);
    TintBitmap(SelectedItemBackgroud, color);
    ScrollPictures.Tint(color);
}

TSelectionLook TContactViewLook::SelectionLook() const
{
    return { SelectedItemBorderColor, SelectedItemBorderInnerColor, SelectedItemBackColor, SelectedItemBackgroud };
}

void TContactViewLook::DrawIcons(QPainter& p, const std::array<QRect, kContactIcons>& icons, int dy) const
{
    // The order must match the icon indexes of the layout, since the rectangle at i is paired with
    // the picture at i.
    const QImage* pictures[kContactIcons] = { &CameraIcon, &TelephoneIcon, &MobilePhoneIcon, &EmailIcon, &SMSIcon };
    for (int i = 0; i < kContactIcons; ++i)
        if (!icons[i].isEmpty() && !pictures[i]->isNull())
            p.drawImage(icons[i].translated(0, dy), *pictures[i]);
}

void TContactViewLook::DrawLeaveMark(QPainter& p, const QRect& picture) const
{
    if (LeavePicture.isNull())
        return;
    p.drawImage(picture.left() + picture.width() - LeavePicture.width(),
        picture.top() + picture.height() - LeavePicture.height(), LeavePicture);
}

void TContactViewLook::DrawHotFrames(QPainter& p, const TTalvaneContact& c,
    const std::array<QRect, kContactParts>& hit, bool held, const QPoint& cursor, int dy) const
{
    for (int part = cpHeadImage; part <= cpSMS; ++part)
        if (c.Hover[part] && !hit[part].isEmpty())
            DrawContactButtonFrame(p, frameColors_, hit[part].translated(0, dy), held && hit[part].contains(cursor));
}

namespace {

QImage LookPicture(const std::string& folder, const char* relative)
{
    // The parts are joined without a separator, so folder must end with one.
    QImage img = FilePicture(QString::fromStdString(folder + relative));
    if (img.isNull())
        throw std::runtime_error(std::string("cannot load the picture ") + relative);
    return img;
}

} // namespace

void LoadContactViewLook(TContactViewLook& v, const std::string& folder)
{
    v.ScrollPictures = TScrollPictures::FromFolder(folder);
    // Red is the low byte, so 0xE9CAAD is red 173, green 202, blue 233, a light blue. If a picture
    // below fails to load, the exception leaves the look partly filled.
    v.SelectedItemBorderColor = 0xE9CAAD;
    v.SelectedItemBorderInnerColor = 0xF7F7F7;
    v.SelectedItemBackColor = 0xFEE9CE;
    v.HeadImageBorderColor = 0xE9CAAD;
    v.HeadImageBackColor = 0xFFFFFF;
    v.SelectedItemBackgroud = LookPicture(folder, "Images/Small/ItemBack.bmp");
    v.LeavePicture = LookPicture(folder, "Images/Small/Leave.bmp");
    v.CameraIcon = LookPicture(folder, "Images/Small/Camera.ico");
    v.TelephoneIcon = LookPicture(folder, "Images/Small/Telephone.ico");
    v.MobilePhoneIcon = LookPicture(folder, "Images/Small/MobilePhone.ico");
    v.EmailIcon = LookPicture(folder, "Images/Small/Email.ico");
    v.SMSIcon = LookPicture(folder, "Images/Small/SMS.ico");
}

} // namespace talvane::ui
