/*
 * Runs a frameless dialog whose caption, border and buttons are painted from a skin's pictures and
 * whose mouse handlers do the work of a native frame. Changes of size, skin or options go through
 * Relayout, which cuts the window's outline at once but only marks the pictures as stale;
 * EnsureComposed rebuilds them at the next paint or query. HitTest sorts pointer positions into
 * caption, borders, buttons and client area, and the press, move and release handlers share hot_,
 * pressed_ and drag_ to turn those into clicks and drags. skinActive_ gates all of this: while it
 * is false, Relayout does nothing and the mouse handlers fall back on QDialog.
 */
#include "ui/controls/TalvaneSkinFrm.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace talvane::ui {

namespace {

// The empty result for caption, buttons and client is relied on: mousePressEvent tests it as a
// boolean to tell a border from the rest. A corner joins two edges, so one drag changes both width
// and height.
Qt::Edges EdgesOf(THitCode code)
{
    switch (code) {
    case THitCode::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case THitCode::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case THitCode::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case THitCode::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case THitCode::Left: return Qt::LeftEdge;
    case THitCode::Right: return Qt::RightEdge;
    case THitCode::Top: return Qt::TopEdge;
    case THitCode::Bottom: return Qt::BottomEdge;
    default: return {};
    }
}

// Opposite corners share a cursor because they are sized along the same diagonal. Caption, buttons
// and client area fall to the arrow.
Qt::CursorShape CursorOf(THitCode code)
{
    switch (code) {
    case THitCode::TopLeft:
    case THitCode::BottomRight: return Qt::SizeFDiagCursor;
    case THitCode::TopRight:
    case THitCode::BottomLeft: return Qt::SizeBDiagCursor;
    case THitCode::Left:
    case THitCode::Right: return Qt::SizeHorCursor;
    case THitCode::Top:
    case THitCode::Bottom: return Qt::SizeVerCursor;
    default: return Qt::ArrowCursor;
    }
}

// THitCode::Client doubles as "no button" in hot_ and pressed_, so this is false for both fields
// at rest.
bool IsButton(THitCode code)
{
    return code == THitCode::MinButton || code == THitCode::MaxButton || code == THitCode::Close;
}

// Copies source rectangle `from` of a picture into `to` of the painter, stretched; parts
// outside the picture are left out, so a short or narrow picture never reads past its end.
void Blit(QPainter& p, const QRect& to, const QImage& picture, const QRect& from)
{
    // Only the source is clipped, not the target: if 15 of 20 wanted rows exist, those 15 are
    // stretched over the whole of `to`.
    const QRect clipped = from & picture.rect();
    // A rectangle of negative width counts as empty too, so callers may pass the middle piece of a
    // window too narrow to have one.
    if (to.isEmpty() || clipped.isEmpty())
        return;
    p.drawImage(to, picture, clipped);
}

} // namespace

TTalvaneSkinForm::TTalvaneSkinForm(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint)
    , translator_(this)
{
    AssertUiThread();
    // Without tracking, move events arrive only while a button is held, and neither the hot
    // buttons nor the sizing cursors would follow the pointer.
    setMouseTracking(true);
    hotTimer_.setInterval(500);
    connect(&hotTimer_, &QTimer::timeout, this, [this] { ResetHotButtons(); });
    // skinActive_ is still false here, so the Relayout inside SetSkinName returns at once; the one
    // at the end of the constructor does the first real work.
    SetSkinName("Vista");
    skinActive_ = true;
    Relayout();
}

// With the flag down, Relayout and EnsureComposed return at once, so a late call during teardown
// builds no frame.
TTalvaneSkinForm::~TTalvaneSkinForm() { skinActive_ = false; }

QString TTalvaneSkinForm::CopyRight() const { return TalvaneUICopyRight(); }

// Relayout follows the translation so that a caption changed by it is fitted to its room again.
void TTalvaneSkinForm::LoadLanguage(const std::string& fileName)
{
    translator_.LoadLanguage(fileName);
    Relayout();
}

// Tints start from the colours and pictures now in skin_, not from the skin as loaded. SetSkinName
// replaces skin_ whole, so a tint made earlier is gone after it and has to be applied again.
void TTalvaneSkinForm::ApplySkinColor(TColor color)
{
    if (skin_.AllowChangeFormColor) {
        skin_.FormColor = TintColor(skin_.FormColor, color);
        ApplySkinToWindow();
    }
    // The masks are not among the tinted pictures: BuildRegion cuts the outline from them by the
    // transparent colour, so the shape stays valid and only the pictures need composing again.
    if (skin_.AllowChangeSkinColor && skinActive_) {
        for (QImage* picture : { &skin_.Left, &skin_.Caption, &skin_.Right, &skin_.Bottom, &skin_.Close, &skin_.Min,
                 &skin_.Max, &skin_.Restore })
            TintBitmap(*picture, color);
        captionStrip_ = QImage();   // composed when next drawn (EnsureComposed)
        update();
    }
}

