/*
 * Opens, fills and closes the windows for server messages. ShowSystemMessage first looks for an
 * open window with the same key, then works out a place from the newest window of the same
 * position type, builds the form, shows it and calls ShowContent. The form starts on a loading
 * label and refuses to close until FirstPageLoaded swaps in the content, which also starts the
 * auto-close time. The constructor and destructor keep the shared registry in step, and the free
 * functions at the end work through that registry.
 */
#include "ui/windows/messages/SystemMessageFrm.h"

#include "core/session/TalvaneClient.h"
#include "platform/Log.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/controls/AfterDueTimers.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace talvane::windows {

namespace {

constexpr int kSlideMs = 300;

// Keys in creation order; a window enters with an empty key until ShowSystemMessage names it.
ui::TOpenWindows<TSystemMessageForm>& Registry()
{
    static ui::TOpenWindows<TSystemMessageForm> forms("sysmsg", "");
    return forms;
}

QString SysMessageQ(const std::string& s) { return QString::fromStdString(s); }

void OpenOutside(const std::string& url)
{
    // The host's own handler comes first; the fallback opener runs only where the host has set
    // none.
    if (auto& open = MessageWindowsHost().OpenURL) {
        open(url);
        return;
    }
    // The one safe opener: web and mail addresses only.
    ui::OpenAddress(SysMessageQ(url));
}

} // namespace

std::vector<std::string> TSystemMessageForm::TextKeys() { return { "SystemMessageFormCaption" }; }

TSystemMessageForm::TSystemMessageForm(const TSystemMessageArgs& args, bool popUp)
    : ui::TTalvaneSkinForm(nullptr), args_(args)
{
    setObjectName(QStringLiteral("SystemMessageForm"));
    // An accepted close deletes the form, and the destructor then takes it out of the registry. A
    // pointer from ShowSystemMessage is therefore dead after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    if (popUp) {
        // The flags are set before the first show, because changing them on a visible Qt window
        // hides it.
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::Tool);
        // A pop-up must not take the keyboard focus from the window the user is working in.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    Registry().Add(this);
    SetSizeable(false);
    setMinimumSize(200, 120);

    auto* box = MakeClientPanel(pnlClient, QMargins(6, 6, 6, 6), 6);
    rndContent = new ui::TTalvaneRoundBorderPanel(pnlClient);
    rndContent->setObjectName(QStringLiteral("rndContent"));
    rndContent->SetBorderColor(11579568);
    rndContent->SetBackColor(ui::clWhite);
    rndContent->SetRoundValue(6);
    box->addWidget(rndContent, 1);
    // The stack shows one child at a time: the loading label first, the content once
    // FirstPageLoaded has run. FirstPageLoaded casts this layout back to QStackedLayout, so its
    // type must stay.
    auto* stack = new QStackedLayout(rndContent);
    stack->setContentsMargins(3, 3, 3, 3);
    pnlForHideWebBrowser = new QLabel(QStringLiteral("页面载入中..."), rndContent);
    pnlForHideWebBrowser->setObjectName(QStringLiteral("pnlForHideWebBrowser"));
    pnlForHideWebBrowser->setAlignment(Qt::AlignCenter);
    pnlForHideWebBrowser->setStyleSheet(QStringLiteral("background: white;"));
    stack->addWidget(pnlForHideWebBrowser);
    // One of three views is made: a web engine view for a page message, the host's web view for
    // HTML text, or a plain text browser where there is no host view. ShowContent later picks its
    // branch by WebBrowser and content_.Append.
    if (args_.MessageType == kSysMsgPage) {
        ui::DefaultWebProfile();
        WebBrowser = new QWebEngineView(rndContent);
        WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
        stack->addWidget(WebBrowser);
    } else if (auto& make = MessageWindowsHost().MakeWebView) {
        // Every navigation is refused by the view: a link leaves for the opener.
        content_ = make(rndContent, [](const std::string& url) {
            if (QString::fromStdString(url).compare(QStringLiteral("about:blank"), Qt::CaseInsensitive) != 0)
                OpenOutside(url);
        }, {});
        ContentView = content_.Widget;
        stack->addWidget(ContentView);
    }
    if (args_.MessageType != kSysMsgPage && !ContentView) {
        TextBrowser = new QTextBrowser(rndContent);
        // Shares its object name with the page view; the two are not made together, so the name
        // stays unique in the window.
        TextBrowser->setObjectName(QStringLiteral("WebBrowser"));
        TextBrowser->setFrameShape(QFrame::NoFrame);
        // Links leave for the opener; the text itself never navigates.
        TextBrowser->setOpenLinks(false);
        TextBrowser->setOpenExternalLinks(false);
        TextBrowser->setContextMenuPolicy(Qt::NoContextMenu);
        TextBrowser->document()->setDefaultStyleSheet(QStringLiteral("body { font-size: 9pt; } a { color: #0000FF; }"));
        connect(TextBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
            if (url.toString().compare(QStringLiteral("about:blank"), Qt::CaseInsensitive) != 0)
                OpenOutside(url.toString().toStdString());
        });
        stack->addWidget(TextBrowser);
        ContentView = TextBrowser;
    }
    stack->setCurrentWidget(pnlForHideWebBrowser);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btShowDetail = new ui::TTalvaneButton(QStringLiteral("查看详情"), pnlClient);
    btShowDetail->setObjectName(QStringLiteral("btShowDetail"));
    btShowDetail->setFixedSize(75, 21);
    // Hidden until ShowContent knows whether the message has details.
    btShowDetail->setVisible(false);
    btClose = new ui::TTalvaneButton(QStringLiteral("关闭"), pnlClient);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setFixedSize(75, 21);
    buttons->addWidget(btShowDetail);
    buttons->addWidget(btClose);
    box->addLayout(buttons);
    connect(btShowDetail, &QAbstractButton::clicked, this, &TSystemMessageForm::ShowDetail);
    connect(btClose, &QAbstractButton::clicked, this, &QWidget::close);

    autoClose_.setSingleShot(true);
    connect(&autoClose_, &QTimer::timeout, this, &TSystemMessageForm::AutoCloseTimer);

    TakeMainFormLook(*this);
}

