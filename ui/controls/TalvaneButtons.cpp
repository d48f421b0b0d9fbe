/*
 * Paints the skinned buttons and the rounded panel by hand. Setters store a value and call
 * update(), and paintEvent later reads what is stored; for the buttons it combines hot_ with Qt's
 * enabled, down and focus flags to choose the look. ApplySkinColor recolours the stored pictures
 * or colours in place, so a second call tints the result of the first. The speed button uses no
 * state pictures: it derives its width from caption and icon, and painting and hit testing share
 * that width.
 */
#include "ui/controls/TalvaneButtons.h"

#include "ui/controls/TalvaneUIShared.h"

#include <algorithm>

#include <QEnterEvent>
#include <QLayout>
#include <QPainter>
#include <QStyle>

namespace talvane::ui {

namespace {

// Indexed by the TButtonState value, so the order must match the enum. The words are also parts of
// the picture file names.
constexpr const char* kStateNames[kButtonStates] = { "Normal", "Hover", "Down", "Disabled", "Focused" };
constexpr const char* kPartNames[3] = { "Left", "Middle", "Right" };

QColor CaptionColor(const QWidget* w, bool enabled)
{
    return w->palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
}

} // namespace

const char* ButtonStateName(TButtonState state) { return kStateNames[static_cast<int>(state)]; }

// A null picture passes through, so callers need no check of their own before asking.
QImage TransparentPicture(const QImage& picture)
{
    if (picture.isNull())
        return picture;
    return TransparentPictureOf(picture, clMagenta);
}

// ---------------------------------------------------------------------------------------
// TTalvaneButton
// ---------------------------------------------------------------------------------------

TTalvaneButton::TTalvaneButton(QWidget* parent)
    : THotTracking<QPushButton>(parent)
{
    Init();
}

TTalvaneButton::TTalvaneButton(const QString& caption, QWidget* parent)
    : THotTracking<QPushButton>(caption, parent)
{
    Init();
}

// Both constructors end here, so a button starts with the same pictures whichever one made it.
void TTalvaneButton::Init()
{
    // Only the button made default shows as default, not whichever has the focus.
    setAutoDefault(false);
    // Makes Qt send the hover events that event() waits for.
    setAttribute(Qt::WA_Hover);
    // Part and state together name the file: Left and Hover load "Button/LeftHover.bmp".
    for (int part = 0; part < 3; ++part)
        for (int state = 0; state < kButtonStates; ++state)
            pictures_[part][state] = ControlPicture(QStringLiteral("Button/%1%2.bmp").arg(kPartNames[part], kStateNames[state]));
}

void TTalvaneButton::SetPicture(Part part, TButtonState state, const QImage& picture)
{
    pictures_[part][static_cast<int>(state)] = picture;
    update();
}

const QImage& TTalvaneButton::Picture(Part part, TButtonState state) const
{
    return pictures_[part][static_cast<int>(state)];
}

void TTalvaneButton::SetTransparent(bool value)
{
    transparent_ = value;
    update();
}

// The pictures themselves change, and the untinted ones are not kept. A picture set afterwards
// stays untinted until the next call.
void TTalvaneButton::ApplySkinColor(TColor color)
{
    for (auto& part : pictures_)
        for (QImage& picture : part)
            TintBitmap(picture, color);
    update();
}

// The state without pointer or press, which PaintedState adds on top. An enabled default button
// counts as Focused even when the focus is elsewhere.
TButtonState TTalvaneButton::ShownState() const
{
    if (isDefault() && isEnabled())
        return TButtonState::Focused;
    if (isEnabled() && !hasFocus())
        return TButtonState::Normal;
    if (!isEnabled())
        return TButtonState::Disabled;
    // Reached only by an enabled button that has the focus.
    return TButtonState::Focused;
}

QString TTalvaneButton::CopyRight() const { return TalvaneUICopyRight(); }

// Measured with the Normal pictures. A caption 30 wide between side pieces of 5 gives 30 + 5 + 5 +
// 16 = 56, which is raised to the minimum of 78; the height is at least 21.
QSize TTalvaneButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QImage& left = pictures_[Left][0];
    const QImage& right = pictures_[Right][0];
    const int w = fm.horizontalAdvance(text()) + left.width() + right.width() + 16;
    const int h = std::max(left.height(), fm.height() + 8);
    return QSize(std::max(w, 78), std::max(h, 21));
}