void TTalvaneSkinForm::SetCustomCaption(const QString& caption)
{
    customCaption_ = caption;
    Relayout();
}

// Trimming serves the test alone. A custom caption of three spaces yields the window title, while
// " A " is returned with its spaces.
QString TTalvaneSkinForm::CaptionText() const
{
    return customCaption_.trimmed().isEmpty() ? windowTitle() : customCaption_;
}

void TTalvaneSkinForm::SetSkinName(const std::string& name)
{
    // Read completely before anything changes: a skin that fails leaves the old look.
    TSkin skin = LoadSkin(UIProgramFolder(), name);
    skinName_ = name;
    skin_ = std::move(skin);
    // This comes before Relayout because a raised minimum size can enlarge the window, and the
    // outline has to be cut for the final size.
    ApplySkinToWindow();
    Relayout();
}

void TTalvaneSkinForm::ApplySkinToWindow()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(skin_.FormColor));
    // The skin's text colour is for enabled controls: a disabled caption stays grey, as the
    // controls tell it apart only by that.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::WindowText, ToQColor(skin_.TextColor));
        p.setColor(group, QPalette::ButtonText, ToQColor(skin_.TextColor));
    }
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text })
        p.setColor(QPalette::Disabled, role, ToQColor(clGray));
    setPalette(p);
    // An embedded window takes only the colours: EmbedIn has cleared the margins and the minimum
    // size, and a change of skin must not bring them back.
    if (embedded_)
        return;
    setContentsMargins(skin_.LeftWidth, skin_.CaptionHeight, skin_.RightWidth, skin_.BottomHeight);
    // The minimum leaves at least one client pixel between the borders: borders of 4 and 4 give 9.
    // It only grows, so a larger minimum set by the caller, or left by an earlier skin, stays in
    // force.
    setMinimumSize(std::max(minimumWidth(), skin_.LeftWidth + skin_.RightWidth + 1),
        std::max(minimumHeight(), skin_.CaptionHeight + skin_.BottomHeight + 1));
}

QVBoxLayout* TTalvaneSkinForm::PlaceClientPanel(QWidget* panel, int stretch, bool filled)
{
    panel->setObjectName(QStringLiteral("pnlClient"));
    if (filled)
        panel->setAutoFillBackground(true);
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    if (!column) {
        column = new QVBoxLayout(this);
        // The window's own contentsMargins already keep the frame free; margins on the layout
        // would add a second gap inside it.
        column->setContentsMargins(0, 0, 0, 0);
    }
    column->addWidget(panel, stretch);
    return column;
}

// The option reaches both FrameLayout and HitTest through FrameOptions, so what is drawn and what
// the mouse meets change together. The two setters below work the same way.
void TTalvaneSkinForm::SetSizeable(bool value)
{
    options_.Sizeable = value;
    Relayout();
}

void TTalvaneSkinForm::SetDragByCaption(bool value)
{
    options_.DragByCaption = value;
    Relayout();
}

void TTalvaneSkinForm::SetShowCaptionButtons(bool value)
{
    options_.ShowCaptionButtons = value;
    Relayout();
}

// BuildRegion derives the window's maximum size from this flag, which is why the outline is built
// again although its shape does not depend on it.
void TTalvaneSkinForm::SetMaximizeToFullScreen(bool value)
{
    maximizeToFullScreen_ = value;
    Relayout();
}

// An empty value hands the look back to the real activation state, read by ActiveLook.
void TTalvaneSkinForm::SetPreviewActive(std::optional<bool> active)
{
    previewActive_ = active;
    Relayout();
}

// The two flags are set first on purpose. The calls below can resize the window, and with
// skinActive_ still true the resulting Relayout would put the mask and the size limit back.
void TTalvaneSkinForm::EmbedIn(QWidget& page)
{
    embedded_ = true;
    skinActive_ = false;   // no caption, border or outline of its own
    setParent(&page, Qt::Widget);
    clearMask();
    region_ = QRegion();
    setContentsMargins(0, 0, 0, 0);
    setMinimumSize(0, 0);
    // Lifts the screen-sized limit that BuildRegion set, so the page's layout alone decides the
    // size.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (!page.layout()) {
        auto* box = new QVBoxLayout(&page);
        box->setContentsMargins(0, 0, 0, 0);
    }
    page.layout()->addWidget(this);
}

bool TTalvaneSkinForm::ActiveLook() const { return previewActive_ ? *previewActive_ : isActiveWindow(); }

