// The advertisement pane of a chat window's tool bar: a web view of the server's address at
// the server's width, covered by a "loading" panel until its page has loaded. Its own address
// stays in it; a link to another web address opens in the desktop's browser and the pane
// stays on the advertisement; anything else goes nowhere.
// Main thread only.
#pragma once
#include "ui/conversation/logic/ChatAdvertisement.h"

#include "ui/controls/TalvaneColors.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QStackedLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace talvane::conversation {

class TChatAdPane : public QObject {
    Q_OBJECT
public:
    // Builds inside pane (the tool bar's advertisement panel), hidden at width 0.
    explicit TChatAdPane(QFrame& pane);

    // Shows the shape's address at its width, or hides the pane (width 0) when it is not shown.
    // The same address again reloads it.
    void Load(const TChatAdShape& shape);
    // The page's background once it has loaded (the window's colour tints it).
    void SetPageColor(ui::TColor color) { pageColor_ = color; }

    const TChatAdShape& Shape() const { return shape_; }
    bool Loaded() const { return loaded_; }
    QWebEngineView* View() const;
    QLabel* Cover() const { return cover_; }

    // The page has loaded: the pane's width (the window keeps room for it).
    std::function<void(int width)> OnLoaded;
    // Every navigation of the pane and where it went ("stayed", "outside", "refused").
    std::function<void(const std::string& address, const char* where)> OnNavigation;

    // The profile of every advertisement pane: nothing kept on disk.
    static QWebEngineProfile* AdProfile();

private:
    void PageLoaded(bool ok);
    void Navigated(const std::string& address, TChatAdNavigation where);
    friend class TChatAdPage;
    friend class TChatAdWindowCatcher;

    QFrame& pane_;
    QStackedLayout* stack_ = nullptr;
    QLabel* cover_ = nullptr;
    QPointer<QWebEngineView> view_;
    TChatAdShape shape_;
    bool loaded_ = false;
    ui::TColor pageColor_ = 0xFFFFFF;
};

} // namespace talvane::conversation
