/*
 * Builds the wizard's window and joins the page machine, the device lists and the media layer. A
 * click on the next or previous button moves flow_, which calls back into FillCameras or FillAudio
 * when it enters a list page; ShowPage then brings the buttons, the media and the closing texts in
 * line with the new state. While a picture, the test sound or the microphone runs, a timer carries
 * frames and levels from media_ to the widgets. The rows chosen in the boxes serve as device
 * numbers, both for the tests and for the file saved at the end.
 */
#include "mediasetup/mediasetupFrm.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/XmlDocument.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneTrackBar.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace talvane::mediasetup {

using talvane::ui::TTalvaneButton;

namespace {

// The area inside the window's frame. The notebook ends at 128 + 368 = 496 across and the buttons
// at 294 + 24 = 318 down, so both fit.
constexpr int kClientWidth = 504;
constexpr int kClientHeight = 327;
// The meter's scale is the mixer's 0..65535; a sample's 0..32767 doubled.
constexpr int kLevelScale = 2;

QString Q(const std::string& text) { return QString::fromStdString(text); }

void Log(const std::string& text) { platform::Log(platform::LogLevel::Info, "mediasetup", text); }

} // namespace

// ---------------------------------------------------------------------------------------
TVideoCapView::TVideoCapView(QWidget* parent)
    : QWidget(parent)
{
    // 320 by 240: placed at 20, 26 on its page, the view ends at 340, 266, inside the notebook's
    // 368 by 272.
    setFixedSize(TMediaSetupMedia::kPreviewWidth, TMediaSetupMedia::kPreviewHeight);
}

// update only asks for a repaint, so several pictures set before the window paints cost one
// drawing, of the newest.
void TVideoCapView::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

// A null picture is painted black, so a restarted preview does not show the last frame of the one
// before.
void TVideoCapView::Clear()
{
    picture_ = QImage();
    update();
}

void TVideoCapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (picture_.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), picture_);
}

TSidePicture::TSidePicture(QWidget* parent)
    : QWidget(parent)
{
}

// All tones are derived from the palette's window colour, so the drawing goes with whatever colour
// is set there. Across, the shapes are centred on the widget's width; down, their places are
// fixed.
void TSidePicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = palette().color(QPalette::Window);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, base.lighter(125));
    g.setColorAt(1, base.darker(135));
    p.fillRect(rect(), g);
    const qreal cx = width() / 2.0;
    const QColor ink = base.darker(220);
    // A camera.
    p.setPen(QPen(ink, 2));
    p.setBrush(base.lighter(140));
    p.drawRoundedRect(QRectF(cx - 30, 40, 60, 40), 6, 6);
    p.drawEllipse(QPointF(cx, 60), 13, 13);
    p.setBrush(ink);
    p.drawEllipse(QPointF(cx, 60), 5, 5);
    // A microphone.
    p.setBrush(base.lighter(140));
    p.drawRoundedRect(QRectF(cx - 10, 115, 20, 38), 10, 10);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting at
    // 180 and running 180 more draws the lower half, the cradle under the microphone. Its box ends
    // at 125 + 36 = 161, where the stem begins.
    p.drawArc(QRectF(cx - 17, 125, 34, 36), 180 * 16, 180 * 16);
    p.drawLine(QPointF(cx, 161), QPointF(cx, 172));
    p.drawLine(QPointF(cx - 10, 172), QPointF(cx + 10, 172));
    // A speaker with its waves.
    QPainterPath speaker;
    speaker.moveTo(cx - 24, 212);
    speaker.lineTo(cx - 14, 212);
    speaker.lineTo(cx, 199);
    speaker.lineTo(cx, 241);
    speaker.lineTo(cx - 14, 228);
    speaker.lineTo(cx - 24, 228);
    speaker.closeSubpath();
    p.setBrush(base.lighter(140));
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    // Both waves run from 50 degrees below the horizontal to 50 above it, on the right side of
    // their circles, reaching 12 and 24 to the right of the middle.
    p.drawArc(QRectF(cx - 4, 208, 16, 16), -50 * 16, 100 * 16);
    p.drawArc(QRectF(cx - 8, 200, 32, 32), -50 * 16, 100 * 16);
}

