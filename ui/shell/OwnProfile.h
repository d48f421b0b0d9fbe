// The own profile strip at the top of the messenger panel: head image (grey while hidden, a
// GIF animating when allowed), the away mark, the name button that opens the presence menu
// and the watchword, edited in place. The main window plugs it into its top panel, refreshes
// it with the own user's facts and sends an edited watchword. Main thread only.
#pragma once
#include "ui/shell/logic/OwnProfileRules.h"

#include <QFrame>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QMenu;
class QMovie;
class QPushButton;

namespace talvane::shell {

class TOwnProfile : public QFrame {
    Q_OBJECT
public:
    explicit TOwnProfile(QWidget* parent = nullptr);
    ~TOwnProfile() override;

    // headImageFile: the cached head image ("" or a missing or unreadable file: the default).
    void Refresh(const TOwnProfileFacts& facts, const std::string& headImageFile, bool animateGif,
        const std::string& applicationTitle, const std::string& watchwordPlaceholder);
    void SetPresenceMenu(QMenu* menu);
    const TOwnProfileTexts& Texts() const { return texts_; }

    // An edited watchword to send (the main window: display name and watchword to the server).
    std::function<void(const std::string& watchword)> OnWatchwordEdited;
    // The head image was clicked: the profile window of the own login.
    std::function<void()> OnHeadClicked;

    // Watchword editing (also reached by tests).
    void BeginWatchwordEdit();
    void EndWatchwordEdit();
    bool Editing() const;
    QLineEdit* WatchwordEditor() const { return edWatchword_; }
    QPushButton* NameButton() const { return btName_; }
    QPushButton* WatchwordButton() const { return btWatchword_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowTexts();

    QLabel* imgHead_ = nullptr;
    QLabel* imgLeave_ = nullptr;
    QPushButton* btName_ = nullptr;
    QPushButton* btWatchword_ = nullptr;
    QFrame* shpWatchword_ = nullptr;
    QLineEdit* edWatchword_ = nullptr;
    std::unique_ptr<QMovie> movie_;
    TOwnProfileFacts facts_;
    TOwnProfileTexts texts_;
    std::string title_, placeholder_;
};

} // namespace talvane::shell
