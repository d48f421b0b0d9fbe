// The device set-up wizard's window: eight pages in which the user picks and tries the camera,
// the microphone and the speakers, and the last page's button writes the choice into the
// program folder's device file for the client. The page machine (MediaSetupFlow.h) decides
// the pages; this window fills the lists, runs what the page runs and shows the notices.
// Main thread only.
#pragma once
#include "mediasetup/MediaSetupMedia.h"
#include "mediasetup/logic/MediaSetupDevices.h"
#include "mediasetup/logic/MediaSetupFile.h"
#include "mediasetup/logic/MediaSetupFlow.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QStackedWidget;

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneTrackBar;
class TTalvaneMasterVolumeControl;
class TTalvaneMicrophoneVolumeControl;
}

namespace talvane::mediasetup {

// The camera picture (black until the first one comes).
class TVideoCapView : public QWidget {
    Q_OBJECT
public:
    explicit TVideoCapView(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    void Clear();
    bool HasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
};

// The side picture: drawn here, in the window's colour.
class TSidePicture : public QWidget {
    Q_OBJECT
public:
    explicit TSidePicture(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class TmediasetupForm : public talvane::ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    // programFolder ends with "/": the device file lives there.
    TmediasetupForm(std::string programFolder, TDeviceSource devices, QWidget* parent = nullptr);
    ~TmediasetupForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(talvane::ui::TColor color) override;

    // The buttons' clicks.
    void BTNextClick();
    void BTPrevClick();
    void BTCancelClick();
    void BTTestSpeakerClick();
    // Writes the choice into the device file; throws platform::XmlError when it cannot.
    void SaveDeviceSettings();

    TPage Page() const { return flow_.Page(); }
    QString ApplicationTitle() const { return applicationTitle_; }
    TMediaSetupMedia& Media() { return media_; }
    TVideoCapView* VideoCap() const { return videoCap_; }
    talvane::ui::TTalvaneTrackBar* Level() const { return level_; }
    // Pictures shown and the meter's moves so far (the tests' and the log's view of them).
    uint64_t FramesShown() const { return framesShown_; }
    int LevelMoves() const { return levelMoves_; }
    // Called after every page change (tests, the log).
    std::function<void(TPage)> OnPageShown;

private:
    void BuildPages();
    QWidget* AddPage(TPage page);
    QLabel* AddLabel(QWidget* page, int number, const QRect& where, bool title = false);
    void ShowPage(TNotice notice);
    void ApplyMedia(const TPageState& state);
    bool FillCameras();
    bool FillAudio();
    void Tick();
    void SetToneButton(bool playing);
    // The last page's title and text follow what was found.
    void ShowClosing();
    TDeviceChoice Choice(const QComboBox* list) const;

    std::string programFolder_;
    TDeviceSource devices_;
    TMediaSetupFlow flow_;
    TMediaSetupMedia media_;
    QTimer timer_;
    uint64_t framesShown_ = 0;
    int levelMoves_ = 0;
    int shownLevel_ = 0;

    // Texts of the language file.
    QString applicationTitle_, hintStr_, saveFailed_, noVideoDevice_, noAudioDevice_, nextStr_, okStr_, stopStr_, testSpeaker_;
    // The last page's title and text as translated, and those for missing devices.
    QString doneTitle_, doneText_, noDeviceTitle_, noCameraDone_, noAudioDone_, noDeviceDone_;

    QWidget* client_ = nullptr;
    TSidePicture* image1_ = nullptr;
    QStackedWidget* notebook1_ = nullptr;
    talvane::ui::TTalvaneButton* btPrev_ = nullptr;
    talvane::ui::TTalvaneButton* btNext_ = nullptr;
    talvane::ui::TTalvaneButton* btCancel_ = nullptr;
    talvane::ui::TTalvaneButton* btTestSpeaker_ = nullptr;
    QLabel* label19_ = nullptr;
    QLabel* label20_ = nullptr;
    QComboBox* cbCamera_ = nullptr;
    QComboBox* cbMic_ = nullptr;
    QComboBox* cbSpeaker_ = nullptr;
    TVideoCapView* videoCap_ = nullptr;
    QGroupBox* groupBox1_ = nullptr;
    QGroupBox* groupBox2_ = nullptr;
    talvane::ui::TTalvaneMasterVolumeControl* mmMixerSlider1_ = nullptr;
    talvane::ui::TTalvaneMicrophoneVolumeControl* mmMixerSlider2_ = nullptr;
    talvane::ui::TTalvaneTrackBar* level_ = nullptr;
};

} // namespace talvane::mediasetup
