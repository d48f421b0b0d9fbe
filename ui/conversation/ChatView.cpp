#include "ui/conversation/ChatView.h"

#include "ui/conversation/logic/ChatBlocks.h"
#include "platform/Log.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

namespace talvane::conversation {

namespace {

// Blocks handed to the renderer in one frame: a flood's backlog in one script held the
// thread for a hundred milliseconds and more converting and copying it.
constexpr size_t kBlocksPerFrame = 100;

// Nothing but local files and the document itself: a message cannot make the view fetch.
class TLocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("file") && scheme != QLatin1String("data"))
            info.block(true);
    }
};

void LockDown(QWebEngineSettings* s)
{
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

} // namespace

// A click that would open a new window lands here: its address goes to the view's handler and
// the page goes away without loading anything.
class TLinkCatcherPage : public QWebEnginePage {
public:
    TLinkCatcherPage(QWebEngineProfile* profile, TChatView* view) : QWebEnginePage(profile, view), view_(view)
    {
        LockDown(settings());
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (!handed_ && view_)
            view_->HandLink(url);
        handed_ = true;
        deleteLater();
        return false;
    }

private:
    QPointer<TChatView> view_;
    bool handed_ = false;
};

class TChatPage : public QWebEnginePage {
public:
    TChatPage(QWebEngineProfile* profile, TChatView* view) : QWebEnginePage(profile, view), view_(view)
    {
        LockDown(settings());
    }
    bool skeletonLoading = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // The program's own document arrives once, as a typed data: address.
        if (skeletonLoading && isMainFrame && type == NavigationTypeTyped && url.scheme() == QLatin1String("data")) {
            skeletonLoading = false;
            return true;
        }
        const QString text = url.toString(QUrl::FullyEncoded);
        if (text.startsWith(view_->linkBase_))
            view_->HandLink(QUrl(QUrl::fromPercentEncoding(text.mid(view_->linkBase_.size()).toLatin1())));
        else
            view_->HandLink(url);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        return new TLinkCatcherPage(profile(), view_);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        platform::Log(platform::LogLevel::Debug, "chatview", message.toStdString());
    }

private:
    TChatView* view_;
};

QWebEngineProfile* TChatView::ChatProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = ui::NewMemoryWebProfile();
        profile->setUrlRequestInterceptor(new TLocalOnly(profile));
        LockDown(profile->settings());
        // Headers, links and a font the desktop lacks read in the window's own family and size,
        // not the engine's serif. Set once here: every chat page reads them through the profile.
        const QFont font = QApplication::font();
        for (QWebEngineSettings::FontFamily family : { QWebEngineSettings::StandardFont, QWebEngineSettings::SerifFont,
                 QWebEngineSettings::SansSerifFont })
            profile->settings()->setFontFamily(family, font.family());
        if (font.pointSizeF() > 0)
            profile->settings()->setFontSize(QWebEngineSettings::DefaultFontSize, qRound(font.pointSizeF() * 96 / 72));
    }
    return profile;
}

std::string TChatView::EngineScriptFlags()
{
    // The collector callable (the chat page's own script takes it and hides it), and no cache of
    // compiled scripts: every script the program runs in a page is new (it carries the blocks),
    // and the cache kept each one, blocks included, through every collection.
    return "--expose-gc --no-compilation-cache";
}

void TChatView::SetEngineFlags()
{
    const std::string js = EngineScriptFlags();
    if (js.empty())
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags"))
        return;   // the user's own choice stands
    flags += " --js-flags=\"" + QByteArray::fromStdString(js) + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

TChatView::TChatView(QWidget* parent) : QWebEngineView(parent), maxBlocks_(kMaxChatBlocks)
{
    blocksUpdate_ = std::make_unique<ui::TOncePerFrame>([this] { AppendWaitingBlocks(kBlocksPerFrame); });
    page_ = new TChatPage(ChatProfile(), this);
    linkBase_ = QStringLiteral("https://chat-link.invalid/%1%2/")
                    .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                    .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    setPage(page_);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(page_, &QWebEnginePage::loadFinished, this, &TChatView::Loaded);
    // A view whose renderer cannot start (or ends) stays an empty pane; the program goes on.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
        [](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            platform::Log(platform::LogLevel::Warning, "chatview", "the chat view's renderer ended (status "
                    + std::to_string(int(status)) + ", exit code " + std::to_string(code) + "): the pane stays empty");
        });
}

TChatView::~TChatView()
{
    // Faces waiting in this view can no longer be shown.
    WaitingFaces().RemoveOwner(this);
}

void TChatView::DropHandlers()
{
    OnLink = {};
    OnContextMenu = {};
    OnReady = {};
    OnDropFiles = {};
    waiting_.clear();
}

void TChatView::LoadSkeleton()
{
    if (skeletonRequested_)
        return;
    skeletonRequested_ = true;
    page_->skeletonLoading = true;
    // A file: base lets the document show pictures of the program and user folders.
    page_->setHtml(QString::fromStdString(ChatSkeletonHtml()), QUrl(QStringLiteral("file:///")));
}

