/*
 * Builds a window around a web view it is handed and lets the page drive it. The constructor lays
 * out a holder for the view above a status bar and enters the form in a shared list of open
 * windows, which the destructor leaves again. OpenPopOut fixes the order: form, view with its
 * page, then AttachBrowser, which connects the page's signals to caption, progress bar, status
 * text, geometry and closing.
 */
#include "ui/windows/browser/IEFrm.h"

#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/logic/BrowserRules.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace talvane::windows {

namespace {

const std::pair<const char*, const char*> kIEFormTexts[] = {
    { "Caption", "浏览器" },
    { "lblIEStatus.Caption", "浏览器状态栏" },
};

// Made on first use and shared by all pop-outs: the constructor adds to this list, the destructor
// removes, and OpenForms and CloseAll work on it.
ui::TOpenWindows<TIEForm>& OpenIEForms()
{
    static ui::TOpenWindows<TIEForm> forms("browser", "browser window: ");
    return forms;
}

constexpr int kStatusBarHeight = 18;

} // namespace

std::vector<std::string> TIEForm::TextKeys()
{
    return ShippedTextKeys(kIEFormTexts);
}

std::vector<TIEForm*> TIEForm::OpenForms() { return OpenIEForms().All(); }

void TIEForm::CloseAll() { OpenIEForms().CloseAll(); }

std::string TIEForm::Text(const char* key) const
{
    // Until LoadLanguage has stored a file name, the main language file is asked.
    return WindowText(languageFile_.empty() ? MainLanguageFile() : languageFile_, "TIEForm", key, ShippedText(kIEFormTexts, key));
}

TIEForm::TIEForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("IEForm"));
    // Closing deletes the form, so it must be made with new, and a plain pointer to it is dead
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own with its own task-bar entry.
    setWindowFlag(Qt::Window);
    setModal(false);
    SetSizeable(false);

    auto* box = MakeClientPanel(pnlClient, QMargins(2, 2, 2, 2), 0);
    viewHolder_ = new QWidget(pnlClient);
    viewHolder_->setObjectName(QStringLiteral("pnlBrowser"));
    auto* holder = new QVBoxLayout(viewHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    box->addWidget(viewHolder_, 1);

    pnlMuiltWebStatus = new QWidget(pnlClient);
    pnlMuiltWebStatus->setObjectName(QStringLiteral("pnlMuiltWebStatus"));
    pnlMuiltWebStatus->setFixedHeight(kStatusBarHeight);
    auto* status = new QHBoxLayout(pnlMuiltWebStatus);
    status->setContentsMargins(2, 0, 0, 0);
    status->setSpacing(4);
    lblIEStatus = new QLabel(pnlMuiltWebStatus);
    lblIEStatus->setObjectName(QStringLiteral("lblIEStatus"));
    // Link addresses come from the page; as plain text they are never read as markup.
    lblIEStatus->setTextFormat(Qt::PlainText);
    // With the width hint ignored, a long address cannot push the window wider.
    lblIEStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(lblIEStatus, 1);
    pnlIEProgress = new QWidget(pnlMuiltWebStatus);
    pnlIEProgress->setObjectName(QStringLiteral("pnlIEProgress"));
    pnlIEProgress->setFixedWidth(149);
    auto* progress = new QHBoxLayout(pnlIEProgress);
    progress->setContentsMargins(0, 2, 0, 2);
    ProgressBar1 = new QProgressBar(pnlIEProgress);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    progress->addWidget(ProgressBar1);
    pnlIEProgress->hide();
    status->addWidget(pnlIEProgress);
    box->addWidget(pnlMuiltWebStatus);

    TakeMainFormLook(*this);
    ShowStatus(QString::fromStdString(Text("lblIEStatus.Caption")));
    setWindowTitle(QString::fromStdString(Text("Caption")));
    SetCustomCaption(windowTitle());
    // The design size is meant for the client area, so the frame's margins are added on both
    // sides.
    const QMargins frame = contentsMargins();
    resize(kPopOutDesignWidth + frame.left() + frame.right(), kPopOutDesignHeight + frame.top() + frame.bottom());
    OpenIEForms().Add(this);
}