// ---------------------------------------------------------------------------------------
TmediasetupForm::TmediasetupForm(std::string programFolder, TDeviceSource devices, QWidget* parent)
    : TTalvaneSkinForm(parent)
    , programFolder_(std::move(programFolder))
    , devices_(std::move(devices))
    , flow_([this] { return FillCameras(); }, [this] { return FillAudio(); })
{
    setObjectName("mediasetupForm");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    setWindowTitle(QStringLiteral("音频视频调节向导"));
    auto* layout = new QVBoxLayout(this);
    // The window takes its size from the layout, and so from the fixed size of client_.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(0);
    client_ = new QWidget(this);
    client_->setFixedSize(kClientWidth, kClientHeight);
    layout->addWidget(client_);

    image1_ = new TSidePicture(client_);
    image1_->setObjectName("Image1");
    image1_->setGeometry(0, 0, 120, 282);

    notebook1_ = new QStackedWidget(client_);
    notebook1_->setObjectName("Notebook1");
    notebook1_->setGeometry(128, 8, 368, 272);

    auto button = [this](const char* name, const QRect& where, void (TmediasetupForm::*click)()) {
        auto* b = new TTalvaneButton(client_);
        b->setObjectName(name);
        b->setGeometry(where);
        b->SetTransparent(true);
        connect(b, &QAbstractButton::clicked, this, [this, click] { (this->*click)(); });
        return b;
    };
    btPrev_ = button("BTPrev", QRect(247, 294, 80, 24), &TmediasetupForm::BTPrevClick);
    btNext_ = button("BTNext", QRect(332, 294, 80, 24), &TmediasetupForm::BTNextClick);
    btCancel_ = button("BTCancel", QRect(417, 294, 80, 24), &TmediasetupForm::BTCancelClick);
    btNext_->setDefault(true);
    SetCancelButton(btCancel_);
    // The probes given to flow_ fill the boxes made here. flow_ calls them only from Next and
    // Back, so they cannot run before the boxes exist.
    BuildPages();

    // Twenty ticks a second. The timer is only set up here; ApplyMedia and BTTestSpeakerClick
    // start it.
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    // Comes last because it uses the pages, the buttons and the labels. The form's texts are still
    // empty at this point; LoadLanguage sets them again once it has read them.
    ShowPage(TNotice::None);
}

TmediasetupForm::~TmediasetupForm()
{
    // Ticks and media both end here, before the members and the child widgets are destroyed.
    timer_.stop();
    media_.StopAll();
}

// The stack numbers its pages in the order they are added, and ShowPage uses the TPage value as
// that number.
QWidget* TmediasetupForm::AddPage(TPage page)
{
    auto* w = new QWidget(notebook1_);
    w->setObjectName(QString::fromLatin1(PageName(page).data(), int(PageName(page).size())));
    notebook1_->addWidget(w);
    return w;
}