// There are two ways to be maximized: maximized_ is set by ToggleMaximize, which only changes the
// geometry, while the window state is set by the window manager.
bool TTalvaneSkinForm::IsMaximized() const { return maximized_ || (windowState() & Qt::WindowMaximized); }

void TTalvaneSkinForm::ToggleMaximize()
{
    if (isMinimized())
        return;
    // Both kinds of maximizing are undone, as both may hold at once. normalGeometry_ is used only
    // for the kind made here; for the other, clearing the window state is enough.
    if (IsMaximized()) {
        if (windowState() & Qt::WindowMaximized)
            setWindowState(windowState() & ~Qt::WindowMaximized);
        if (maximized_) {
            maximized_ = false;
            setGeometry(normalGeometry_);
        }
    } else {
        // Bounded by the work area, or by the whole screen for full-screen windows.
        QScreen* s = screen();
        // Saved before the geometry changes, since this is the rectangle the next toggle returns
        // to.
        normalGeometry_ = geometry();
        maximized_ = true;
        if (s)
            setGeometry(maximizeToFullScreen_ ? s->geometry() : s->availableGeometry());
    }
    // Needed even if the size did not change: the caption strip contains the maximize button,
    // whose picture swaps with the restore picture.
    Relayout();
}

void TTalvaneSkinForm::MinimizeButtonAction()
{
    if (closeOnMinimize_)
        close();
    else
        showMinimized();
}

// HasIcon is worked out at each call instead of being stored, so an icon set later counts. The
// attribute is tested because windowIcon() can also return the application's icon, which was not
// set on this window.
TFrameOptions TTalvaneSkinForm::FrameOptions() const
{
    TFrameOptions o = options_;
    o.HasIcon = testAttribute(Qt::WA_SetWindowIcon) || !skin_.Icon.isNull();
    return o;
}

// Computed afresh from the current size. layout_ is the copy kept from the last ComposeFrame and
// may be older until EnsureComposed has run.
TFrameLayout TTalvaneSkinForm::FrameLayout() const { return LayoutFrame(skin_, width(), height(), FrameOptions()); }

// Answering Client for a window without a skin sends presses, moves and double clicks on to
// QDialog.
THitCode TTalvaneSkinForm::HitTest(const QPoint& p) const
{
    if (!skinActive_)
        return THitCode::Client;
    return FrameHitTest(skin_, FrameLayout(), FrameOptions(), p.x(), p.y());
}

QFont TTalvaneSkinForm::CaptionFont() const
{
    QFont f = font();
    // A point size must be above zero for Qt, so a skin that gives none keeps the widget's own
    // size.
    if (skin_.CaptionFontSize > 0)
        f.setPointSize(skin_.CaptionFontSize);
    return f;
}

// Every change that can affect the outline or the frame's geometry ends here. Several calls before
// a paint cost several outlines but only one composition.
void TTalvaneSkinForm::Relayout()
{
    if (!skinActive_)
        return;
    // Noted before BuildRegion, whose setMaximumSize can shrink the window. A hidden window gets
    // no resize event for that, but the recorded size then differs from size() and EnsureComposed
    // starts over.
    composedSize_ = size();
    // The outline goes to the window system at once; the pictures wait until drawn.
    BuildRegion();
    captionStrip_ = QImage();
    update();
}

// Const because it only refreshes cached state, which lets the const getters call it. Anything
// that reads layout_, region_, shownCaption_ or the frame images needs this call first.
void TTalvaneSkinForm::EnsureComposed() const
{
    if (!skinActive_)
        return;
    auto* self = const_cast<TTalvaneSkinForm*>(this);
    // Relayout also empties the caption strip, so a changed size always leads on to ComposeFrame
    // below.
    if (composedSize_ != size())
        self->Relayout();
    // A null caption strip marks the frame's pictures as out of date: a window that opens
    // changes its title, font, colour and state many times before it is first drawn, and
    // composing them for each change cost more than the rest of its skin.
    if (captionStrip_.isNull())
        self->ComposeFrame();
}

const QRegion& TTalvaneSkinForm::FrameRegion() const
{
    EnsureComposed();
    return region_;
}

// The fitted text is a by-product of ComposeFrame, so asking for it composes the frame even if the
// window was never painted.
const QString& TTalvaneSkinForm::ShownCaption() const
{
    EnsureComposed();
    return shownCaption_;
}

// Reads the composed layout, so the frame has to be up to date. The empty rectangle for other
// codes makes DrawButton do nothing.
QRect TTalvaneSkinForm::ButtonRect(THitCode code) const
{
    switch (code) {
    case THitCode::MinButton: return layout_.MinButton;
    case THitCode::MaxButton: return layout_.MaxButton;
    case THitCode::Close: return layout_.CloseButton;
    default: return {};
    }
}

