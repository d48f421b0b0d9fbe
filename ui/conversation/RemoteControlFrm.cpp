/*
 * Shows a remote screen and turns mouse and key events over it into viewer input. SetScreenSize
 * and ShowRegion write into the form's screen_ buffer, and the picture widget paints straight from
 * that same buffer. Input travels from the picture's OnInput to the form's OnInput, while the
 * buttons call the handlers set by the owner, which reports back through ShowControl and
 * ShowPlacement. One viewer is registered at a time, and Dispose takes it out of that slot before
 * its deferred deletion.
 */
#include "ui/conversation/RemoteControlFrm.h"

#include "core/common/TalvaneTypes.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMultiLanguage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace talvane::conversation {

namespace {

// The QPointer turns null by itself when the form is destroyed, so a lookup never yields a
// dangling pointer. It is returned by reference so that callers can also assign the slot.
QPointer<TRemoteControlForm>& ViewerInstance()
{
    static QPointer<TRemoteControlForm> form;
    return form;
}

ui::TTalvaneSpeedButton* ViewerButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new ui::TTalvaneSpeedButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->SetAutoSize(true);
    b->SetShowBorder(true);
    b->setFixedHeight(21);
    return b;
}

QFrame* ViewerPanel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    // Without this the panel would not paint its own Window colour, and the palette set in
    // ApplyColor would not show.
    f->setAutoFillBackground(true);
    return f;
}

} // namespace

// ---- the picture ----

TRemoteControlImage::TRemoteControlImage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgRCScreen"));
    // Without tracking, Qt reports moves only while a button is held, and plain pointer movement
    // would not reach OnInput.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ForbiddenCursor);
    // Qt no longer clears the background before painting, so paintEvent must cover the whole
    // widget: either the white fill or the picture, whose size the widget takes in SetScreen.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The screen is borrowed, not copied, and must stay alive while it is set here. The widget takes
// the screen's size one to one, with 1 x 1 as the least, so an empty 0 x 0 screen still gives a
// valid widget. Passing null keeps the old size and paints white.
void TRemoteControlImage::SetScreen(const TRemoteScreen* screen)
{
    screen_ = screen;
    if (screen_)
        setFixedSize(std::max(1, screen_->Width()), std::max(1, screen_->Height()));
    update();
}

// Screen and widget coordinates are the same because the picture is drawn unscaled at 0,0, so a
// changed region can be passed to update() as it is.
void TRemoteControlImage::Changed(int left, int top, int width, int height) { update(left, top, width, height); }

void TRemoteControlImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!screen_ || screen_->Width() == 0) {
        p.fillRect(rect(), Qt::white);
        return;
    }
    // A view of the screen's own buffer: painted straight from it, no copy.
    const QImage image(screen_->Pixels().data(), screen_->Width(), screen_->Height(), screen_->Width() * 4,
        QImage::Format_RGB32);
    // Qt clips the painter to the region being updated, so drawing the whole image after a small
    // change repaints just that part.
    p.drawImage(0, 0, image);
}

// The event is accepted even without a handler, so it does not travel on to the parent widgets.
// Fractions are cut off (12.7 becomes 12). During a drag with a button held, Qt keeps sending
// moves from outside the widget, so X and Y can be negative or beyond the picture; they are passed
// on unchanged.
void TRemoteControlImage::Mouse(QMouseEvent* event, TViewerInputKind kind)
{
    event->accept();
    if (!OnInput)
        return;
    TViewerInput in;
    in.Kind = kind;
    in.X = int(event->position().x());
    in.Y = int(event->position().y());
    OnInput(in);
}

void TRemoteControlImage::mouseMoveEvent(QMouseEvent* e) { Mouse(e, TViewerInputKind::Move); }

void TRemoteControlImage::mousePressEvent(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton)
        Mouse(e, TViewerInputKind::LeftDown);
    else if (e->button() == Qt::RightButton)
        Mouse(e, TViewerInputKind::RightDown);
    else
        e->accept();
}