TSystemMessageForm::~TSystemMessageForm()
{
    Registry().Remove(this);
}

void TSystemMessageForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    loadingCaption_ = SysMessageQ(WindowText(fileName, "TSystemMessageForm", "SystemMessageFormCaption", "系统消息"));
    setWindowTitle(loadingCaption_);
    SetCustomCaption(loadingCaption_);
}

void TSystemMessageForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // pnlClient stands for all the controls. The buttons and rndContent are used below without a
    // check of their own, so a colour may arrive either before the panel exists or after the
    // constructor has made the rest.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btShowDetail->ApplySkinColor(color);
    btClose->ApplySkinColor(color);
    rndContent->ApplySkinColor(color);
}

void TSystemMessageForm::ShowContent()
{
    setWindowTitle(SysMessageQ(args_.Title));
    SetCustomCaption(SysMessageQ(args_.Title));
    const bool details = SystemMessageHasDetails(args_.MessageType, args_.Url);
    btShowDetail->setVisible(details);
    // Enter goes to the details button when there is one and to the close button otherwise.
    btShowDetail->setDefault(details);
    btClose->setDefault(!details);
    if (WebBrowser) {
        // The page exactly as the server gave it: no placeholders go into it.
        connect(WebBrowser, &QWebEngineView::loadFinished, this, [this](bool) { FirstPageLoaded(); },
            Qt::SingleShotConnection);
        WebBrowser->load(QUrl(SysMessageQ(args_.Url)));
    } else if (content_.Append) {
        // Blank content adds nothing, but Run below is still called, so an empty message leaves
        // the loading state too.
        if (!SysMessageQ(args_.Content).trimmed().isEmpty())
            content_.Append("<div style=\"word-break: break-all; font-size: 9pt; margin: 0px;\">" + args_.Content + "</div>");
        // The callback is not tied to the form by a Qt connection and may come after the form is
        // gone, hence the guarded pointer.
        QPointer<TSystemMessageForm> self(this);
        content_.Run("0", [self] {
            if (self)
                self->FirstPageLoaded();
        });
        // A view that cannot start must not keep the window from closing.
        QTimer::singleShot(15000, this, [this] { FirstPageLoaded(); });
    } else {
        // The text widget renders a safe subset of HTML and runs no script.
        TextBrowser->setHtml(QStringLiteral("<body style=\"word-break: break-all; margin: 0px;\">") + SysMessageQ(args_.Content)
            + QStringLiteral("</body>"));
        ui::AfterDueTimers(this, [this] { FirstPageLoaded(); });
    }
}

void TSystemMessageForm::FirstPageLoaded()
{
    // Just the first call counts. Without this check the late 15-second call would restart a
    // running auto-close timer.
    if (!loading_)
        return;
    loading_ = false;
    auto* stack = static_cast<QStackedLayout*>(rndContent->layout());
    stack->setCurrentWidget(WebBrowser ? static_cast<QWidget*>(WebBrowser) : ContentView);
    // Seconds become milliseconds: 5 starts a timer of 5000 ms. Zero or a negative value starts
    // none and the window stays.
    if (args_.AutoCloseTime > 0)
        autoClose_.start(args_.AutoCloseTime * 1000);
}