// The default must return some reference. Codes that are not buttons do not get this far, as
// DrawButton leaves on their empty rectangle.
const QImage& TTalvaneSkinForm::ButtonPicture(THitCode code) const
{
    switch (code) {
    case THitCode::MinButton: return skin_.Min;
    case THitCode::MaxButton: return IsMaximized() ? skin_.Restore : skin_.Max;
    default: return skin_.Close;
    }
}

void TTalvaneSkinForm::DrawButton(QPainter& p, THitCode code, int frame) const
{
    const QRect r = ButtonRect(code);
    if (r.isEmpty())
        return;
    // The restore picture is cut with the maximize button's frame size.
    const int frameWidth = code == THitCode::MinButton ? skin_.MinWidth
        : code == THitCode::MaxButton                  ? skin_.MaxWidth
                                                       : skin_.CloseWidth;
    // A button picture is a row of frames side by side: with a frame width of 20, frame 2 is cut
    // from x = 40. The cut has the size of the button's rectangle, so it is drawn unscaled where
    // the picture is large enough.
    Blit(p, r, ButtonPicture(code), QRect(frame * frameWidth, 0, r.width(), r.height()));
}

// Rebuilds the four frame images, layout_, buttonFrame_ and the fitted caption from the current
// size, skin and state. It leaves the outline alone, which is BuildRegion's part, and is reached
// only through EnsureComposed.
void TTalvaneSkinForm::ComposeFrame()
{
    const TSkin& s = skin_;
    const int cw = width(), ch = height();
    // A skin that does not allow deactivation keeps its active pictures in a window without focus.
    const bool active = ActiveLook() || !s.AllowDeactivateSkin;
    // Selects the active or inactive half of a picture. The side pictures hold the halves next to
    // each other, so edge multiplies a width; caption and bottom hold them one above the other, so
    // it multiplies a height.
    const int edge = active ? 0 : 1;
    // Base of a group of three frames: paintEvent adds 1 for pressed and 2 for hot, giving 0 to 2
    // when active and 3 to 5 when inactive.
    buttonFrame_ = active ? 0 : 3;
    layout_ = FrameLayout();

    // Caption strip.
    captionStrip_ = QImage(std::max(cw, 0), s.CaptionHeight, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and Blit leaves gaps where the skin has no picture, so
    // the form colour goes in first.
    captionStrip_.fill(ToQColor(s.FormColor));
    // A width or height of zero gives a null image, which cannot be painted on; icon, caption and
    // buttons are then skipped.
    if (!captionStrip_.isNull()) {
        QPainter p(&captionStrip_);
        const int capW = s.Caption.width(), capTop = edge * s.CaptionHeight;
        Blit(p, QRect(0, 0, s.LeftWidth, s.CaptionHeight), s.Left, QRect(edge * s.LeftWidth, 0, s.LeftWidth, s.CaptionHeight));
        if (s.LeftCaptionWidth > 0)
            Blit(p, QRect(s.LeftWidth, 0, s.LeftCaptionWidth, s.CaptionHeight), s.Caption,
                QRect(0, capTop, s.LeftCaptionWidth, s.CaptionHeight));
        // The middle takes what the fixed pieces leave. With a width of 300, sides of 10 and
        // caption ends of 50 and 40, it runs from 60 to 250, and the picture's centre is stretched
        // over those 190 pixels. In a narrow window the width turns negative and Blit skips it.
        const int middleFrom = s.LeftWidth + s.LeftCaptionWidth;
        const int middleTo = cw - s.RightWidth - s.RightCaptionWidth;
        Blit(p, QRect(middleFrom, 0, middleTo - middleFrom, s.CaptionHeight), s.Caption,
            QRect(s.LeftCaptionWidth, capTop, capW - s.LeftCaptionWidth - s.RightCaptionWidth, s.CaptionHeight));
        Blit(p, QRect(cw - s.RightWidth, 0, s.RightWidth, s.CaptionHeight), s.Right,
            QRect(edge * s.RightWidth, 0, s.RightWidth, s.CaptionHeight));
        if (s.RightCaptionWidth > 0)
            Blit(p, QRect(cw - s.RightWidth - s.RightCaptionWidth, 0, s.RightCaptionWidth, s.CaptionHeight), s.Caption,
                QRect(capW - s.RightCaptionWidth, capTop, s.RightCaptionWidth, s.CaptionHeight));

        // Icon: the window's own, else the skin's, else the skin's picture.
        if (!layout_.Icon.isEmpty()) {
            const QIcon icon = testAttribute(Qt::WA_SetWindowIcon) ? windowIcon() : s.Icon;
            icon.paint(&p, layout_.Icon);
        } else if (!layout_.IconBitmap.isEmpty()) {
            p.drawImage(layout_.IconBitmap.topLeft(), TransparentPictureOf(s.IconBitmap, s.TransparentColor));
        }

        // Caption text, cut to the room left of the buttons.
        const QFont font = CaptionFont();
        const QFontMetrics fm(font);
        const int room = CaptionRoom(s, cw);
        // Measured with the same font that draws the text below; the widget's own font may differ
        // in size and would misjudge the fit.
        shownCaption_ = ShortenCaption(CaptionText(), room, [&fm](const QString& t) { return fm.horizontalAdvance(t); });
        if (!shownCaption_.isEmpty()) {
            p.setFont(font);
            // Uses ActiveLook() and not `active`: with a skin that keeps its active pictures, the
            // text colour still shows the loss of focus.
            p.setPen(ToQColor(ActiveLook() ? s.CaptionActiveColor : s.CaptionDeActiveColor));
            // Centres by the nominal font size, then shifts by half the rows above the caption's
            // middle. A height of 30, size 12 and CaptionTop 4 give 9 - 1 + 2 = 10.
            const int y = (s.CaptionHeight - s.CaptionFontSize) / 2 - 1 + s.CaptionTop / 2;
            // drawText clips to this rectangle, so it is one widest glyph larger than the room,
            // and a negative room counts as zero.
            p.drawText(QRect(s.CaptionTextLeft, y, std::max(room, 0) + fm.maxWidth(), fm.height()),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shownCaption_);
        }

        // Buttons go into the strip in their resting frame. The hot and pressed frames are painted
        // over it by paintEvent, so hovering needs no new composition.
        for (THitCode b : { THitCode::Close, THitCode::MaxButton, THitCode::MinButton })
            DrawButton(p, b, buttonFrame_);
    }

    // Edges: the edge row stretched down, the bottom corner at the bottom.
    const int edgeHeight = std::max(ch - s.CaptionHeight, 0);
    const int leftH = s.Left.height(), rightH = s.Right.height();
    leftEdge_ = QImage(s.LeftWidth, edgeHeight, QImage::Format_RGB32);
    leftEdge_.fill(ToQColor(s.FormColor));
    if (!leftEdge_.isNull()) {
        QPainter p(&leftEdge_);
        // A single row, the first below the caption, is stretched down the whole side; the corner
        // from the picture's last rows is then painted over its lower end, so this order matters.
        Blit(p, QRect(0, 0, s.LeftWidth, edgeHeight), s.Left, QRect(edge * s.LeftWidth, s.CaptionHeight, s.LeftWidth, 1));
        Blit(p, QRect(0, edgeHeight - s.BottomHeight, s.LeftWidth, s.BottomHeight), s.Left,
            QRect(edge * s.LeftWidth, leftH - s.BottomHeight, s.LeftWidth, s.BottomHeight));
    }
    rightEdge_ = QImage(s.RightWidth, edgeHeight, QImage::Format_RGB32);
    rightEdge_.fill(ToQColor(s.FormColor));
    if (!rightEdge_.isNull()) {
        QPainter p(&rightEdge_);
        // Here the stretched row stops above the corner instead of running beneath it.
        Blit(p, QRect(0, 0, s.RightWidth, edgeHeight - s.BottomHeight), s.Right,
            QRect(edge * s.RightWidth, s.CaptionHeight, s.RightWidth, 1));
        Blit(p, QRect(0, edgeHeight - s.BottomHeight, s.RightWidth, s.BottomHeight), s.Right,
            QRect(edge * s.RightWidth, rightH - s.BottomHeight, s.RightWidth, s.BottomHeight));
    }
    // The corners belong to the side images, so the bottom image spans only the width between
    // them.
    const int bottomWidth = std::max(cw - s.LeftWidth - s.RightWidth, 0);
    bottomEdge_ = QImage(bottomWidth, s.BottomHeight, QImage::Format_RGB32);
    bottomEdge_.fill(ToQColor(s.FormColor));
    if (!bottomEdge_.isNull()) {
        QPainter p(&bottomEdge_);
        const int top = edge * s.BottomHeight, bw = s.Bottom.width();
        if (s.LeftBottomWidth > 0)
            Blit(p, QRect(0, 0, s.LeftBottomWidth, s.BottomHeight), s.Bottom, QRect(0, top, s.LeftBottomWidth, s.BottomHeight));
        // One column, the first after the left end piece, is stretched across the middle.
        Blit(p, QRect(s.LeftBottomWidth, 0, bottomWidth - s.LeftBottomWidth - s.RightBottomWidth, s.BottomHeight), s.Bottom,
            QRect(s.LeftBottomWidth, top, 1, s.BottomHeight));
        if (s.RightBottomWidth > 0)
            Blit(p, QRect(bottomWidth - s.RightBottomWidth, 0, s.RightBottomWidth, s.BottomHeight), s.Bottom,
                QRect(bw - s.RightBottomWidth, top, s.RightBottomWidth, s.BottomHeight));
    }
}

// Adds up the outline from masks, where transparent pixels shape the corners, and plain rectangles
// for the straight parts and the client area.
void TTalvaneSkinForm::BuildRegion()
{
    const TSkin& s = skin_;
    const int cw = width(), ch = height();
    const TColor t = s.TransparentColor;
    QRegion r;
    r += CreateBitmapRegion(0, 0, s.LeftMask, t);
    if (s.LeftCaptionWidth > 0)
        r += CreateBitmapRegion(s.LeftWidth, 0, s.CaptionMask.copy(0, 0, s.LeftCaptionWidth, s.CaptionHeight), t);
    // A QRect made from two points includes both, hence the -1. With a width of 300, sides of 10
    // and caption ends of 50 and 40 it covers columns 60 to 249, the same stretch ComposeFrame
    // paints. Rows above CaptionTop stay outside the window here.
    r += QRect(QPoint(s.LeftWidth + s.LeftCaptionWidth, s.CaptionTop), QPoint(cw - s.RightWidth - s.RightCaptionWidth - 1, s.CaptionHeight - 1));
    if (s.RightCaptionWidth > 0)
        r += CreateBitmapRegion(cw - s.RightWidth - s.CaptionMask.width(), 0, s.CaptionMask, t);
    r += CreateBitmapRegion(cw - s.RightWidth, 0, s.RightMask, t);
    r += QRect(QPoint(0, s.CaptionHeight), QPoint(s.LeftWidth - 1, ch - s.BottomHeight - 1));
    // The same mask is placed a second time with its foot on the window's bottom edge, so its last
    // rows shape the bottom corner.
    r += CreateBitmapRegion(0, ch - s.LeftMask.height(), s.LeftMask, t);
    r += QRect(QPoint(cw - s.RightWidth, s.CaptionHeight), QPoint(cw - 1, ch - s.BottomHeight - 1));
    r += CreateBitmapRegion(cw - s.RightWidth, ch - s.RightMask.height(), s.RightMask, t);
    if (s.LeftBottomWidth > 0)
        r += CreateBitmapRegion(s.LeftWidth, ch - s.BottomHeight, s.BottomMask, t);
    if (s.RightBottomWidth > 0)
        r += CreateBitmapRegion(cw - s.RightWidth - s.BottomMask.width(), ch - s.BottomHeight, s.BottomMask, t);
    r += QRect(QPoint(s.LeftWidth + s.LeftBottomWidth, ch - s.BottomHeight), QPoint(cw - s.RightWidth - s.RightBottomWidth - 1, ch - 1));
    r += QRect(QPoint(s.LeftWidth, s.CaptionHeight), QPoint(cw - s.RightWidth - 1, ch - s.BottomHeight - 1));
    // Pieces of the masks placed outside a small window would reach past it.
    r &= QRect(0, 0, cw, ch);
    region_ = r;
    // The offscreen platform (tests, the gallery) has no window shapes; the region is kept.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        setMask(region_);
    // maximumSize() is also the upper bound for the manual resize in mouseMoveEvent, so no drag
    // makes the window larger than this area.
    if (QScreen* sc = screen()) {
        const QRect area = maximizeToFullScreen_ ? sc->geometry() : sc->availableGeometry();
        setMaximumSize(area.size());
    }
}

void TTalvaneSkinForm::paintEvent(QPaintEvent*)
{
    EnsureComposed();
    QPainter p(this);
    const TSkin& s = skin_;
    // Done before the test for the skin, so an embedded window still gets its background colour.
    p.fillRect(rect(), ToQColor(s.FormColor));
    if (!skinActive_)
        return;
    p.drawImage(0, 0, captionStrip_);
    p.drawImage(0, s.CaptionHeight, leftEdge_);
    p.drawImage(width() - s.RightWidth, s.CaptionHeight, rightEdge_);
    p.drawImage(s.LeftWidth, height() - s.BottomHeight, bottomEdge_);
    // A held button looks pressed only while the pointer is on it. When the pointer slides off,
    // hot_ falls back to Client and the resting picture in the strip shows through, a sign that
    // releasing there does nothing.
    if (IsButton(pressed_) && pressed_ == hot_)
        DrawButton(p, pressed_, buttonFrame_ + 1);
    else if (IsButton(hot_))
        DrawButton(p, hot_, buttonFrame_ + 2);
}

void TTalvaneSkinForm::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    Relayout();
}

void TTalvaneSkinForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // A display change moves the bounds of maximizing.
    if (!watchingScreens_ && windowHandle()) {
        watchingScreens_ = true;
        const auto watch = [this](QScreen* s) {
            if (s)
                connect(s, &QScreen::availableGeometryChanged, this, [this] { Relayout(); });
        };
        watch(windowHandle()->screen());
        // On a move to another screen that screen has to be watched as well, and the maximum size
        // follows its area.
        connect(windowHandle(), &QWindow::screenChanged, this, [this, watch](QScreen* s) {
            watch(s);
            Relayout();
        });
    }
}

void TTalvaneSkinForm::changeEvent(QEvent* e)
{
    QDialog::changeEvent(e);
    // These events alter the look, the caption, the icon or the restore picture but not the
    // outline, so only the strip is marked stale. A change of size comes through resizeEvent.
    switch (e->type()) {
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::FontChange:
        if (skinActive_) {
            captionStrip_ = QImage();   // composed when next drawn (EnsureComposed)
            update();
        }
        break;
    default:
        break;
    }
}

void TTalvaneSkinForm::SetHot(THitCode code)
{
    // Moves within the same area end here, which saves a repaint for each of them.
    if (hot_ == code)
        return;
    hot_ = code;
    // The timer runs only while a button is lit; its tick checks whether the pointer is still
    // there.
    if (IsButton(code))
        hotTimer_.start();
    else
        hotTimer_.stop();
    update();
}