TIEForm::~TIEForm()
{
    OpenIEForms().Remove(this);
    // The view is a child of viewHolder_ and normally still alive here, as child widgets are
    // deleted after this body; the QPointer is null if none was attached or the view went earlier.
    if (browser_)
        browser_->stop();
}

void TIEForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
}

void TIEForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (pnlClient)
        PaintPanel(pnlClient, *this);
}

void TIEForm::ShowStatus(const QString& text)
{
    // The label keeps its width; a long address ends in an ellipsis.
    lblIEStatus->setToolTip(text);
    // Before the first layout the label may have hardly any width, so the text is cut for at least
    // 100 pixels: a width of 30 is treated as 100.
    lblIEStatus->setText(lblIEStatus->fontMetrics().elidedText(text, Qt::ElideRight, std::max(lblIEStatus->width(), 100)));
}

// The view must already have its final page, because the signals are bound to the page found here.
// Reparenting hands the view to the form. Each connection has the form as its context and ends
// with it.
void TIEForm::AttachBrowser(QWebEngineView* view)
{
    browser_ = view;
    view->setParent(viewHolder_);
    viewHolder_->layout()->addWidget(view);
    view->show();
    QWebEnginePage* page = view->page();
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        // An empty title leaves the last caption standing.
        if (title.isEmpty())
            return;
        setWindowTitle(title);
        SetCustomCaption(title);
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        // The bar shows from 1 to 99 percent; loadFinished below hides it too, for a load that
        // ends short of 100.
        pnlIEProgress->setVisible(percent > 0 && percent < 100);
        ProgressBar1->setMaximum(100);
        ProgressBar1->setValue(percent);
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this] { pnlIEProgress->hide(); });
    connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) { ShowStatus(url); });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });
    connect(page, &QWebEnginePage::geometryChangeRequested, this, &TIEForm::PageGeometryRequested);
    if (auto* ours = qobject_cast<TBrowserPage*>(page)) {
        // The handler captures nothing of the form and looks up the host at each call; with no
        // HandOverDownload set, the link is dropped.
        ours->OnDownload = [](const std::string& url, const std::string& from) {
            if (BrowserWindowsHost().HandOverDownload)
                BrowserWindowsHost().HandOverDownload(url, from);
        };
    }
}

void TIEForm::PageGeometryRequested(const QRect& geometry)
{
    // The status bar's height is passed in because it takes its share of the client area; the
    // frame's margins come on top afterwards.
    const TPopOutSize size = PopOutClientSize(geometry.width(), geometry.height(), pnlMuiltWebStatus->height());
    const QMargins frame = contentsMargins();
    const QSize window(size.width + frame.left() + frame.right(), size.height + frame.top() + frame.bottom());
    // The page's size stays the least the window can be made.
    setMinimumSize(window);
    resize(window);
    // Each coordinate counts on its own: a request for (0, 50) keeps x and moves only y.
    if (geometry.x() > 0 || geometry.y() > 0)
        move(geometry.x() > 0 ? geometry.x() : x(), geometry.y() > 0 ? geometry.y() : y());
}

TPopOutView::TPopOutView(QWebEngineProfile* profile)
{
    setPage(new TBrowserPage(profile, this));
}

QWebEngineView* TPopOutView::createWindow(QWebEnginePage::WebWindowType)
{
    return ForwardToDesktopBrowser(page()->profile());
}

// The view starts without a parent and gets one in AttachBrowser. The form owns it from then on,
// so the caller must not delete the returned pointer or use it after the window closes.
QWebEngineView* OpenPopOut(QWebEngineProfile* profile, QWidget* owner)
{
    auto* form = new TIEForm(owner);
    auto* view = new TPopOutView(profile);
    form->AttachBrowser(view);
    form->show();
    form->raise();
    form->activateWindow();
    return view;
}

} // namespace talvane::windows
