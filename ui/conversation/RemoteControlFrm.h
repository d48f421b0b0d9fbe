// The remote-assistance viewer: the peer's screen, docked in its chat window, floating, or
// full screen, with the release, disconnect, float and full-screen buttons. At most one exists
// (RemoteControlForm()). It is thin: the screen is a TRemoteScreen, the input rules are
// ViewerInputMessage's and the placement is the chat window's; the viewer only shows and
// reports. Main thread only.
#pragma once
#include "ui/conversation/logic/RemoteMissions.h"
#include "ui/controls/TalvaneColors.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QScrollArea;

namespace talvane::ui {
class TTalvaneSpeedButton;
}

namespace talvane::conversation {

// The peer's screen at its own size. Mouse and key events become viewer inputs (positions in
// the peer's pixels); the image itself reacts to none of them.
class TRemoteControlImage : public QWidget {
    Q_OBJECT
public:
    explicit TRemoteControlImage(QWidget* parent = nullptr);
    void SetScreen(const TRemoteScreen* screen);
    // Repaints a changed region (in the peer's pixels).
    void Changed(int left, int top, int width, int height);
    std::function<void(const TViewerInput&)> OnInput;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Tab and the arrows go to the peer, not to the focus chain.
    bool focusNextPrevChild(bool next) override;

private:
    void Mouse(QMouseEvent* event, TViewerInputKind kind);
    const TRemoteScreen* screen_ = nullptr;
};

class TRemoteControlForm : public QWidget {
    Q_OBJECT
public:
    explicit TRemoteControlForm(QWidget* parent = nullptr);
    ~TRemoteControlForm() override;

    void LoadLanguage(const std::string& fileName);
    void ApplyColor(ui::TColor color);

    // The chat window whose session this shows (its key events, its placement calls).
    void SetTalkingForm(QWidget* form) { talkingForm_ = form; }
    QWidget* TalkingForm() const { return talkingForm_; }

    // The peer's screen: a new size, then its regions.
    void SetScreenSize(int width, int height);
    void ShowRegion(int left, int top, int width, int height, const TBitmap& picture);
    const TRemoteScreen& Screen() const { return screen_; }
    // Control granted or not: the picture's cursor and both state labels.
    void ShowControl(bool granted, const std::string& stateText);
    // Docked, floating or full screen: the float button's caption and the full-screen strip.
    void ShowPlacement(bool docked, bool fullScreen, const std::string& floatCaption);
    bool Docked() const { return parentWidget() != nullptr; }
    // The session ended: no longer the viewer, hidden, freed once the event that ended the
    // session has returned (it may be this window's own close).
    void Dispose();
    int BarsHeight() const;

    // What the buttons and the picture ask of the chat window.
    std::function<void()> OnRelease;       // release buttons
    std::function<void()> OnStop;          // disconnect buttons, closing the window
    std::function<void()> OnFullScreen;
    std::function<void()> OnFloat;         // float button while docked, leaving full screen
    std::function<void()> OnDock;          // float button while floating
    std::function<void(const TViewerInput&)> OnInput;

    QFrame* pnlClient = nullptr;
    QFrame* pnlTop = nullptr;
    QFrame* pnlBottom = nullptr;
    QFrame* pnlRCWorkArea = nullptr;
    QScrollArea* ScrollBoxRC = nullptr;
    TRemoteControlImage* imgRCScreen = nullptr;
    QFrame* pnlScreen = nullptr;
    ui::TTalvaneSpeedButton *btReleaseControl = nullptr, *btClose = nullptr, *btUP = nullptr, *btFullScreen = nullptr;
    ui::TTalvaneSpeedButton *btCloseFullScreen = nullptr, *btRelaseControl1 = nullptr, *btClose2 = nullptr;
    QLabel* lblRCState = nullptr;
    QLabel* lblRCState2 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void Centre();
    QPointer<QWidget> talkingForm_;
    TRemoteScreen screen_;
    bool closing_ = false;
};

// The one viewer, or null.
TRemoteControlForm* RemoteControlForm();
// Makes it when there is none, inside parent (the chat window's pane).
TRemoteControlForm* OpenRemoteControlForm(QWidget* parent);

// A key event of the viewer or of its chat window as a viewer input.
TViewerInput ViewerKeyInput(const QKeyEvent& event, bool down);

} // namespace talvane::conversation