// Called by hotTimer_ every 500 ms, so a highlight left behind lasts about half a second at most.
void TTalvaneSkinForm::ResetHotButtons()
{
    // The pointer may leave the window without a further move reaching it.
    EnsureComposed();   // the buttons' places are the composed frame's
    if (IsButton(hot_) && !ButtonRect(hot_).contains(mapFromGlobal(QCursor::pos())))
        SetHot(THitCode::Client);
}

void TTalvaneSkinForm::mousePressEvent(QMouseEvent* e)
{
    if (!skinActive_ || e->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(e);
        return;
    }
    const THitCode code = HitTest(e->position().toPoint());
    if (IsButton(code)) {
        // Setting both makes the next paint show the pressed frame at once. The action itself
        // waits for the release.
        pressed_ = code;
        hot_ = code;
        update();
        return;
    }
    if (code == THitCode::Caption) {
        // A maximized window takes the press without starting a drag, since moving it would leave
        // it marked as maximized away from its place.
        if (IsMaximized())
            return;
        drag_ = Drag::PendingMove;
    } else if (Qt::Edges edges = EdgesOf(code)) {
        if (IsMaximized())
            return;
        drag_ = Drag::PendingResize;
        dragEdges_ = edges;
    } else {
        QDialog::mousePressEvent(e);
        return;
    }
    // Global coordinates, because the window moves under the pointer during a drag and local ones
    // would shift with it.
    dragStart_ = e->globalPosition().toPoint();
    dragGeometry_ = geometry();
}