// The page owns the label, so callers keep the pointer only where the text changes later. A title
// is bold and stays on one line; other labels wrap.
QLabel* TmediasetupForm::AddLabel(QWidget* page, int number, const QRect& where, bool title)
{
    auto* l = new QLabel(page);
    l->setObjectName(QStringLiteral("Label%1").arg(number));
    l->setGeometry(where);
    l->setWordWrap(!title);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (title) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// The AddPage calls must follow the order of TPage, or ShowPage would show the wrong page. The
// three boxes start empty, with current index -1, and stay so until the flow enters their page.
void TmediasetupForm::BuildPages()
{
    const int w = 360;
    auto combo = [](QWidget* page, const char* name, const QRect& where) {
        auto* c = new QComboBox(page);
        c->setObjectName(name);
        c->setGeometry(where);
        return c;
    };

    QWidget* first = AddPage(TPage::First);
    AddLabel(first, 1, QRect(0, 0, w, 20), true);
    AddLabel(first, 2, QRect(0, 32, w, 80));
    AddLabel(first, 3, QRect(0, 240, w, 20));

    QWidget* selCamera = AddPage(TPage::SelCamera);
    AddLabel(selCamera, 4, QRect(0, 0, w, 20), true);
    AddLabel(selCamera, 5, QRect(0, 32, w, 20));
    cbCamera_ = combo(selCamera, "CBCamera", QRect(0, 56, 300, 22));
    AddLabel(selCamera, 7, QRect(0, 96, w, 40));
    AddLabel(selCamera, 22, QRect(0, 200, w, 40));

    QWidget* setCamera = AddPage(TPage::SetCamera);
    AddLabel(setCamera, 6, QRect(0, 0, w, 20), true);
    videoCap_ = new TVideoCapView(setCamera);
    videoCap_->setObjectName("VideoCap");
    videoCap_->move(20, 26);

    QWidget* attension = AddPage(TPage::AudioSetAttension);
    AddLabel(attension, 8, QRect(0, 0, w, 20), true);
    AddLabel(attension, 9, QRect(0, 32, w, 20));
    AddLabel(attension, 10, QRect(0, 56, w, 140));

    QWidget* selAudio = AddPage(TPage::SelAudioDevice);
    AddLabel(selAudio, 11, QRect(0, 0, w, 20), true);
    AddLabel(selAudio, 12, QRect(0, 32, w, 20));
    cbMic_ = combo(selAudio, "CBMic", QRect(0, 56, 300, 22));
    AddLabel(selAudio, 13, QRect(0, 96, w, 20));
    cbSpeaker_ = combo(selAudio, "CBSpeaker", QRect(0, 120, 300, 22));

    QWidget* testSpeaker = AddPage(TPage::TestSpeaker);
    AddLabel(testSpeaker, 14, QRect(0, 0, w, 20), true);
    AddLabel(testSpeaker, 15, QRect(0, 32, w, 40));
    btTestSpeaker_ = new TTalvaneButton(testSpeaker);
    btTestSpeaker_->setObjectName("BTTestSpeaker");
    btTestSpeaker_->setGeometry(0, 84, 160, 24);
    btTestSpeaker_->SetTransparent(true);
    connect(btTestSpeaker_, &QAbstractButton::clicked, this, [this] { BTTestSpeakerClick(); });
    groupBox1_ = new QGroupBox(testSpeaker);
    groupBox1_->setObjectName("GroupBox1");
    groupBox1_->setGeometry(0, 128, 300, 60);
    mmMixerSlider1_ = new talvane::ui::TTalvaneMasterVolumeControl(groupBox1_);
    mmMixerSlider1_->setObjectName("MMMixerSlider1");
    mmMixerSlider1_->setGeometry(16, 26, 260, 20);

    QWidget* testMic = AddPage(TPage::TestMic);
    AddLabel(testMic, 16, QRect(0, 0, w, 20), true);
    AddLabel(testMic, 17, QRect(0, 32, w, 56));
    AddLabel(testMic, 18, QRect(0, 100, w, 20));
    level_ = new talvane::ui::TTalvaneTrackBar(testMic);
    level_->setObjectName("MMLevel");
    level_->SetShowTrackBar(false);
    level_->setGeometry(0, 124, 300, 16);
    groupBox2_ = new QGroupBox(testMic);
    groupBox2_->setObjectName("GroupBox2");
    groupBox2_->setGeometry(0, 160, 300, 60);
    mmMixerSlider2_ = new talvane::ui::TTalvaneMicrophoneVolumeControl(groupBox2_);
    mmMixerSlider2_->setObjectName("MMMixerSlider2");
    mmMixerSlider2_->setGeometry(16, 26, 260, 20);

    QWidget* competed = AddPage(TPage::Competed);
    label19_ = AddLabel(competed, 19, QRect(0, 0, w, 20), true);
    label20_ = AddLabel(competed, 20, QRect(0, 32, w, 60));
    AddLabel(competed, 21, QRect(0, 240, w, 20));
}

void TmediasetupForm::LoadLanguage(const std::string& fileName)
{
    // Has to run first: the texts of labels 19 and 20 are read back from the labels further down.
    TTalvaneSkinForm::LoadLanguage(fileName);
    platform::IniFile file;
    file.Load(fileName);
    auto text = [&](const char* key) {
        return talvane::ui::LanguageDisplayText(file.ReadString(talvane::ui::BareClassName(this), key));
    };
    applicationTitle_ = text("ApplicationTitle");
    setWindowTitle(text("Caption"));
    hintStr_ = text("HintStr");
    saveFailed_ = text("SaveFailed");
    noVideoDevice_ = text("NoVideoDevice");
    noAudioDevice_ = text("NoAudioDevice");
    nextStr_ = text("NextStr");
    okStr_ = text("OKStr");
    stopStr_ = text("StopStr");
    testSpeaker_ = text("TestSpeaker");
    // ShowClosing overwrites these two labels, so their texts for a full set of devices are kept
    // before it is called below.
    doneTitle_ = label19_->text();
    doneText_ = label20_->text();
    noDeviceTitle_ = text("NoDeviceTitleStr");
    noCameraDone_ = text("NoCameraDoneStr");
    noAudioDone_ = text("NoAudioDoneStr");
    noDeviceDone_ = text("NoDeviceDoneStr");
    ShowClosing();
    // The buttons whose texts follow the page.
    btNext_->setText(flow_.State().Finish ? okStr_ : nextStr_);
    SetToneButton(media_.TonePlaying());
}

void TmediasetupForm::ApplySkinColor(talvane::ui::TColor color)
{
    TTalvaneSkinForm::ApplySkinColor(color);
    for (TTalvaneButton* b : { btPrev_, btNext_, btCancel_, btTestSpeaker_ })
        b->ApplySkinColor(color);
    mmMixerSlider1_->ApplySkinColor(color);
    mmMixerSlider2_->ApplySkinColor(color);
    update();
}

// The flow's camera probe; its answer decides whether the camera pages are skipped. The box is
// filled afresh on every entry to SelCamera, so coming back to that page selects the first camera
// again.
bool TmediasetupForm::FillCameras()
{
    cbCamera_->clear();
    for (const std::string& name : CameraNames(devices_))
        cbCamera_->addItem(Q(name));
    if (cbCamera_->count() > 0)
        cbCamera_->setCurrentIndex(0);
    return cbCamera_->count() > 0;
}

bool TmediasetupForm::FillAudio()
{
    // Both name lists are read before either box is changed.
    for (auto [list, names] : { std::pair { cbMic_, MicrophoneNames(devices_) }, std::pair { cbSpeaker_, SpeakerNames(devices_) } }) {
        list->clear();
        for (const std::string& name : names)
            list->addItem(Q(name));
        if (list->count() > 0)
            list->setCurrentIndex(0);
    }
    // One kind is enough to go on. With speakers but no microphone the sound pages still come, and
    // the microphone's box stays at -1, which ApplyMedia checks before starting the loop.
    return cbMic_->count() > 0 || cbSpeaker_->count() > 0;
}

// Called after every move of the flow, and once at construction. It reads the page from flow_
// rather than taking it as a parameter, since a move may have skipped pages.
void TmediasetupForm::ShowPage(TNotice notice)
{
    const TPageState state = flow_.State();
    notebook1_->setCurrentIndex(static_cast<int>(state.Page));
    btPrev_->setEnabled(state.PrevEnabled);
    btNext_->setEnabled(state.NextEnabled);
    btNext_->setText(state.Finish ? okStr_ : nextStr_);
    ApplyMedia(state);
    ShowClosing();
    // Shown after the page is switched, so the notice appears over the page the user landed on.
    // Without a camera, Next on the first page shows AudioSetAttension and then the NoVideoDevice
    // text.
    if (notice != TNotice::None) {
        const QString& text = notice == TNotice::NoVideoDevice ? noVideoDevice_ : noAudioDevice_;
        talvane::ui::ShowMessageBox(this, hintStr_.toStdString(), text.toStdString());
    }
    Log("page shown: " + std::string(PageName(state.Page)));
    if (OnPageShown)
        OnPageShown(state.Page);
}

// Runs at every page change, since each entry to a list page can change what is missing. Only with
// both kinds missing does the title change as well; with one missing, the usual title stays over
// that kind's own text.
void TmediasetupForm::ShowClosing()
{
    const TClosing closing = flow_.Closing();
    label19_->setText(closing == TClosing::NoDevice ? noDeviceTitle_ : doneTitle_);
    const QString* text = &doneText_;
    if (closing == TClosing::NoCamera)
        text = &noCameraDone_;
    else if (closing == TClosing::NoAudio)
        text = &noAudioDone_;
    else if (closing == TClosing::NoDevice)
        text = &noDeviceDone_;
    label20_->setText(*text);
}

// Brings the media in line with the page. Stops come before starts, so that going from TestSpeaker
// to TestMic closes the test sound's output before the loop opens the same speaker. What already
// runs is not started again. The test sound is only stopped here; its button starts it.
void TmediasetupForm::ApplyMedia(const TPageState& state)
{
    if (!state.ToneAllowed && media_.TonePlaying()) {
        media_.StopTone();
        SetToneButton(false);
    }
    if (!state.MicLoop && media_.MicLoopRunning())
        media_.StopMicLoop();
    if (!state.Preview && media_.PreviewRunning())
        media_.StopPreview();
    std::string error;
    if (state.Preview && !media_.PreviewRunning()) {
        videoCap_->Clear();
        // With no camera selected the start is not tried and error stays empty. A failed start is
        // only logged: the view stays black and the wizard can go on.
        if (cbCamera_->currentIndex() < 0 || !media_.StartPreview(cbCamera_->currentIndex(), &error))
            platform::Log(platform::LogLevel::Warning, "mediasetup", "the camera picture cannot start: " + error);
    }
    if (state.MicLoop && !media_.MicLoopRunning()) {
        level_->SetPeakValue(0);
        // A speaker index of -1 is passed on as it is: the microphone is then measured without
        // being heard.
        if (cbMic_->currentIndex() < 0 || !media_.StartMicLoop(cbMic_->currentIndex(), cbSpeaker_->currentIndex(), &error))
            platform::Log(platform::LogLevel::Warning, "mediasetup", "the microphone cannot start: " + error);
    }
    // The timer runs only while it has something to carry. A start that failed above counts as not
    // running.
    const bool running = media_.PreviewRunning() || media_.TonePlaying() || media_.MicLoopRunning();
    if (running && !timer_.isActive())
        timer_.start();
    else if (!running)
        timer_.stop();
}

// The one place where pictures and levels pass from media_ to the widgets, on the main thread. The
// two counters serve to log just the first picture and the first move of the meter.
void TmediasetupForm::Tick()
{
    QImage picture;
    if (media_.TakeFrame(picture)) {
        videoCap_->SetPicture(picture);
        if (++framesShown_ == 1)
            Log("camera picture shown");
    }
    media_.FeedTone();
    // Puts the button's text back when the sound has ended without a click. Without loaded texts
    // stopStr_ is empty and would match an empty button, hence the last test.
    if (!media_.TonePlaying() && btTestSpeaker_->text() == stopStr_ && !stopStr_.isEmpty())
        SetToneButton(false);
    if (media_.MicLoopRunning()) {
        // The bar falls back slowly, as a meter's needle does.
        const int level = std::max(media_.TakePeak() * kLevelScale, shownLevel_ * 3 / 4);
        // In silence each tick keeps three quarters of the level: 65534, the highest, falls to
        // 49150, then 36862, then 27646. The division rounds down, so 1 becomes 0 and the bar does
        // reach the bottom. An unchanged level leaves the widget alone.
        if (level != shownLevel_) {
            shownLevel_ = level;
            level_->SetPeakValue(level);
            if (++levelMoves_ == 1)
                Log("level meter moved");
        }
    }
}

// Tick compares this text with stopStr_ to see whether the button still offers to stop, so both
// texts should be set through here.
void TmediasetupForm::SetToneButton(bool playing) { btTestSpeaker_->setText(playing ? stopStr_ : testSpeaker_); }

// Whether to start or stop is decided by media_, not by the button's text.
void TmediasetupForm::BTTestSpeakerClick()
{
    if (!media_.TonePlaying()) {
        std::string error;
        if (cbSpeaker_->currentIndex() >= 0 && media_.StartTone(cbSpeaker_->currentIndex(), &error)) {
            SetToneButton(true);
            // ApplyMedia left the timer stopped if nothing ran on entering the page, and without
            // ticks FeedTone would not be called to keep the sound going.
            timer_.start();
            Log("test sound playing");
        } else {
            platform::Log(platform::LogLevel::Warning, "mediasetup", "the test sound cannot start: " + error);
        }
    } else {
        // The timer is left running; the next page change stops it if nothing else needs it.
        media_.StopTone();
        SetToneButton(false);
    }
}

void TmediasetupForm::BTNextClick()
{
    if (flow_.State().Finish) {
        try {
            SaveDeviceSettings();
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "mediasetup", std::string("saving the devices: ") + e.what());
            talvane::ui::ShowMessageBox(this, hintStr_.toStdString(), saveFailed_.toStdString(), talvane::ui::TBoxIcon::Error);
            // The window stays open on the last page with the choices intact, so the user can try
            // again or cancel.
            return;
        }
        close();
        return;
    }
    ShowPage(flow_.Next());
}

