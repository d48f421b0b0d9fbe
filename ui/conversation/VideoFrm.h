// The video window: the peer's video of one chat window, enlarged, on top of the others. At
// most one exists (VideoForm()). Closing it only hides it and hands the video back to its
// chat window; the chat window frees it when the talk ends. A double click on the picture
// toggles full screen. Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"

#include <QPointer>

#include <functional>
#include <string>

class QFrame;
class QLabel;

namespace talvane {
struct TBitmap;
}

#include <QImage>

namespace talvane::conversation {

// A video frame as a picture (its own copy); a null picture for a frame whose sizes or
// buffer do not hold together, or larger than 4096 x 4096.
QImage VideoFrameImage(const TBitmap& frame);

class TVideoForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TVideoForm(QWidget* parent = nullptr);
    ~TVideoForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // The chat window whose video this shows: its colour, and where the video goes back.
    void SetTalkingForm(QWidget* form, ui::TColor color);
    QWidget* TalkingForm() const { return talkingForm_; }
    // A frame of the peer's video.
    void ShowFrame(const QImage& frame);
    // The user closed the window: the chat window takes the video back.
    std::function<void()> OnClosed;

    QFrame* pnlClient = nullptr;
    QLabel* ImgYourVideo = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> talkingForm_;
    QString caption_;
};

// The one video window, or null.
TVideoForm* VideoForm();
// Makes it when there is none, owned by parent (its chat window).
TVideoForm* OpenVideoForm(QWidget* parent);

} // namespace talvane::conversation