void TSystemMessageForm::AutoCloseTimer()
{
    autoClose_.stop();
    // An ordinary window closes at once; a pop-up first slides down by its own height.
    if (!PopUp()) {
        close();
        return;
    }
    sliding_ = true;
    rndContent->hide();
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(kSlideMs);
    // A pop-up at y 836 with height 204 ends at 1040, the reverse of the way it came in.
    slide->setEndValue(QPoint(x(), y() + height()));
    // The timer starts only in FirstPageLoaded, after loading_ was cleared, so closeEvent does not
    // refuse this close.
    connect(slide, &QPropertyAnimation::finished, this, &QWidget::close);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void TSystemMessageForm::closeEvent(QCloseEvent* e)
{
    // Not before the first page: the window has not shown what it came for.
    if (loading_) {
        e->ignore();
        return;
    }
    e->accept();
}

std::string TSystemMessageForm::DetailsAddress() const
{
    // Without a host callback the placeholders are filled from default values.
    TLoginPlaceholders values;
    if (auto& get = MessageWindowsHost().LoginPlaceholders)
        values = get();
    return FillLoginPlaceholders(args_.Url, values);
}

void TSystemMessageForm::ShowDetail()
{
    // Filled at the click and not when the message is shown, so the login values are those the
    // host gives at that moment.
    args_.Url = DetailsAddress();
    OpenOutside(args_.Url);
}

// ---- the unit's functions ----

TSystemMessageForm* ShowSystemMessage(const TSystemMessageArgs& args)
{
    for (TSystemMessageForm* f : Registry())
        if (f->Key() == args.Key && !args.Key.empty()) {
            f->raise();
            f->activateWindow();
            return f;
        }
    std::optional<TSysMsgRect> previous;
    // Walks from the newest window back, so the placement builds on the last one opened with this
    // position type. Windows of other types do not count.
    for (auto it = Registry().rbegin(); it != Registry().rend(); ++it)
        if ((*it)->Args().PositionType == args.PositionType) {
            previous = (*it)->Placed();
            break;
        }
    const QRect area = MessageWindowsWorkArea();
    const std::optional<TSysMsgPlacement> place = PlaceSystemMessage(args.PositionType, area.width(), area.height(),
        { args.Left, args.Top, args.Width, args.Height }, previous);
    // Checked before the form is built, so an unknown position type leaves nothing behind in the
    // registry.
    if (!place)
        return nullptr;
    auto* form = new TSystemMessageForm(args, place->PopUp);
    form->placed_ = place->Rect;
    form->resize(place->Rect.Width, place->Rect.Height);
    form->SetDragByCaption(!place->PopUp);
    // The placement is relative to the work area, while move() wants screen coordinates. With a
    // work area that starts at y 40, a Top of 600 becomes 640.
    const QPoint at(area.left() + place->Rect.Left, area.top() + place->Rect.Top);
    if (place->PopUp) {
        // Slides up from its bottom edge.
        form->move(at.x(), at.y() + place->Rect.Height);
        form->show();
        auto* slide = new QPropertyAnimation(form, "pos", form);
        slide->setDuration(kSlideMs);
        slide->setEndValue(at);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        form->move(at);
        // Fully transparent before show(), so that the fade to 1.0 starts from nothing.
        form->setWindowOpacity(0.0);
        form->show();
        auto* blend = new QPropertyAnimation(form, "windowOpacity", form);
        blend->setDuration(kSlideMs);
        blend->setEndValue(1.0);
        blend->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The constructor leaves the content empty; without this call the window would stay on the
    // loading label and refuse to close.
    form->ShowContent();
    form->raise();
    return form;
}

std::vector<TSystemMessageForm*> SystemMessageForms() { return Registry().All(); }

void SetSystemMessageFormsSkinName(const std::string& skinName)
{
    Registry().SetSkinName(ui::DialogSkinName(skinName), [](TSystemMessageForm& f) {
        // Where the main form has no main colour, the window keeps the colour it has.
        if (auto color = ui::MainFormLook().UIMainColor)
            f.ApplySkinColor(*color);
    });
}

void ApplySystemMessageFormsSkinColor(ui::TColor color) { Registry().ApplySkinColor(color); }

void CloseAllSystemMessageForms() { Registry().DeleteAll(); }

} // namespace talvane::windows