void TmediasetupForm::BTPrevClick() { ShowPage(flow_.Back()); }

// Nothing is written, so the device file keeps its earlier choice.
void TmediasetupForm::BTCancelClick() { close(); }

TDeviceChoice TmediasetupForm::Choice(const QComboBox* list) const
{
    TDeviceChoice c;
    c.Index = list->currentIndex();
    // With nothing selected the name stays empty, which the file writer takes as a reason to
    // remove the old one.
    if (c.Index >= 0)
        c.Name = list->currentText().toStdString();
    return c;
}

void TmediasetupForm::SaveDeviceSettings()
{
    TMediaSetupChoice choice { Choice(cbCamera_), Choice(cbMic_), Choice(cbSpeaker_) };
    // The file name is appended directly, so programFolder_ must end in a slash, as WizardFolders
    // makes it. The call is qualified because this method hides the free function of the same
    // name. An exception goes up to BTNextClick, and the line below is then not logged.
    talvane::mediasetup::SaveDeviceSettings(programFolder_ + kMediaSetupsFile, choice);
    Log("devices saved: camera " + std::to_string(choice.Video.Index) + ", microphone " + std::to_string(choice.Mic.Index)
        + ", speaker " + std::to_string(choice.Speaker.Index));
}

} // namespace talvane::mediasetup
