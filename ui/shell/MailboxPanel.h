// The mail button and the mailbox label of the main window's top band. The label shows the
// count of the POP3 mailbox (counted off the main thread once a minute while logged in), the
// settings text without an account, or the failure text. The button opens the mail-check
// settings; the label opens the web-mail page. The rules are TMailboxCheck's. Main thread only.
#pragma once
#include "ui/shell/logic/MailboxCheck.h"

#include <QFrame>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QToolButton;

namespace talvane::shell {

class TMailboxPanel : public QFrame {
    Q_OBJECT
public:
    explicit TMailboxPanel(QWidget* parent = nullptr);
    ~TMailboxPanel() override;

    // What the main window plugs in: its settings, the settings window (saved runs after the
    // user confirmed it), the desktop's browser and a new browser tab posting a form body.
    std::function<talvane::settings::TDefaultConfig()> Settings;
    std::function<void(std::function<void()> saved)> OpenSettings;
    std::function<void(const std::string& url)> OpenOutside;
    std::function<void(const std::string& url, const std::string& body)> OpenPosted;

    void SetTexts(const TMailboxTexts& texts);
    // After login and after new settings: any running count stops, the next runs at once.
    void StartCheck();
    // The session ends: the count stops and the label keeps what it showed.
    void StopCheck();
    void MailButtonClicked();
    void LabelClicked();

    QToolButton* MailButton() const { return btEmail_; }
    QLabel* CountLabel() const { return lblEmailCount_; }
    const TMailboxCheck& Check() const { return check_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply(const TMailboxCheck::TStep& step);
    void ShowLabel();
    void Schedule();

    QToolButton* btEmail_ = nullptr;
    QLabel* lblEmailCount_ = nullptr;
    TMailboxCheck check_;
    QTimer timer_;
    std::shared_ptr<platform::Pop3Run> run_;
    bool pressed_ = false;
};

} // namespace talvane::shell