void TRemoteControlImage::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        Mouse(e, TViewerInputKind::LeftUp);
    else if (e->button() == Qt::RightButton)
        Mouse(e, TViewerInputKind::RightUp);
    else
        e->accept();
}

// Qt sends a double click in place of the second press, so the left button gives LeftDown, LeftUp,
// LeftDoubleClick, LeftUp. For the right button the event is sent as another RightDown; otherwise
// the RightUp that follows would have no press before it.
void TRemoteControlImage::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        Mouse(e, TViewerInputKind::LeftDoubleClick);
    else if (e->button() == Qt::RightButton)
        Mouse(e, TViewerInputKind::RightDown);
    else
        e->accept();
}

void TRemoteControlImage::keyPressEvent(QKeyEvent* e)
{
    e->accept();
    if (OnInput)
        OnInput(ViewerKeyInput(*e, true));
}

void TRemoteControlImage::keyReleaseEvent(QKeyEvent* e)
{
    e->accept();
    // While a key is held, Qt sends repeated release and press pairs. The repeated releases are
    // dropped and the presses kept, so a held key gives KeyDown, KeyDown, ... and a single KeyUp
    // at the end.
    if (OnInput && !e->isAutoRepeat())
        OnInput(ViewerKeyInput(*e, false));
}

// Returning false stops Tab and Shift+Tab from moving the focus, so they arrive in keyPressEvent
// and are sent like other keys.
bool TRemoteControlImage::focusNextPrevChild(bool) { return false; }

// Carries just the key code, without text or modifier state: Shift+A comes as two key events, one
// for each key.
TViewerInput ViewerKeyInput(const QKeyEvent& event, bool down)
{
    TViewerInput in;
    in.Kind = down ? TViewerInputKind::KeyDown : TViewerInputKind::KeyUp;
    in.VirtualKey = VirtualKeyOfQtKey(event.key());
    return in;
}

// ---- the window ----

TRemoteControlForm* RemoteControlForm() { return ViewerInstance(); }

// When a viewer is already registered it is returned as it is and parent is ignored. The form is
// not shown here.
TRemoteControlForm* OpenRemoteControlForm(QWidget* parent)
{
    if (!ViewerInstance())
        ViewerInstance() = new TRemoteControlForm(parent);
    return ViewerInstance();
}

