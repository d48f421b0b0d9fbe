// A system message from the server (or reopened from the message manager) in a small skinned
// window: an HTML text with an optional details button, or a web page from an address. The
// server decides size, placement and an automatic close time. One window per message
// identifier; pop-ups stack upward from the bottom-right corner. Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/SystemMessageRules.h"

class QLabel;
class QStackedWidget;
class QTextBrowser;
class QWebEngineView;

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneRoundBorderPanel;
}

namespace talvane::windows {

struct TSystemMessageArgs {
    std::string Key;   // the message identifier as decimal text
    uint8_t MessageType = 0;
    uint8_t PositionType = 0;
    int Left = 0, Top = 0, Width = 353, Height = 204;
    std::string Title, Content, Url;
    int AutoCloseTime = 0;   // seconds; 0 or less: stays
};

class TSystemMessageForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TSystemMessageForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    const TSystemMessageArgs& Args() const { return args_; }
    const std::string& Key() const { return args_.Key; }
    bool Loading() const { return loading_; }
    bool PopUp() const { return args_.PositionType == 1; }
    // Where it was placed in the work area (a slide may still be moving it there).
    const TSysMsgRect& Placed() const { return placed_; }
    // The auto-close time runs from the first page; tests fire it at once.
    QTimer& AutoCloseWindowTimer() { return autoClose_; }
    // The details button's address with the login placeholders filled (http and https only).
    std::string DetailsAddress() const;
    void ShowDetail();

    QWidget* pnlClient = nullptr;
    ui::TTalvaneRoundBorderPanel* rndContent = nullptr;
    QLabel* pnlForHideWebBrowser = nullptr;
    // The HTML text: in the program's web view (no scripts, links go to the opener), or in a
    // plain text view where the program gave none.
    QWidget* ContentView = nullptr;
    QTextBrowser* TextBrowser = nullptr;
    QWebEngineView* WebBrowser = nullptr;    // a page from an address; made only for one
    ui::TTalvaneButton* btShowDetail = nullptr;
    ui::TTalvaneButton* btClose = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent*) override;

private:
    friend TSystemMessageForm* ShowSystemMessage(const TSystemMessageArgs& args);
    TSystemMessageForm(const TSystemMessageArgs& args, bool popUp);
    void ShowContent();
    void FirstPageLoaded();
    void AutoCloseTimer();

    TSystemMessageArgs args_;
    TSysMsgRect placed_;
    bool loading_ = true;
    bool sliding_ = false;
    QTimer autoClose_;
    QString loadingCaption_;
    TMessageWebView content_;
};

// Shows the message; a message already open comes to the front unchanged. nullptr for an
// unknown position type.
TSystemMessageForm* ShowSystemMessage(const TSystemMessageArgs& args);
// The open windows, oldest first.
std::vector<TSystemMessageForm*> SystemMessageForms();
void SetSystemMessageFormsSkinName(const std::string& skinName);
void ApplySystemMessageFormsSkinColor(ui::TColor color);
// At logout.
void CloseAllSystemMessageForms();

} // namespace talvane::windows