// A drag goes from pending to active once the pointer has travelled far enough, then either to the
// window manager or on by hand. Hot buttons and cursors are handled only when no drag is under
// way.
void TTalvaneSkinForm::mouseMoveEvent(QMouseEvent* e)
{
    bool handOver = false;
    if (drag_ == Drag::PendingMove || drag_ == Drag::PendingResize) {
        // The release may have gone elsewhere; a move without the left button held drops the
        // waiting drag.
        if (!(e->buttons() & Qt::LeftButton)) {
            drag_ = Drag::None;
        } else if ((e->globalPosition().toPoint() - dragStart_).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
            drag_ = drag_ == Drag::PendingMove ? Drag::Move : Drag::Resize;
            handOver = true;
        }
        if (!handOver)
            return;
    }
    if (drag_ == Drag::Move) {
        // Counted from the start of the drag and not from the last event, so lost or merged moves
        // cause no drift.
        move(dragGeometry_.topLeft() + (e->globalPosition().toPoint() - dragStart_));
    } else if (drag_ == Drag::Resize) {
        const QPoint d = e->globalPosition().toPoint() - dragStart_;
        QRect g = dragGeometry_;
        // The opposite edge stays fixed and the dragged one is clamped. QRect's right() is left +
        // width - 1: with left 100, right 299 and a minimum width of 150, left may go up to 299 +
        // 1 - 150 = 150. Without the clamp, a left or top edge dragged past the limit would push
        // the whole window along.
        const QSize minSize = minimumSize().expandedTo(QSize(1, 1)), maxSize = maximumSize();
        if (dragEdges_ & Qt::LeftEdge)
            g.setLeft(std::clamp(g.left() + d.x(), g.right() + 1 - maxSize.width(), g.right() + 1 - minSize.width()));
        if (dragEdges_ & Qt::RightEdge)
            g.setRight(std::clamp(g.right() + d.x(), g.left() - 1 + minSize.width(), g.left() - 1 + maxSize.width()));
        if (dragEdges_ & Qt::TopEdge)
            g.setTop(std::clamp(g.top() + d.y(), g.bottom() + 1 - maxSize.height(), g.bottom() + 1 - minSize.height()));
        if (dragEdges_ & Qt::BottomEdge)
            g.setBottom(std::clamp(g.bottom() + d.y(), g.top() - 1 + minSize.height(), g.top() - 1 + maxSize.height()));
        setGeometry(g);
    }
    if (drag_ == Drag::Move || drag_ == Drag::Resize) {
        // Moved by the distance travelled so far, the window goes to the window manager, which
        // follows the pointer from where it is now; without one it follows by hand.
        if (handOver && windowHandle()
            && (drag_ == Drag::Move ? windowHandle()->startSystemMove() : windowHandle()->startSystemResize(dragEdges_)))
            drag_ = Drag::None;
        return;
    }
    if (!skinActive_) {
        QDialog::mouseMoveEvent(e);
        return;
    }
    const THitCode code = HitTest(e->position().toPoint());
    // While one button is held no other can light up; only a return to the held one makes it hot
    // again.
    if (pressed_ == THitCode::Client)
        SetHot(IsButton(code) ? code : THitCode::Client);
    else
        SetHot(code == pressed_ ? code : THitCode::Client);
    setCursor(options_.Sizeable ? CursorOf(code) : Qt::ArrowCursor);
    QDialog::mouseMoveEvent(e);
}