TRemoteControlForm::TRemoteControlForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RemoteControlForm"));
    setWindowTitle(QStringLiteral("远程协助"));
    // An accepted close deletes the form, which is why closeEvent ignores the close while OnStop
    // is there to end the session.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlClient = ViewerPanel(this, "pnlClient");
    outer->addWidget(pnlClient);
    auto* column = new QVBoxLayout(pnlClient);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnlTop = ViewerPanel(pnlClient, "pnlTop");
    pnlTop->setFixedHeight(23);
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(4, 1, 4, 1);
    top->setSpacing(4);
    top->addStretch(1);
    btReleaseControl = ViewerButton(pnlTop, "btReleaseControl", QStringLiteral("释放控制"));
    btClose = ViewerButton(pnlTop, "btClose", QStringLiteral("断开连接"));
    btUP = ViewerButton(pnlTop, "btUP", QStringLiteral("浮动窗口"));
    btFullScreen = ViewerButton(pnlTop, "btFullScreen", QStringLiteral("全屏"));
    for (auto* b : { btReleaseControl, btClose, btUP, btFullScreen })
        top->addWidget(b);
    column->addWidget(pnlTop);

    pnlRCWorkArea = new QFrame(pnlClient);
    pnlRCWorkArea->setObjectName(QStringLiteral("pnlRCWorkArea"));
    pnlRCWorkArea->setFrameShape(QFrame::Box);
    pnlRCWorkArea->setLineWidth(1);
    auto* work = new QVBoxLayout(pnlRCWorkArea);
    work->setContentsMargins(1, 1, 1, 1);
    work->setSpacing(0);
    pnlScreen = new QFrame(pnlRCWorkArea);
    pnlScreen->setObjectName(QStringLiteral("pnlScreen"));
    pnlScreen->setAutoFillBackground(true);
    QPalette strip = pnlScreen->palette();
    strip.setColor(QPalette::Window, ui::ToQColor(14809087));
    pnlScreen->setPalette(strip);
    auto* stripRow = new QHBoxLayout(pnlScreen);
    stripRow->setContentsMargins(4, 1, 4, 1);
    lblRCState2 = new QLabel(pnlScreen);
    lblRCState2->setObjectName(QStringLiteral("lblRCState2"));
    stripRow->addWidget(lblRCState2, 1);
    btCloseFullScreen = ViewerButton(pnlScreen, "btCloseFullScreen", QStringLiteral("退出全屏"));
    btRelaseControl1 = ViewerButton(pnlScreen, "btRelaseControl1", QStringLiteral("释放控制"));
    btClose2 = ViewerButton(pnlScreen, "btClose2", QStringLiteral("断开连接"));
    for (auto* b : { btCloseFullScreen, btRelaseControl1, btClose2 })
        stripRow->addWidget(b);
    pnlScreen->hide();
    work->addWidget(pnlScreen);
    ScrollBoxRC = new QScrollArea(pnlRCWorkArea);
    ScrollBoxRC->setObjectName(QStringLiteral("ScrollBoxRC"));
    ScrollBoxRC->setFrameShape(QFrame::NoFrame);
    ScrollBoxRC->setAlignment(Qt::AlignCenter);
    ScrollBoxRC->setBackgroundRole(QPalette::Base);
    imgRCScreen = new TRemoteControlImage;
    imgRCScreen->SetScreen(&screen_);
    // The picture was created without a parent; the scroll area takes ownership of it here.
    ScrollBoxRC->setWidget(imgRCScreen);
    work->addWidget(ScrollBoxRC, 1);
    column->addWidget(pnlRCWorkArea, 1);

    pnlBottom = ViewerPanel(pnlClient, "pnlBottom");
    pnlBottom->setFixedHeight(21);
    auto* bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(6, 0, 6, 0);
    lblRCState = new QLabel(pnlBottom);
    lblRCState->setObjectName(QStringLiteral("lblRCState"));
    bottom->addWidget(lblRCState, 1);
    column->addWidget(pnlBottom);

    // The handlers are members read at the moment of the click, so they can be set or replaced
    // after construction, and an unset one does nothing.
    auto run = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    connect(btReleaseControl, &QAbstractButton::clicked, this, [this, run] { run(OnRelease); });
    connect(btRelaseControl1, &QAbstractButton::clicked, this, [this, run] { run(OnRelease); });
    // Both disconnect buttons go through close(), so they end in closeEvent and its OnStop call
    // just as the window's own close does.
    connect(btClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btClose2, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btFullScreen, &QAbstractButton::clicked, this, [this, run] { run(OnFullScreen); });
    connect(btCloseFullScreen, &QAbstractButton::clicked, this, [this, run] { run(OnFloat); });
    connect(btUP, &QAbstractButton::clicked, this, [this, run] { run(Docked() ? OnFloat : OnDock); });
    imgRCScreen->OnInput = [this](const TViewerInput& in) {
        if (OnInput)
            OnInput(in);
    };
    resize(811, 665);
}

TRemoteControlForm::~TRemoteControlForm()
{
    // Deletion is deferred after Dispose, so a newer viewer may already hold the slot; the
    // comparison keeps this destructor from clearing it.
    if (ViewerInstance() == this)
        ViewerInstance() = nullptr;
}

void TRemoteControlForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneMultiLanguage translator(this);
    translator.LoadLanguage(fileName);
}

void TRemoteControlForm::ApplyColor(ui::TColor color)
{
    auto paint = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
    };
    paint(pnlClient, ui::ToQColor(color));
    paint(pnlTop, ui::ToQColor(ui::TintColor(0xEFD8C4, color)));
    paint(pnlBottom, ui::ToQColor(ui::TintColor(0xEFD8C4, color)));
    QPalette border = pnlRCWorkArea->palette();
    // A plain box frame is drawn in the WindowText colour, so this role sets the border.
    border.setColor(QPalette::WindowText, ui::ToQColor(ui::TintColor(10513231, color)));
    border.setColor(QPalette::Window, Qt::white);
    pnlRCWorkArea->setPalette(border);
    for (auto* b : { btReleaseControl, btClose, btUP, btFullScreen })
        b->ApplySkinColor(color);
    // The full-screen strip has its own base colour, and its buttons are skinned with the tinted
    // result so that they match the strip rather than the top bar.
    const ui::TColor strip = ui::TintColor(14809087, color);
    paint(pnlScreen, ui::ToQColor(strip));
    for (auto* b : { btCloseFullScreen, btRelaseControl1, btClose2 })
        b->ApplySkinColor(strip);
}

