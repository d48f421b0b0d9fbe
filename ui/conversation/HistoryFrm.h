// The history pane under a chat window: the conversation's 20 newest stored messages, oldest
// first, landing on the newest. It follows the window, hides while the window is minimised,
// and its button opens the message manager. Links in it do nothing. Main thread only.
#pragma once
#include <QWidget>

class QToolButton;

namespace talvane::conversation {

class TChatView;
class TTalkingForm;

class THistoryForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 20;
    static constexpr int kHeight = 158;

    explicit THistoryForm(TTalkingForm& talkingForm);
    ~THistoryForm() override;

    TChatView* WebBrowser = nullptr;
    QToolButton* btMore = nullptr;
    // Rows shown once the view was ready (-1 before).
    int ShownRows() const { return shownRows_; }

private:
    void Loaded();
    TTalkingForm& talkingForm_;
    int shownRows_ = -1;
};

} // namespace talvane::conversation