void TChatView::Loaded(bool ok)
{
    if (ready_)
        return;
    if (!ok) {
        platform::Log(platform::LogLevel::Warning, "chatview", "the chat document did not load");
        return;
    }
    ready_ = true;
    RunNow(ChatPageScript(), {});
    // The window's own links (about: addresses) go to the page as a navigation it is asked about.
    RunNow("document.addEventListener('click', function (e) {"
           " var a = e.target && e.target.closest ? e.target.closest('a') : null;"
           " var h = a ? (a.getAttribute('href') || '') : '';"
           " if (h.indexOf('about:') !== 0) return;"
           " e.preventDefault();"
           " window.location.href = '" + linkBase_.toStdString() + "' + encodeURIComponent(h);"
           "}, true);",
        {});
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [script, done] : waiting)
        RunNow(script, std::move(done));
    if (OnReady)
        OnReady();
}

void TChatView::AppendBlock(const std::string& html, bool scroll)
{
    ++appended_;
    blocks_.push_back(html);
    blocksScroll_ = blocksScroll_ || scroll;
    // Blocks past the bound would leave the document at once.
    if (blocks_.size() > size_t(std::max(1, maxBlocks_)))
        blocks_.erase(blocks_.begin(), blocks_.end() - std::max(1, maxBlocks_));
    blocksUpdate_->Request();
}

void TChatView::AppendWaitingBlocks(size_t most)
{
    if (blocks_.empty())
        return;
    std::vector<std::string> blocks;
    if (blocks_.size() <= most) {
        blocks = std::move(blocks_);
        blocks_.clear();
    } else {
        blocks.assign(std::make_move_iterator(blocks_.begin()), std::make_move_iterator(blocks_.begin() + std::ptrdiff_t(most)));
        blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(most));
    }
    const bool scroll = blocksScroll_;
    if (blocks_.empty())
        blocksScroll_ = false;
    RunNow(AppendBlocksScript(blocks, maxBlocks_, scroll), {});
    if (!blocks_.empty())
        blocksUpdate_->Request();
}

void TChatView::Run(const std::string& script, std::function<void(const QVariant&)> done)
{
    // A script runs after every block appended before it.
    blocksUpdate_->RunNow();
    AppendWaitingBlocks(blocks_.size());
    RunNow(script, std::move(done));
}

void TChatView::RunNow(const std::string& script, std::function<void(const QVariant&)> done)
{
    if (!ready_) {
        waiting_.emplace_back(script, std::move(done));
        return;
    }
    // Page scripts are off: only the program's own world runs scripts.
    if (done)
        page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld, std::move(done));
    else
        page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld);
}

void TChatView::HandLink(const QUrl& url)
{
    // Out of the engine's callback: the handler may open windows.
    QPointer<TChatView> self(this);
    QTimer::singleShot(0, this, [self, url] {
        if (self && self->OnLink)
            self->OnLink(url);
    });
}

namespace {

std::vector<std::string> DroppedFiles(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

void TChatView::dragEnterEvent(QDragEnterEvent* event)
{
    if (OnDropFiles && !DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TChatView::dragMoveEvent(QDragMoveEvent* event)
{
    if (OnDropFiles && !DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TChatView::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> paths = DroppedFiles(event->mimeData());
    if (!OnDropFiles || paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void TChatView::contextMenuEvent(QContextMenuEvent* event)
{
    QUrl picture;
    if (QWebEngineContextMenuRequest* request = lastContextMenuRequest())
        if (request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage)
            picture = request->mediaUrl();
    if (OnContextMenu)
        OnContextMenu(picture, event->globalPos());
    event->accept();
}

windows::TMessageWebView MakeMessageWebView(QWidget* parent, std::function<void(const std::string& url)> onLink,
    std::function<void(const QPoint& globalPos)> onContextMenu)
{
    auto* view = new TChatView(parent);
    view->setObjectName(QStringLiteral("WebBrowser"));
    if (onLink)
        view->OnLink = [onLink = std::move(onLink)](const QUrl& url) { onLink(url.toString().toStdString()); };
    else
        view->OnLink = [](const QUrl&) {};
    if (onContextMenu)
        view->OnContextMenu = [onContextMenu = std::move(onContextMenu)](const QUrl&, const QPoint& at) { onContextMenu(at); };
    view->LoadSkeleton();
    windows::TMessageWebView made;
    made.Widget = view;
    QPointer<TChatView> weak(view);
    made.Append = [weak](const std::string& html) {
        if (weak)
            weak->AppendBlock(html);
    };
    made.Run = [weak](const std::string& script, std::function<void()> done) {
        if (!weak)
            return;
        if (done)
            weak->Run(script, [done = std::move(done)](const QVariant&) { done(); });
        else
            weak->Run(script);
    };
    return made;
}

} // namespace talvane::conversation