void TTalvaneSkinForm::mouseReleaseEvent(QMouseEvent* e)
{
    // Also ends a press that never travelled far enough, in which case the window has not moved.
    if (drag_ != Drag::None) {
        drag_ = Drag::None;
        return;
    }
    if (!IsButton(pressed_) || e->button() != Qt::LeftButton) {
        QDialog::mouseReleaseEvent(e);
        return;
    }
    // Kept in a local and cleared before the action, so code run by closing or minimizing finds no
    // button held.
    const THitCode pressed = pressed_;
    pressed_ = THitCode::Client;
    const THitCode code = HitTest(e->position().toPoint());
    update();
    // Releasing away from the pressed button cancels the click.
    if (code != pressed)
        return;
    SetHot(THitCode::Client);
    if (code == THitCode::MinButton)
        MinimizeButtonAction();
    else if (code == THitCode::MaxButton)
        ToggleMaximize();
    else
        close();
}

void TTalvaneSkinForm::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (skinActive_ && options_.Sizeable && e->button() == Qt::LeftButton
        && HitTest(e->position().toPoint()) == THitCode::Caption) {
        ToggleMaximize();
        return;
    }
    // QWidget's default treats a double click as a press and calls mousePressEvent, so the second
    // of two quick clicks on a button still counts.
    QDialog::mouseDoubleClickEvent(e);
}

void TTalvaneSkinForm::leaveEvent(QEvent* e)
{
    // While a button is held, moves keep arriving from outside the window and mouseMoveEvent looks
    // after hot_ itself.
    if (pressed_ == THitCode::Client)
        SetHot(THitCode::Client);
    unsetCursor();
    QDialog::leaveEvent(e);
}

// Plain Esc and Enter are settled here and do not reach QDialog, whose own handling would reject
// the dialog or press a default button of its choosing.
void TTalvaneSkinForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Esc closes only a window that names a cancel button.
        if (cancelButton_ && cancelButton_->isEnabled())
            cancelButton_->click();
        else
            e->ignore();
        return;
    }
    // Enter on the keypad carries KeypadModifier, which is masked out; any other modifier passes
    // the key on to QDialog.
    const bool enter = (e->key() == Qt::Key_Return && e->modifiers() == Qt::NoModifier)
        || (e->key() == Qt::Key_Enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (enter) {
        // QDialog presses the first default button among all its descendants, those of the
        // boxes this window owns too: Enter typed here would answer a notice the user has not
        // read. Only this window's own default button answers it.
        for (QPushButton* button : findChildren<QPushButton*>()) {
            // The first match ends the search even when it is disabled: Enter then does nothing
            // and no other button is tried.
            if (button->window() == this && button->isDefault() && button->isVisible()) {
                if (button->isEnabled())
                    button->click();
                return;
            }
        }
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace talvane::ui