bool TTalvaneButton::event(QEvent* e)
{
    // Hover ends with the pointer leaving even when the press grabbed it.
    if (e->type() == QEvent::HoverLeave)
        hot_ = false;
    return QPushButton::event(e);
}

// Press wins over hover, and both win over the default or focused look.
TButtonState TTalvaneButton::PaintedState() const
{
    // A disabled button ignores hover and press.
    if (isEnabled() && isDown())
        return TButtonState::Down;
    if (isEnabled() && hot_)
        return TButtonState::Hover;
    return ShownState();
}

void TTalvaneButton::paintEvent(QPaintEvent*)
{
    const TButtonState state = PaintedState();
    const bool pressed = state == TButtonState::Down;
    const int s = static_cast<int>(state);
    // QImage copies share their data, so these are cheap, and replacing left and right below
    // leaves the stored pictures as they were.
    QImage left = pictures_[Left][s], middle = pictures_[Middle][s], right = pictures_[Right][s];
    if (transparent_) {
        left = TransparentPicture(left);
        right = TransparentPicture(right);
    }
    QPainter p(this);
    // The middle reaches 2 pixels under the right piece. At width 78 with sides of 5 it is 70 wide
    // and runs from 5 to 75, while the right piece starts at 73.
    const int middleWidth = width() - left.width() - right.width() + 2;
    // The middle is stretched to the left piece's height so the three line up; without a left
    // piece it keeps its own height.
    if (!middle.isNull() && middleWidth > 0 && left.height() > 0)
        p.drawImage(QRect(left.width(), 0, middleWidth, left.height()), middle);
    else if (!middle.isNull() && middleWidth > 0)
        p.drawImage(QRect(left.width(), 0, middleWidth, middle.height()), middle);
    if (!left.isNull())
        p.drawImage(0, 0, left);
    // Drawn after the middle, so it covers the overlap.
    if (!right.isNull())
        p.drawImage(width() - right.width(), 0, right);
    p.setPen(CaptionColor(this, isEnabled()));
    p.setFont(font());
    // The caption moves one pixel right and down while pressed.
    const QRect textRect = rect().translated(pressed ? QPoint(1, 1) : QPoint());
    p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

// ---------------------------------------------------------------------------------------
// TTalvaneSingleImageButton
// ---------------------------------------------------------------------------------------

TTalvaneSingleImageButton::TTalvaneSingleImageButton(QWidget* parent)
    : THotTracking<QAbstractButton>(parent)
{
    setAttribute(Qt::WA_Hover);
    for (int state = 0; state < kButtonStates; ++state)
        pictures_[state] = ControlPicture(QStringLiteral("SingleImageButton/%1.bmp").arg(kStateNames[state]));
}

// Sets the background for a state; SetBitmap sets the icon drawn over it.
void TTalvaneSingleImageButton::SetPicture(TButtonState state, const QImage& picture)
{
    pictures_[static_cast<int>(state)] = picture;
    update();
}

void TTalvaneSingleImageButton::SetBitmap(TButtonState state, const QImage& bitmap)
{
    bitmaps_[static_cast<int>(state)] = bitmap;
    update();
}

void TTalvaneSingleImageButton::SetDisabledColor(TColor color)
{
    disabledColor_ = color;
    update();
}

void TTalvaneSingleImageButton::SetTransparent(bool value)
{
    transparent_ = value;
    update();
}

void TTalvaneSingleImageButton::ApplySkinColor(TColor color)
{
    // The icons keep their own colours.
    for (QImage& picture : pictures_)
        TintBitmap(picture, color);
    update();
}

// The first match wins: disabled, then pressed, hovered and focused. Unlike TTalvaneButton, being
// pressed or hovered is already part of this state, so IconRect and paintEvent agree on the
// picture.
TButtonState TTalvaneSingleImageButton::ShownState() const
{
    if (!isEnabled())
        return TButtonState::Disabled;
    if (isDown())
        return TButtonState::Down;
    if (hot_)
        return TButtonState::Hover;
    return hasFocus() ? TButtonState::Focused : TButtonState::Normal;
}

// Centres the current state's icon: 16 by 16 in a 24 by 24 button lands at (4, 4). A state with no
// icon gives an empty rectangle.
QRect TTalvaneSingleImageButton::IconRect() const
{
    const QImage& icon = bitmaps_[static_cast<int>(ShownState())];
    return QRect((width() - icon.width()) / 2, (height() - icon.height()) / 2, icon.width(), icon.height());
}

QString TTalvaneSingleImageButton::CopyRight() const { return TalvaneUICopyRight(); }

// The Normal picture sets the size; the caption counts only when that picture is missing.
QSize TTalvaneSingleImageButton::sizeHint() const
{
    const QImage& back = pictures_[0];
    if (!back.isNull())
        return back.size();
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 16, fm.height() + 8);
}

