// The alerts: small windows that slide in from the right edge of the work area at its bottom,
// stay about eight seconds and slide out again, without taking the focus. They stack upward
// as more open. The slide is stepped on the program's clock, so tests move it on a test
// clock. Main thread only.
#pragma once
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ui/controls/TalvaneColors.h"
#include "ui/windows/messages/logic/AlertRules.h"
#include "platform/Tick.h"

class QLabel;

namespace talvane {
class TTalvaneUser;
}
namespace talvane::ui {
class TTalvaneSpeedButton;
}

namespace talvane::windows {

class TAlertForm : public QWidget, public ui::ISkinColorable {
    Q_OBJECT
public:
    ~TAlertForm() override;

    void ApplySkinColor(ui::TColor color) override;
    // Ends the hold (or the slide in) and leaves 10 pixels a round.
    void SlideOut();
    // The rounds due on the program's clock (the timer calls it every 10 ms).
    void Step();

    const TAlertSlide& Slide() const { return *slide_; }
    ui::TColor StartColor() const { return startColor_; }
    ui::TColor EndColor() const { return endColor_; }
    // The open alerts, oldest first.
    static const std::vector<TAlertForm*>& AlertForms();

protected:
    TAlertForm(QWidget* owner, const QSize& clientSize);
    // Places the window, shows it without activating it and starts the slide.
    void Start();
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    std::string LanguageFile() const;

private:
    void PaintGradient();

    ui::TColor startColor_, endColor_;
    QImage background_;
    QRect area_;
    std::unique_ptr<TAlertSlide> slide_;
    QTimer timer_;
    platform::Tick lastStep_ = 0;
};

class TNotifyAlertForm : public TAlertForm {
    Q_OBJECT
public:
    explicit TNotifyAlertForm(QWidget* owner, const std::string& text);
    void ApplySkinColor(ui::TColor color) override;

    QLabel* imgIcon = nullptr;
    QLabel* lblMsg = nullptr;
    ui::TTalvaneSpeedButton* spbClose = nullptr;
};

class TOnlineOfflineAlertForm : public TAlertForm {
    Q_OBJECT
public:
    explicit TOnlineOfflineAlertForm(QWidget* owner);
    void ApplySkinColor(ui::TColor color) override;

    // The head picture (grey when the user is away from the network), the name and the
    // watchword, cut with "..." to fit, their full texts as hints.
    void SetUser(const TTalvaneUser& user);
    void SetOffline(bool offline);
    bool Offline() const { return offline_; }
    const std::string& LoginName() const { return login_; }

    QLabel* ImgHeadImage = nullptr;
    QLabel* lblMsg = nullptr;
    ui::TTalvaneSpeedButton* spbUserName = nullptr;
    QLabel* lblWatchword = nullptr;
    ui::TTalvaneSpeedButton* spbSet = nullptr;
    ui::TTalvaneSpeedButton* spbClose = nullptr;

    static std::vector<std::string> TextKeys();

private:
    void SetUserTexts(const TTalvaneUser& user);
    std::string login_;
    bool offline_ = false;
    QString strOnline_, strOffline_;
};

// A notice text, once the contact list of this login is loaded.
void ShowNotifyAlert(const std::string& text);
// A contact came online or went offline: AutoHide switches the own presence to hidden; an
// alert shows for a friend with AutoHint.
void ShowOnlineOfflineAlert(const std::string& login);
void CloseAllAlerts();

// "..." cutting: while width(text) > room and the text has 4 or more characters, drop a
// trailing "...", then one more character, and add "...".
QString ShortenToFit(QString text, int room, const std::function<int(const QString&)>& width);

} // namespace talvane::windows