void TRemoteControlForm::SetScreenSize(int width, int height)
{
    if (!screen_.Resize(width, height))
        return;
    // The same pointer is set again so that the widget takes the new size and repaints; after a
    // refused Resize the size and scroll position stay as they were.
    imgRCScreen->SetScreen(&screen_);
    Centre();
}

void TRemoteControlForm::ShowRegion(int left, int top, int width, int height, const TBitmap& picture)
{
    // A region the screen does not accept causes no repaint.
    if (screen_.Apply(left, top, width, height, picture))
        imgRCScreen->Changed(left, top, width, height);
}

// Changes the cursor and the texts; input still goes to OnInput whether or not control is granted.
// Both labels are set because the bottom bar and the full-screen strip replace each other in
// ShowPlacement.
void TRemoteControlForm::ShowControl(bool granted, const std::string& stateText)
{
    imgRCScreen->setCursor(granted ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    lblRCState->setText(QString::fromStdString(stateText));
    lblRCState2->setText(QString::fromStdString(stateText));
}

void TRemoteControlForm::ShowPlacement(bool docked, bool fullScreen, const std::string& floatCaption)
{
    (void)docked;
    btUP->setText(QString::fromStdString(floatCaption));
    pnlScreen->setVisible(fullScreen);
    pnlTop->setVisible(!fullScreen);
    pnlBottom->setVisible(!fullScreen);
}

// The slot is cleared first so that OpenRemoteControlForm can make a new viewer before this one is
// gone. The handlers are dropped so that events arriving until then reach nobody. Deletion is
// deferred because closeEvent still writes closing_ after OnStop returns, and OnStop may lead
// here.
void TRemoteControlForm::Dispose()
{
    if (ViewerInstance() == this)
        ViewerInstance() = nullptr;
    OnRelease = OnStop = OnFullScreen = OnFloat = OnDock = nullptr;
    OnInput = nullptr;
    hide();
    deleteLater();
}

// The two fixed heights, 23 + 21 = 44, also while full screen hides the bars.
int TRemoteControlForm::BarsHeight() const { return pnlTop->height() + pnlBottom->height(); }

void TRemoteControlForm::Centre()
{
    // The scroll box centres a picture smaller than itself; a larger one starts at its corner.
    ScrollBoxRC->horizontalScrollBar()->setValue(0);
    ScrollBoxRC->verticalScrollBar()->setValue(0);
}

void TRemoteControlForm::closeEvent(QCloseEvent* event)
{
    // Closing the viewer ends the session; the chat window's stop event frees the viewer.
    if (!closing_ && OnStop) {
        // If OnStop causes another close(), that inner call finds the flag set and takes the plain
        // QWidget path instead of calling OnStop again.
        closing_ = true;
        event->ignore();
        OnStop();
        closing_ = false;
        return;
    }
    QWidget::closeEvent(event);
}

void TRemoteControlForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resizing the window also takes a scrolled picture back to its top left corner.
    Centre();
}

// Catches keys that a focused child leaves unhandled. The picture accepts its own key events, so
// those do not arrive here a second time.
void TRemoteControlForm::keyPressEvent(QKeyEvent* event)
{
    if (OnInput)
        OnInput(ViewerKeyInput(*event, true));
    event->accept();
}

void TRemoteControlForm::keyReleaseEvent(QKeyEvent* event)
{
    if (OnInput && !event->isAutoRepeat())
        OnInput(ViewerKeyInput(*event, false));
    event->accept();
}

} // namespace talvane::conversation