void TTalvaneSingleImageButton::paintEvent(QPaintEvent*)
{
    const TButtonState state = ShownState();
    const int s = static_cast<int>(state);
    QPainter p(this);
    const QImage back = transparent_ ? TransparentPicture(pictures_[s]) : pictures_[s];
    if (!back.isNull())
        p.drawImage(0, 0, back);
    // transparent_ affects the background alone; the icon goes through TransparentPicture either
    // way.
    if (!bitmaps_[s].isNull())
        p.drawImage(IconRect().topLeft(), TransparentPicture(bitmaps_[s]));
    const bool pressed = state == TButtonState::Down;
    // The disabled colour also serves the caption while the button is pressed.
    p.setPen(!isEnabled() || pressed ? ToQColor(disabledColor_) : palette().color(QPalette::ButtonText));
    p.setFont(font());
    p.drawText(rect().translated(pressed ? QPoint(1, 1) : QPoint()), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

// ---------------------------------------------------------------------------------------
// TTalvaneSpeedButton
// ---------------------------------------------------------------------------------------

namespace {

// Whether layout (or a layout nested in it) places widget.
bool SpeedButtonLayoutHolds(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        // A nested layout appears as an item with no widget of its own, so it has to be searched
        // in turn.
        if (item->layout() && SpeedButtonLayoutHolds(item->layout(), widget))
            return true;
    }
    return false;
}

} // namespace

TTalvaneSpeedButton::TTalvaneSpeedButton(QWidget* parent)
    : THotTracking<QAbstractButton>(parent)
{
    // A click leaves the keyboard focus where it was, for example in an edit.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TTalvaneSpeedButton::SetLayout(TButtonLayout layout)
{
    layout_ = layout;
    update();
}

// Overwrites the stored icon size, so call SetIconSize after this, not before.
void TTalvaneSpeedButton::SetIcon(const QIcon& icon)
{
    setIcon(icon);
    const QList<QSize> sizes = icon.availableSizes();
    // The first listed size is taken. An icon that lists none gets 16 by 16, and a null icon gets
    // 0 by 0 so that it takes no room.
    const QSize size = sizes.isEmpty() ? (icon.isNull() ? QSize(0, 0) : QSize(16, 16)) : sizes.first();
    iconWidth_ = size.width();
    iconHeight_ = size.height();
    update();
}

void TTalvaneSpeedButton::SetDisabledIcon(const QIcon& icon)
{
    disabledIcon_ = icon;
    update();
}

void TTalvaneSpeedButton::SetIconSize(int width, int height)
{
    iconWidth_ = width;
    iconHeight_ = height;
    update();
}

void TTalvaneSpeedButton::SetColors(TColor light, TColor shadow, TColor face)
{
    light_ = light;
    shadow_ = shadow;
    face_ = face;
    update();
}

void TTalvaneSpeedButton::SetShowBorder(bool value)
{
    showBorder_ = value;
    update();
}

// When not transparent, Qt fills the background from the palette before paintEvent runs.
void TTalvaneSpeedButton::SetTransparent(bool value)
{
    transparent_ = value;
    setAutoFillBackground(!value);
    update();
}

// Switching on resizes at once; switching off leaves the width as it is.
void TTalvaneSpeedButton::SetAutoSize(bool value)
{
    autoSize_ = value;
    if (value)
        resize(AutoWidth(), height());
    update();
}

void TTalvaneSpeedButton::ApplySkinColor(TColor color)
{
    light_ = TintColor(light_, color);
    shadow_ = TintColor(shadow_, color);
    face_ = TintColor(face_, color);
    update();
}

// The icon adds width only when it stands beside the caption: caption 30 and icon 16 give 51, but
// 35 with the icon above or below.
int TTalvaneSpeedButton::AutoWidth() const
{
    const int tw = QFontMetrics(font()).horizontalAdvance(text());
    return layout_ == blGlyphLeft || layout_ == blGlyphRight ? tw + iconWidth_ + 5 : tw + 5;
}

QString TTalvaneSpeedButton::CopyRight() const { return TalvaneUICopyRight(); }

QSize TTalvaneSpeedButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const bool vertical = layout_ == blGlyphTop || layout_ == blGlyphBottom;
    // With a font height of 15 and an icon height of 16, side by side needs 16 + 6 = 22, stacked
    // needs 15 + 16 + 8 = 39.
    return QSize(AutoWidth() + 4, vertical ? fm.height() + iconHeight_ + 8 : std::max(fm.height(), iconHeight_) + 6);
}

void TTalvaneSpeedButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(e);
}

