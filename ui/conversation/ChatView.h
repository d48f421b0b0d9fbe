// The chat view: an embedded web view whose document the program alone changes. Page scripts
// are off; the document is written once (the skeleton) and then changed only by scripts the
// program runs in its own world (append a block, point a picture at a file, rewrite a block).
// Every navigation (a clicked link, a refresh a message might carry, a dropped file) is
// refused and handed to OnLink, links that would open a new window too; the view never leaves
// its document and never loads anything but local files.
//
// Work asked for before the document is ready waits and runs, in order, once it is.
// Main thread only.
#pragma once
#include "ui/controls/OncePerFrame.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QWebEngineView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace talvane::conversation {

class TChatPage;
class TLinkCatcherPage;

class TChatView : public QWebEngineView {
    Q_OBJECT
public:
    explicit TChatView(QWidget* parent = nullptr);
    ~TChatView() override;

    // Writes the skeleton (once); the view is ready when it has loaded.
    void LoadSkeleton();
    bool IsReady() const { return ready_; }

    // Appends html as one block; past maxBlocks the oldest blocks go. Blocks appended in a
    // row reach the document together, at most once a frame and a hundred a frame (a backlog
    // follows frame by frame); Run keeps them in order.
    void AppendBlock(const std::string& html, bool scroll = true);
    int MaxBlocks() const { return maxBlocks_; }
    void SetMaxBlocks(int value) { maxBlocks_ = value; }
    // Runs a script of the program's own (ChatBlocks.h), after any waiting work.
    void Run(const std::string& script, std::function<void(const QVariant&)> done = {});
    // Blocks appended so far (also those dropped by the bound).
    uint64_t AppendedBlocks() const { return appended_; }

    // Every navigation the view refused: the URL as the view reports it.
    std::function<void(const QUrl& url)> OnLink;
    // Right click: the address of the picture under the mouse (empty when none).
    std::function<void(const QUrl& picture, const QPoint& globalPos)> OnContextMenu;
    // The document is ready (after LoadSkeleton).
    std::function<void()> OnReady;
    // Local files dropped on the view (a drop is taken here, never as a navigation). While
    // unset the view takes no drops.
    std::function<void(const std::vector<std::string>& paths)> OnDropFiles;

    // The profile of every chat view: nothing kept on disk, no remote loads.
    static QWebEngineProfile* ChatProfile();
    // The script engine's flags the program starts the web engine with (V8's syntax): they
    // keep a page that takes a flood of messages from holding the removed blocks as garbage.
    static std::string EngineScriptFlags();
    // Adds them to the web engine's flags; before the application object exists.
    static void SetEngineFlags();
    // Drops the handlers above and the work waiting for the document: the view is about to
    // outlive the window that gave them (it goes once its print reports).
    void DropHandlers();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TChatPage;
    friend class TLinkCatcherPage;
    void Loaded(bool ok);
    void HandLink(const QUrl& url);
    void RunNow(const std::string& script, std::function<void(const QVariant&)> done);
    // At most `most` of the waiting blocks go into the document now; the rest follow a frame
    // later.
    void AppendWaitingBlocks(size_t most);

    TChatPage* page_ = nullptr;
    bool ready_ = false;
    bool skeletonRequested_ = false;
    int maxBlocks_;
    uint64_t appended_ = 0;
    std::vector<std::string> blocks_;
    bool blocksScroll_ = false;
    std::unique_ptr<ui::TOncePerFrame> blocksUpdate_;
    std::vector<std::pair<std::string, std::function<void(const QVariant&)>>> waiting_;
    // The engine commits a click on an about: address by itself and never asks the page, so
    // the document hands such clicks on under this address (a secret of this view, so a link
    // sent in a message cannot pose as one of the window's own).
    QString linkBase_;
};

// A chat view for the message windows (system and short messages): its document loading,
// links and right clicks handed on.
windows::TMessageWebView MakeMessageWebView(QWidget* parent, std::function<void(const std::string& url)> onLink,
    std::function<void(const QPoint& globalPos)> onContextMenu);

} // namespace talvane::conversation