// Looks only at the parent's layout and those nested in it, since that is where a child widget is
// placed.
bool TTalvaneSpeedButton::InLayout() const
{
    const QWidget* parent = parentWidget();
    return parent && parent->layout() && SpeedButtonLayoutHolds(parent->layout(), this);
}

// Never more than the real width: given 100 by a layout with an automatic width of 51, the button
// paints 51.
int TTalvaneSpeedButton::PaintedWidth() const
{
    return autoSize_ ? std::min(width(), AutoWidth()) : width();
}

// Clicks count only on the painted part, so the spare room a layout gives does not react.
bool TTalvaneSpeedButton::hitButton(const QPoint& pos) const
{
    return pos.x() >= 0 && pos.x() < PaintedWidth() && pos.y() >= 0 && pos.y() < height();
}

void TTalvaneSpeedButton::paintEvent(QPaintEvent*)
{
    // The width follows the caption at every paint, as the button always did; inside a
    // layout the layout owns the geometry (growing past it would cover the neighbours), so
    // the button only paints its caption's width of the room it is given.
    if (autoSize_ && width() != AutoWidth() && !InLayout()) {
        // Nothing is painted in this round; the resize brings a new paint event, which finds the
        // width right and goes on.
        resize(AutoWidth(), height());
        return;
    }
    QPainter p(this);
    const int w = PaintedWidth(), h = height();
    // The border and face appear only under the pointer or while pressed, so an idle button shows
    // just icon and caption.
    if (showBorder_ && isEnabled() && (hot_ || isDown())) {
        p.fillRect(QRect(1, 1, w - 2, h - 2), ToQColor(face_));
        // Light and shadow change places while pressed, which makes the button look sunken.
        const QColor topLeft = ToQColor(isDown() ? shadow_ : light_);
        const QColor bottomRight = ToQColor(isDown() ? light_ : shadow_);
        // The four edges start and end one pixel short, leaving the corner pixels unpainted for a
        // slightly rounded look.
        p.fillRect(QRect(0, 1, 1, h - 2), topLeft);
        p.fillRect(QRect(1, 0, w - 2, 1), topLeft);
        p.fillRect(QRect(w - 1, 1, 1, h - 2), bottomRight);
        p.fillRect(QRect(1, h - 1, w - 2, 1), bottomRight);
    }
    const QFontMetrics fm(font());
    const int th = fm.height();
    const int iw = iconWidth_, ih = iconHeight_;
    QPoint iconAt;
    QRect textRect;
    switch (layout_) {
    case blGlyphLeft:
        iconAt = QPoint(2, (h - ih) / 2);
        // A QRect made from two points includes both, hence the -1 terms. With w 51, h 22, icon
        // width 16 and text height 15, the text covers x 20 to 48 and y 3 to 17.
        textRect = QRect(QPoint(iw + 4, (h - th) / 2), QPoint(w - 2 - 1, (h - th) / 2 + th - 1));
        break;
    case blGlyphRight:
        iconAt = QPoint(w - iw - 2, (h - ih) / 2);
        textRect = QRect(QPoint(2, (h - th) / 2), QPoint(w - iw - 4 - 1, (h - th) / 2 + th - 1));
        break;
    case blGlyphTop:
        iconAt = QPoint((w - iw) / 2, 2);
        // The caption sits 2 pixels below the icon, which itself starts 2 pixels down.
        textRect = QRect(QPoint(2, ih + 4), QPoint(w - 2 - 1, th + ih + 4 - 1));
        break;
    case blGlyphBottom:
        iconAt = QPoint((w - iw) / 2, h - ih - 2);
        // Counted up from the bottom edge: 2 pixels, the icon, 2 more pixels, then the caption.
        textRect = QRect(QPoint(2, h - ih - th - 4), QPoint(w - 2 - 1, h - ih - 4 - 1));
        break;
    }
    // Without a disabled icon the normal one is drawn, and the grey caption alone shows the state.
    const QIcon& shown = !isEnabled() && !disabledIcon_.isNull() ? disabledIcon_ : icon();
    if (!shown.isNull() && iw > 0 && ih > 0)
        p.drawPixmap(QRect(iconAt, QSize(iw, ih)), shown.pixmap(QSize(iw, ih)));
    p.setFont(font());
    p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : ToQColor(clGray));
    // Keeps a caption too long for its rectangle from running over the icon or the border.
    p.setClipRect(textRect);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text());
}

// ---------------------------------------------------------------------------------------
// TTalvaneRoundBorderPanel
// ---------------------------------------------------------------------------------------

TTalvaneRoundBorderPanel::TTalvaneRoundBorderPanel(QWidget* parent)
    : QFrame(parent)
{
    // The outline is drawn in paintEvent, so QFrame's own frame would only take room from the
    // contents.
    setFrameShape(QFrame::NoFrame);
}

void TTalvaneRoundBorderPanel::SetBorderColor(TColor color)
{
    border_ = color;
    update();
}

void TTalvaneRoundBorderPanel::SetBackColor(TColor color)
{
    back_ = color;
    update();
}

void TTalvaneRoundBorderPanel::SetRoundValue(unsigned value)
{
    round_ = value;
    update();
}

void TTalvaneRoundBorderPanel::ApplySkinColor(TColor color)
{
    border_ = TintColor(border_, color);
    back_ = TintColor(back_, color);
    update();
}

QString TTalvaneRoundBorderPanel::CopyRight() const { return TalvaneUICopyRight(); }

void TTalvaneRoundBorderPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ToQColor(border_), 1));
    p.setBrush(ToQColor(back_));
    // round_ is the corner's diameter: 10 gives a radius of 5, and 0 gives square corners.
    const qreal r = round_ / 2.0;
    // A pen 1 wide is centred on its path, so the half-pixel offset makes straight edges fill
    // whole pixels. At width 100 the path runs from 0.5 to 99.5 and the outline stays inside the
    // widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), r, r);
}

} // namespace talvane::ui
